#include "KVN_NWM/windows/frmKVNAbout.h"

#include "KVN_NWM/KVNNetManager.h"
#include "KVN_NWM/WindowFlags.h"
#include "KVN_NWM/protocol/KVNFrame.h"
#include "common/Program.h"
#include "common/windows/FormRoutines.h"

#include <QCloseEvent>
#include <QLabel>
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
    lblTitle = new QLabel(QString::fromLatin1(Program().title), this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblTitle);
    layout->addWidget(new QLabel(QString::fromLatin1("Version " + VersionText('.')), this));
    lblTitle->installEventFilter(this);

    MakeFormTopmost(this);
    loaded = this;
    WindowFlags().AboutWindowOpen = true;
    tmrClose.setSingleShot(true);
    connect(&tmrClose, &QTimer::timeout, this, &QWidget::close);
    tmrClose.start(CloseAfterMs);
}

frmKVNAbout::~frmKVNAbout() { unload(); }

frmKVNAbout* frmKVNAbout::Loaded() { return loaded; }

void frmKVNAbout::ShowModeless()
{
    frmKVNAbout* window = loaded ? loaded : new frmKVNAbout;
    window->show();
    window->raise();
}

void frmKVNAbout::Unload()
{
    if (loaded)
        loaded->close();
}

void frmKVNAbout::unload()
{
    if (loaded != this)
        return;
    tmrClose.stop();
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
    if (watched == lblTitle && event->type() == QEvent::MouseButtonDblClick)
        lblTitle_DblClick();
    return QWidget::eventFilter(watched, event);
}

void frmKVNAbout::lblTitle_DblClick()
{
    for (int address = 1; address <= 4; ++address) {
        QByteArray node;
        ParseKVNMessages(testEvent(address), "127.0.0.1", node, 1471);
    }
}
