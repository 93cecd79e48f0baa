#include "KVN_NWM/windows/frmKVNAbout.h"

#include "KVN_NWM/KVNNetManager.h"
#include "KVN_NWM/WindowFlags.h"
#include "KVN_NWM/protocol/KVNFrame.h"
#include "KVN_NWM/windows/frmBrennor.h"
#include "common/HostLink.h"
#include "common/Program.h"
#include "common/windows/FormLook.h"
#include "common/windows/FormRoutines.h"
#include "common/windows/frmElvoraImages.h"

#include <QCloseEvent>
#include <QDate>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>

namespace {

frmKVNAbout* loaded = nullptr;

// A line cut into the window: grey with white beneath.
QFrame* etchedLine(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

frmKVNAbout::frmKVNAbout(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
    SetFormBrandIcon(this);
    loaded = this;
    WindowFlags().AboutWindowOpen = true;
    labMaker = new QLabel(QString("Copyright Quillet Systems 2004-%1").arg(QDate::currentDate().year()), this);
    Label3 = new QLabel("KVN NETWORK MANAGER", this);
    labAbout = new QLabel(QString::fromLatin1("Version " + VersionText('.')), this);
    Picture = new QLabel(this);
    Picture->setPixmap(QPixmap::fromImage(ElvoraImages().imgLogo2.value(BrandKey(HostLink().OemHandle))));
    cmdOK = new QPushButton("OK", this);
    ApplyFormLook(this);
    QFont title = font();
    title.setBold(true);
    Label3->setFont(title);

    auto* layout = new QGridLayout(this);
    layout->addWidget(Label3, 0, 0);
    layout->addWidget(etchedLine(this), 1, 0);
    layout->addWidget(labAbout, 2, 0);
    layout->addWidget(labMaker, 3, 0);
    layout->addWidget(Picture, 0, 1, 4, 1, Qt::AlignRight | Qt::AlignTop);
    layout->addWidget(etchedLine(this), 4, 0, 1, 2);
    layout->addWidget(cmdOK, 5, 1, Qt::AlignRight);
    for (QLabel* label : {Label3, labAbout, labMaker})
        label->setAlignment(Qt::AlignCenter);
    cmdOK->setFixedSize(Twips(1212), Twips(372));
    setFixedSize(Twips(5868), Twips(2556));
    Label3->installEventFilter(this);
    connect(cmdOK, &QPushButton::clicked, this, &QWidget::close);
    // F1 reaches the window before the focused control, which never sees it.
    new QShortcut(QKeySequence(Qt::Key_F1), this, [] { ShowHelpContents(); });
    CentreForm(this);
    setWindowTitle("About ZEK1");

    MakeFormTopmost(this);
    Timer1.setSingleShot(true);
    connect(&Timer1, &QTimer::timeout, this, &QWidget::close);
    Timer1.start(CloseAfterMs);
}

frmKVNAbout::~frmKVNAbout() { unload(); }

frmKVNAbout* frmKVNAbout::Loaded() { return loaded; }

void frmKVNAbout::ShowModeless() { ShowSingleForm(loaded, [] { return new frmKVNAbout; }, FormFocus::Keep); }

void frmKVNAbout::Unload() { UnloadForm(loaded); }

void frmKVNAbout::unload()
{
    if (loaded != this)
        return;
    Timer1.stop();
    loaded = nullptr;
    WindowFlags().AboutWindowOpen = false;
}

void frmKVNAbout::closeEvent(QCloseEvent* event)
{
    unload();
    event->accept();
}

bool frmKVNAbout::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Label3 && event->type() == QEvent::MouseButtonDblClick)
        Label3_DblClick();
    return QWidget::eventFilter(watched, event);
}

// A test panel event of node 1: fire on loop 1 at address n, input type 4,
// from the one test module the main window's test frames come from too.
QByteArray frmKVNAbout::TestFrame(int n)
{
    const QByteArray number = QByteArray::number(n);
    const QByteArrayList fields{"EVT", "14992", "1", frmBrennor::TestSerial, "HV", "1", "1", number,
                                "0",   "1",     "4", "8",                    "0",  "TEST " + number, "0"};
    return fields.join(kvn::Separator);
}

// The test events go through the live parser: the host would take them as
// the node's real events, and node 1's address would become this computer's
// until the module's next frame. Only a developer's program, which links to
// no host, feeds them.
void frmKVNAbout::Label3_DblClick()
{
    if (!Program().developerMode)
        return;
    for (int n = 1; n <= 4; ++n) {
        QByteArray node = "1";
        ParseKVNMessages(TestFrame(n), "127.0.0.1", node, frmBrennor::TestModulePort);
    }
}
