#include "KVN_NWM/windows/frmKVNAbout.h"

#include "KVN_NWM/KVNNetManager.h"
#include "KVN_NWM/WindowFlags.h"
#include "KVN_NWM/protocol/KVNFrame.h"
#include "common/Program.h"
#include "common/windows/FormRoutines.h"

#include <QCloseEvent>
#include <QDate>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

frmKVNAbout* loaded = nullptr;

// A test panel event of node 1: fire on loop 1 at the address, input type 4.
QByteArray testEvent(int address)
{
    const QList<QByteArray> fields{"EVT", "14992", "1", "TEST-SERIAL", "HV", "1", "1", QByteArray::number(address),
                                   "0", "1", "4", "8", "0", "TEST " + QByteArray::number(address), "0"};
    return fields.join(kvn::Separator);
}

} // namespace

frmKVNAbout::frmKVNAbout(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromLatin1("About " + Program().title));
    Label3 = new QLabel("KVN NETWORK MANAGER", this);
    labAbout = new QLabel(QString::fromLatin1("Version " + VersionText('.')), this);
    auto* maker = new QLabel(QString("Copyright Quillet Systems 2004-%1").arg(QDate::currentDate().year()), this);
    cmdOK = new QPushButton("OK", this);
    auto* layout = new QVBoxLayout(this);
    for (QLabel* label : {Label3, labAbout, maker}) {
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
    }
    layout->addWidget(cmdOK, 0, Qt::AlignRight);
    Label3->installEventFilter(this);
    connect(cmdOK, &QPushButton::clicked, this, &QWidget::close);
    new QShortcut(QKeySequence(Qt::Key_F1), this, [] { ShowHelpContents(); });
    SetFormBrandIcon(this);
    CentreForm(this);

    MakeFormTopmost(this);
    loaded = this;
    WindowFlags().AboutWindowOpen = true;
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

void frmKVNAbout::Label3_DblClick()
{
    for (int address = 1; address <= 4; ++address) {
        QByteArray node;
        ParseKVNMessages(testEvent(address), "127.0.0.1", node, 1471);
    }
}
