// The discovery window driven headless against the module simulator in
// discovery mode, over loopback UDP on a free port: the simulated module
// listens on 127.0.0.2 (where "broadcasts" go) and announces to 127.0.0.1.
#include "NodeStatusFixture.h"

#include "KVN_NWM/KVNDiscovery.h"
#include "KVN_NWM/windows/ModulePicture.h"
#include "KVN_NWM/windows/frmKVNDiscovery.h"
#include "common/windows/FormLook.h"
#include "common/windows/FormRoutines.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

namespace {

quint16 freeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

struct DiscoveryWindowTest : NodeStatusFixture {
    DiscoveryWindowTest()
    {
        port = freeUdpPort();
        qputenv("ZEK1_KVN_UDP_PORT", QByteArray::number(port));
        qputenv("ZEK1_KVN_UDP_BROADCAST", "127.0.0.2");
        EXPECT_TRUE(brennor.listen(QHostAddress::LocalHost));
    }
    ~DiscoveryWindowTest() override
    {
        delete frmKVNDiscovery::Loaded();
        // Sessions of closed windows still sending their restart end here,
        // not in the next test on its own port.
        qDeleteAll(QCoreApplication::instance()->findChildren<KVNDiscovery*>(Qt::FindDirectChildrenOnly));
        stopModule();
        qunsetenv("ZEK1_KVN_UDP_PORT");
        qunsetenv("ZEK1_KVN_UDP_BROADCAST");
        FormHooks().runMessageBox = nullptr;
    }
    // A restarted module connects to `brennor`. Its announcements reach
    // the window at 127.0.0.1; sent to its own address instead, they are
    // lost to the window.
    bool startModule(const QString& announceTo = "127.0.0.1")
    {
        if (qEnvironmentVariableIsEmpty("ZEK1_BUILD_DIR"))
            return false;
        module.start(qEnvironmentVariable("ZEK1_BUILD_DIR") + "/tools/kvnmodule/kvnmodule",
                     {"--modules", "5", "--serial", "QX77", "--discovery", QString::number(port), "--udp-address",
                      "127.0.0.2", "--announce-to", announceTo, "--port", QString::number(brennor.serverPort()),
                      "--stay", "--quit-after", "60"});
        return module.waitForStarted(WaitMs(30000));
    }
    void stopModule()
    {
        if (module.state() != QProcess::NotRunning) {
            module.kill();
            module.waitForFinished(3000);
        }
        output.clear();
    }
    bool moduleSaid(const QByteArray& text)
    {
        return PumpUntil([&] {
            output += module.readAllStandardOutput();
            return output.contains(text);
        });
    }
    QByteArray value(int row) { return window->vsfDiscover->TextMatrix(row, 1); }
    // Types the text into the row's value cell as an operator would.
    void edit(int row, const QString& text)
    {
        Grid& grid = *window->vsfDiscover;
        grid.edit(grid.model()->index(row, 1));
        auto* editor = grid.viewport()->findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr);
        editor->setText(text);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(editor, &enter);
    }

    quint16 port = 0;
    QTcpServer brennor; // where modules connect once restarted
    QProcess module;
    QByteArray output;
    frmKVNDiscovery* window = nullptr;
};

} // namespace

TEST_F(DiscoveryWindowTest, FindsAModuleSetsItsOptionsAndAddsItAsANode)
{
    if (!startModule())
        GTEST_SKIP() << "ZEK1_BUILD_DIR is not set";
    auto* nodes = new frmKVNNodes;
    window = new frmKVNDiscovery(nodes);
    window->show();
    EXPECT_TRUE(WindowFlags().DiscoveryWindowOpen);
    EXPECT_FALSE(window->cmdAdd->isVisible());

    ASSERT_TRUE(PumpUntil([&] { return value(KVNDiscovery::SerialNumber) == "QX77"; })) << output.constData();
    EXPECT_TRUE(window->cmdAdd->isVisible());
    EXPECT_FALSE(window->imgDiscovery->isVisible());
    EXPECT_EQ(value(KVNDiscovery::ModuleNumber), "5");
    EXPECT_EQ(value(KVNDiscovery::MacAddress), "00-1E-C0-10-0A-05");
    EXPECT_EQ(window->vsfDiscover->CellBackColor(KVNDiscovery::ModuleNumber, 1), QColor(255, 255, 255));

    edit(KVNDiscovery::Gateway, "10.0.0.254");
    ASSERT_TRUE(moduleSaid("SET|")) << output.constData();
    ASSERT_TRUE(PumpUntil([&] { return value(KVNDiscovery::Gateway) == "10.0.0.254"; }, 30000));
    edit(KVNDiscovery::ModuleNumber, "9");
    ASSERT_TRUE(PumpUntil([&] { return value(KVNDiscovery::ModuleNumber) == "9"; }, 30000)) << output.constData();

    window->cmdAdd->click();
    EXPECT_EQ(KVN().NodeName(9), "Node number 9");
    EXPECT_EQ(KVN().Gateway(9), "10.0.0.254");
    EXPECT_EQ(KVN().SerialNumber(9), "QX77");
    clsKVN reloaded;
    reloaded.SetNodesArraySize(Nodes);
    reloaded.LoadAllKVNNodes();
    EXPECT_TRUE(reloaded.InUse(9));
    EXPECT_EQ(reloaded.NodeName(9), "Node number 9");
    EXPECT_EQ(reloaded.SerialNumber(9), "QX77");
    bool listed = false;
    for (int row = 0; row < nodes->Model->rowCount(); ++row)
        for (int col = 0; col < nodes->Model->columnCount(); ++col)
            listed = listed || nodes->Model->index(row, col).data().toString() == "Node number 9";
    EXPECT_TRUE(listed);

    // The module was changed, so closing restarted it; then the command
    // queue runs again.
    ASSERT_TRUE(moduleSaid("RESTART 5")) << output.constData();
    EXPECT_TRUE(PumpUntil([] { return !WindowFlags().DiscoveryWindowOpen; }));
    delete nodes;
}

