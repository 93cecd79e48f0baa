/*
 * Builds the modal test-message dialog: a centred line box limited to MaxLength characters, filled
 * from [Email] TestMessage of the e-mail settings file, with Send and Cancel. Send converts the
 * text, sets SendMessage and SendHeader, writes the text back to the same key and accepts. Cancel
 * rejects and leaves SendMessage false, so the opener reads both fields once the dialog has
 * closed.
 */
#include "EML_NWM/windows/frmEMLTestMessage.h"

#include "EML_NWM/EMLSettings.h"
#include "common/ErrorHandling.h"
#include "common/Settings.h"
#include "common/windows/FormRoutines.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

frmEMLTestMessage::frmEMLTestMessage(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName("frmEMLTestMessage");
    setWindowTitle("TEST MESSAGE - up to 28 Characters");
    SetFormBrandIcon(this);
    txtMessage = new QLineEdit(this);
    txtMessage->setAlignment(Qt::AlignCenter);
    txtMessage->setMaxLength(MaxLength);
    cmdSend = new QPushButton("Send", this);
    cmdCancel = new QPushButton("Cancel", this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdSend);
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(txtMessage);
    layout->addLayout(buttons);

    // The saved text is read under the form's Form_Load guard and converted for display before it
    // fills the box.
    ReportingGuard("Form_Load", Container::Form, "frmEMLTestMessage", true)([this] {
        txtMessage->setText(AnsiToDisplay(ReadFromIniFile("Email", "TestMessage", "", EMLSettingsFile)));
    });
    connect(cmdSend, &QPushButton::clicked, this, [this] { cmdSend_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    CentreForm(this);
    MakeFormTopmost(this);
}

void frmEMLTestMessage::cmdSend_Click()
{
    // The box text is converted back to the settings file's bytes, so SendHeader is exactly what
    // the key below receives and what the opener sends.
    SendHeader = DisplayToAnsi(txtMessage->text());
    SendMessage = true;
    ReportingGuard("cmdSend_Click", Container::Form, "frmEMLTestMessage", true)(
        [this] { WriteToIniFile("Email", "TestMessage", SendHeader, EMLSettingsFile); });
    accept();
}
