/*
 * Shows a single about box that closes itself. The module's loaded pointer marks the one open
 * instance: ShowSingleForm uses it to reuse that instance or make a new one, and UnloadForm acts
 * on it. unload clears the pointer and AboutWindowOpen. Both closeEvent and the destructor call
 * it, and its guard makes only the first call count. WA_DeleteOnClose deletes the box after any
 * close, whether from OK, the close box or the 15 s timer.
 */
#include "PXO_NWM/windows/frmPXOAbout.h"

#include "PXO_NWM/PXONetManager.h"
#include "common/Program.h"
#include "common/windows/FormRoutines.h"

#include <QCloseEvent>
#include <QDate>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace {
const QString Look = "frmPXOAbout { background: rgb(192, 192, 255); }"
                     "QLabel { color: black; font: 7.8pt Arial; }"
                     "QPushButton { background: rgb(128, 128, 255); font: bold 7.8pt Arial; }";

// The open about box, or null; only unload of that same instance clears it.
frmPXOAbout* loaded = nullptr;

// A sunken horizontal rule between the text lines.
QFrame* engravedLine(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}
} // namespace

frmPXOAbout::frmPXOAbout(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName("frmPXOAbout");
    setStyleSheet(Look);
    WindowHooks().AboutWindowOpen = true;
    // Recorded before the controls are built, so Loaded() already returns this window while the
    // constructor runs.
    loaded = this;
    // "TCP v2" upper-cased gives "TCP V2", so the label reads "TCP V2 NETWORK MANAGER".
    Label3 = new QLabel(QByteArray("TCP v2").toUpper() + " NETWORK MANAGER", this);
    labAbout = new QLabel(QString::fromLatin1("Version " + VersionText('.')), this);
    // The end year is the current date's year at the moment the box opens.
    labMaker = new QLabel(QString("Copyright Quillet Systems 2004-%1").arg(QDate::currentDate().year()), this);
    cmdOK = new QPushButton("OK", this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label3);
    layout->addWidget(engravedLine(this));
    layout->addWidget(labAbout);
    layout->addWidget(engravedLine(this));
    layout->addWidget(labMaker);
    layout->addWidget(cmdOK, 0, Qt::AlignRight);
    for (QLabel* label : {Label3, labAbout, labMaker})
        label->setAlignment(Qt::AlignCenter);
    // Fixed size in Twips units, the same units used for placements elsewhere.
    setFixedSize(Twips(5868), Twips(2556));
    connect(cmdOK, &QPushButton::clicked, this, &QWidget::close);
    // F1 reaches the window before the focused control, which never sees it.
    new QShortcut(QKeySequence(Qt::Key_F1), this, [] { ShowHelpContents(); });
    SetFormBrandIcon(this);
    CentreForm(this);
    setWindowTitle("About ZEK1");

    MakeFormTopmost(this);
    // Started last. A timeout calls close, which goes through closeEvent and so unloads and
    // deletes the box.
    Timer1.setSingleShot(true);
    connect(&Timer1, &QTimer::timeout, this, &QWidget::close);
    Timer1.start(CloseAfterMs);
}

frmPXOAbout::~frmPXOAbout() { unload(); }

frmPXOAbout* frmPXOAbout::Loaded() { return loaded; }

void frmPXOAbout::ShowModeless() { ShowSingleForm(loaded, [] { return new frmPXOAbout; }, FormFocus::Keep); }

void frmPXOAbout::Unload() { UnloadForm(loaded); }

void frmPXOAbout::unload()
{
    // Returns if the box was already unloaded (closeEvent and then the destructor) or if it is not
    // the loaded one, so another open box keeps its pointer and flag.
    if (loaded != this)
        return;
    // Stopped so the timer cannot close the box again between the close and the deletion.
    Timer1.stop();
    loaded = nullptr;
    WindowHooks().AboutWindowOpen = false;
}

void frmPXOAbout::closeEvent(QCloseEvent* event)
{
    unload();
    event->accept();
}