namespace {
// Whether the picture has a pixel of the colour within the rectangle, given
// in fractions of the picture's size.
bool paintedIn(const QImage& picture, QRgb colour, const QRectF& part)
{
    const QRect area(int(part.left() * picture.width()), int(part.top() * picture.height()),
                     int(part.width() * picture.width()), int(part.height() * picture.height()));
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (picture.pixel(x, y) == colour)
                return true;
    return false;
}
} // namespace

// The instructions point at the picture above them: the button at its
// bottom left, the two LEDs at its top right.
TEST_F(DiscoveryWindowTest, UntilAModuleAnnouncesItselfThePictureAndItsInstructionsShow)
{
    window = new frmKVNDiscovery;
    window->show();
    EXPECT_TRUE(window->imgDiscovery->isVisible());
    EXPECT_TRUE(window->labDiscovery->text().contains("shown bottom left of the picture"));
    EXPECT_LT(window->imgDiscovery->geometry().bottom(), window->labDiscovery->geometry().top());
    EXPECT_FALSE(window->vsfDiscover->isVisible());
    EXPECT_EQ(window->palette().color(QPalette::Window), QColor(FormBackColour));
    EXPECT_EQ(window->cmdClose->palette().color(QPalette::Button), QColor(FormButtonColour));

    const QImage picture = window->imgDiscovery->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRectF topRight(0.5, 0, 0.5, 0.5), bottomLeft(0, 0.5, 0.5, 0.5), topLeft(0, 0, 0.5, 0.5);
    EXPECT_TRUE(paintedIn(picture, ModulePicture::LedColour, topRight));
    EXPECT_FALSE(paintedIn(picture, ModulePicture::LedColour, bottomLeft));
    EXPECT_TRUE(paintedIn(picture, ModulePicture::ButtonColour, bottomLeft));
    EXPECT_FALSE(paintedIn(picture, ModulePicture::ButtonColour, topRight));
    EXPECT_FALSE(paintedIn(picture, ModulePicture::ButtonColour, topLeft));
    window->cmdClose->click();
}

// The module is in discovery mode, but its announcements never reached the
// window: closing restarts it all the same, by broadcast with an empty serial.
TEST_F(DiscoveryWindowTest, ClosingBeforeAnyAnnouncementRestartsTheModuleWhichThenConnects)
{
    if (!startModule("127.0.0.2"))
        GTEST_SKIP() << "ZEK1_BUILD_DIR is not set";
    ASSERT_TRUE(moduleSaid("UDPTX 127.0.0.2 DIS|")) << output.constData();
    window = new frmKVNDiscovery;
    window->show();
    PumpFor(300);
    EXPECT_FALSE(window->cmdAdd->isVisible()) << "an announcement reached the window";
    window->cmdClose->click();
    ASSERT_TRUE(moduleSaid("RESTART 5")) << output.constData();
    const qsizetype set = output.indexOf("UDPRX 127.0.0.1 SET|");
    ASSERT_GE(set, 0) << output.constData();
    const QByteArray shown = output.mid(set + 16, output.indexOf('\n', set) - set - 16);
    const QByteArrayList fields = shown.split('|');
    ASSERT_EQ(fields.size(), 7) << shown.constData();
    EXPECT_EQ(fields[2], "0");
    EXPECT_EQ(fields[3], "") << "the serial field is empty";
    EXPECT_EQ(fields[5], "199");
    ASSERT_TRUE(PumpUntil([&] { return brennor.hasPendingConnections(); })) << output.constData();
    EXPECT_TRUE(PumpUntil([] { return !WindowFlags().DiscoveryWindowOpen; }));
}

