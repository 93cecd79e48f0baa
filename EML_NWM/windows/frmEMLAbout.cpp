/*
 * Maivel's About box, of which at most one exists at a time; the file-scope pointer says which
 * one. ShowModeless goes through ShowSingleForm with that pointer, so a second request finds the
 * loaded box instead of making another. Closing comes from OK, from Timer1 after CloseAfterMs or
 * from the dialog finishing. Every path ends in unload(), which clears the pointer and the
 * AboutWindowOpen flag once. The destructor calls unload() again, harmlessly.
 */
#include "EML_NWM/windows/frmEMLAbout.h"

#include "EML_NWM/windows/EMLWindowFlags.h"
#include "common/HostLink.h"
#include "common/Program.h"
#include "common/windows/FormLook.h"
#include "common/windows/FormRoutines.h"
#include "common/windows/frmElvoraImages.h"
#include "platform/runtime/Clock.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

namespace {
// The loaded box, or null when none is loaded.
frmEMLAbout* loaded = nullptr;
}

frmEMLAbout::frmEMLAbout(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName("frmEMLAbout");
    EMLWindowFlags().AboutWindowOpen = true;
    // The year comes from rt::clock(), so the maker's line always ends in the clock's current
    // year.
    labMaker = new QLabel(QString::fromLatin1("Oduqbt UK Ltd 1998-" + QByteArray::number(rt::clock().Now().date().year())),
                          this);
    labTitle = new QLabel(AnsiToDisplay(Program().title.toUpper()), this);
    QFont big = labTitle->font();
    big.setPointSize(16);
    big.setBold(true);
    labTitle->setFont(big);
    picLogo = new QLabel(this);
    const auto logos = ElvoraImages().imgLogo2;
    // The logo is shown only when the image set has one for the host's OEM brand key; otherwise
    // picLogo stays an empty label.
    if (const auto found = logos.find(BrandKey(HostLink().OemHandle)); found != logos.end())
        picLogo->setPixmap(QPixmap::fromImage(*found));
    setWindowTitle("About ZEK1");
    labAbout = new QLabel(AnsiToDisplay("Version " + VersionText('.')), this);
    cmdOK = new QPushButton("OK", this);
    ApplyFormLook(this);
    auto* layout = new QGridLayout(this);
    layout->addWidget(labTitle, 0, 0, Qt::AlignCenter);
    layout->addWidget(labAbout, 1, 0, Qt::AlignCenter);
    layout->addWidget(labMaker, 2, 0, Qt::AlignCenter);
    layout->addWidget(picLogo, 0, 1, 2, 1, Qt::AlignRight | Qt::AlignTop);
    layout->addWidget(cmdOK, 2, 1, Qt::AlignRight);
    setFixedSize(Twips(5868), Twips(2556));
    CentreForm(this);

    connect(cmdOK, &QPushButton::clicked, this, &QWidget::close);
    Timer1.setSingleShot(true);
    connect(&Timer1, &QTimer::timeout, this, &QWidget::close);
    // The flag and pointer are cleared as soon as the dialog finishes, before the deferred delete
    // runs.
    connect(this, &QDialog::finished, this, [this] { unload(); });
    MakeFormTopmost(this);
    loaded = this;
    // Started last, after loaded is set, so a timeout always finds a fully built box.
    Timer1.start(CloseAfterMs);
}

frmEMLAbout::~frmEMLAbout() { unload(); }

frmEMLAbout* frmEMLAbout::Loaded() { return loaded; }

void frmEMLAbout::ShowModeless() { ShowSingleForm(loaded, [] { return new frmEMLAbout; }, FormFocus::Keep); }

void frmEMLAbout::Unload() { UnloadForm(loaded); }

void frmEMLAbout::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F1) {
        ShowHelpContents();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Stopping the timer first keeps a late timeout from closing again. The guard makes the second
// call, from the destructor after finished, do nothing. It also keeps a box that is no longer the
// loaded one from clearing a newer box's flag.
void frmEMLAbout::unload()
{
    Timer1.stop();
    if (loaded != this)
        return;
    loaded = nullptr;
    EMLWindowFlags().AboutWindowOpen = false;
}
