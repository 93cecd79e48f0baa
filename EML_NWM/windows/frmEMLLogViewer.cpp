#include "EML_NWM/windows/frmEMLLogViewer.h"

#include "common/ErrorHandling.h"
#include "common/windows/FormRoutines.h"
#include "platform/runtime/Paths.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

frmEMLLogViewer::frmEMLLogViewer(const QString& gsViewLogFile, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), file_(gsViewLogFile)
{
    setObjectName("frmEMLLogViewer");
    setWindowTitle("Log Viewer");
    resize(Twips(7644), Twips(5184));
    SetFormBrandIcon(this);
    rtfLog = new QPlainTextEdit(this);
    rtfLog->setReadOnly(true);
    cmdDelete = new QPushButton("Delete This Log File", this);
    cmdClose = new QPushButton("Close", this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdDelete);
    buttons->addStretch();
    buttons->addWidget(cmdClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(rtfLog);
    layout->addLayout(buttons);

    // Shown as plain text: a log holds whatever the host or a mail server
    // sent, and nothing of it may be taken for markup.
    SilentStep([this] { rtfLog->setPlainText(AnsiToDisplay(rt::ReadWholeFile(file_))); });
    connect(cmdDelete, &QPushButton::clicked, this, [this] { cmdDelete_Click(); });
    connect(cmdClose, &QPushButton::clicked, this, &QDialog::reject);
    CentreForm(this);
    MakeFormTopmost(this);
}

void frmEMLLogViewer::cmdDelete_Click()
{
    // The host may close all windows while the question waits.
    const QPointer<frmEMLLogViewer> self(this);
    if (SystemMessageBox("Are you sure", 4 + 32 + 4096, "LOG FILE DELETE", this) != 6 || !self)
        return;
    ReportingGuard("cmdDelete_Click", Container::Form, "frmEMLLogViewer", true)(
        [this] { rt::DeleteFileIfExists(file_); });
    rtfLog->clear();
}