// The command queue waits while any window's session runs: the restart of
// a closed window still going out when the window opens again must not
// release it when it ends.
TEST_F(DiscoveryWindowTest, TheFlagStaysSetWhileAWindowOpenedDuringTheLastRestartIsOpen)
{
    auto* first = new frmKVNDiscovery;
    first->show();
    QUdpSocket module;
    module.writeDatagram(FrameBody(QByteArrayList{"DIS", "1", "5", "QX77", "HV"}.join(kvn::Separator)),
                         QHostAddress::LocalHost, port);
    ASSERT_TRUE(PumpUntil([&] { return first->cmdAdd->isVisible(); }));
    KVNDiscovery& firstSession = first->Session();
    firstSession.UnicastPauseMs = firstSession.BroadcastPauseMs = 100;
    bool firstEnded = false;
    QObject::connect(&firstSession, &KVNDiscovery::Finished, [&] { firstEnded = true; });
    first->cmdClose->click();
    ASSERT_FALSE(firstEnded) << "the restart goes out after the window has closed";

    window = new frmKVNDiscovery;
    window->show();
    EXPECT_TRUE(WindowFlags().DiscoveryWindowOpen);
    ASSERT_TRUE(PumpUntil([&] { return firstEnded; }));
    EXPECT_TRUE(WindowFlags().DiscoveryWindowOpen);
    EXPECT_EQ(frmKVNDiscovery::Loaded(), window);

    window->Session().UnicastPauseMs = window->Session().BroadcastPauseMs = 10;
    window->cmdClose->click();
    window = nullptr;
    EXPECT_TRUE(PumpUntil([] { return !WindowFlags().DiscoveryWindowOpen; }));
}

TEST_F(DiscoveryWindowTest, RefusedEditsBringTheOldValueBack)
{
    if (!startModule())
        GTEST_SKIP() << "ZEK1_BUILD_DIR is not set";
    KVN().NodeName(3, "taken");
    QByteArrayList shown;
    FormHooks().runMessageBox = [&](QMessageBox& box) {
        shown << box.text().toLatin1();
        box.button(QMessageBox::No) ? box.button(QMessageBox::No)->click() : box.button(QMessageBox::Cancel)->click();
    };
    window = new frmKVNDiscovery;
    window->show();
    ASSERT_TRUE(PumpUntil([&] { return value(KVNDiscovery::SerialNumber) == "QX77"; }));
    edit(KVNDiscovery::IpAddress, "10.0.0");
    ASSERT_TRUE(PumpUntil([&] { return !shown.isEmpty(); }, 30000));
    EXPECT_EQ(shown.last(), "10.0.0 is not a valid IP address!");
    EXPECT_EQ(value(KVNDiscovery::IpAddress), "127.0.0.2");
    edit(KVNDiscovery::ModuleNumber, "3");
    ASSERT_TRUE(PumpUntil([&] { return shown.size() == 2; }, 30000));
    EXPECT_TRUE(shown.last().startsWith("This module number is already in use!"));
    EXPECT_EQ(value(KVNDiscovery::ModuleNumber), "5");
    window->cmdClose->click();
    // The refused edits sent nothing; only the restart of closing goes.
    ASSERT_TRUE(moduleSaid("RESTART 5")) << output.constData();
    QByteArrayList received;
    for (const QByteArray& line : output.split('\n'))
        if (line.startsWith("UDPRX"))
            received << line;
    ASSERT_EQ(received.size(), 1) << output.constData();
    EXPECT_TRUE(received[0].contains("|199|")) << received[0].constData();
}

// However the window closes once a module has shown itself, the module is
// restarted: it leaves discovery mode and connects to Brennor over TCP.
TEST_F(DiscoveryWindowTest, AddModuleAndCloseEachRestartTheModuleWhichThenConnects)
{
    const QList<std::pair<const char*, QPushButton* frmKVNDiscovery::*>> ways = {
        {"Add Module", &frmKVNDiscovery::cmdAdd}, {"Close", &frmKVNDiscovery::cmdClose}};
    for (const auto& [name, button] : ways) {
        SCOPED_TRACE(name);
        if (!startModule())
            GTEST_SKIP() << "ZEK1_BUILD_DIR is not set";
        window = new frmKVNDiscovery;
        window->show();
        ASSERT_TRUE(PumpUntil([&] { return value(KVNDiscovery::SerialNumber) == "QX77"; })) << output.constData();
        (window->*button)->click();
        ASSERT_TRUE(moduleSaid("RESTART 5")) << output.constData();
        EXPECT_TRUE(PumpUntil([] { return !WindowFlags().DiscoveryWindowOpen; }));

        ASSERT_TRUE(PumpUntil([&] { return brennor.hasPendingConnections(); })) << output.constData();
        QTcpSocket* connection = brennor.nextPendingConnection();
        module.write("poll 5\n");
        QByteArray received;
        ASSERT_TRUE(PumpUntil([&] {
            received += connection->readAll();
            return received.contains(kvn::ETX);
        })) << output.constData();
        const QByteArrayList poll = SplitFields(DecodeFramedText(received.left(received.indexOf(kvn::ETX) + 1)));
        EXPECT_EQ(poll.value(0), "POL");
        EXPECT_EQ(poll.mid(2, 2), (QByteArrayList{"5", "QX77"}));
        stopModule();
    }
}
