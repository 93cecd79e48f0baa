// A FIFO, a folder or a socket put at the name of a file the programs read
// or write is refused with a line's worth of why, and never waited on: the
// programs run on one thread, and an open that waits holds every alarm.
#include "platform/profile/PrivateProfile.h"
#include "platform/durability/KeptOpenFile.h"
#include "platform/runtime/NoFollowFiles.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"
#include "support/TempProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace rt;

namespace {

struct Kind {
    const char* name;
    const char* said; // what the refusal calls it; "" for a regular file
    std::function<void(const QString& path)> make;
};

void makeSocket(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = PathBytes(path);
    ASSERT_LT(size_t(name.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, name.constData(), name.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd); // the name stays
}

const std::vector<Kind>& kinds()
{
    static const std::vector<Kind> all = {
        {"FIFO", "is a FIFO, not a regular file",
         [](const QString& p) { ASSERT_EQ(::mkfifo(PathBytes(p).constData(), 0666), 0); }},
        {"folder", "is a folder, not a regular file", [](const QString& p) { ASSERT_TRUE(QDir().mkpath(p)); }},
        {"socket", "is a socket, not a regular file", makeSocket},
        {"regular file", "", [](const QString& p) { AppendToFile(p, "[Main]\r\nKey=1\r\n"); }},
    };
    return all;
}

struct Use {
    const char* name;
    const char* outcome;
    std::function<void(const QString& path)> run;
};

const std::vector<Use>& uses()
{
    static const std::vector<Use> all = {
        {"profile read", "not read",
         [](const QString& p) { profile::GetPrivateProfileString("Main", "Key", "", 255, p); }},
        {"profile write", "not written",
         [](const QString& p) { profile::WritePrivateProfileString("Main", "Other", "2", p); }},
        {"whole-file read", "not read", [](const QString& p) { ReadWholeFile(p); }},
        {"copy from it", "not read",
         [](const QString& p) { CopyFileKeepingTime(p, ProgramFolder() + "/copy.dat"); }},
        {"append", "not written", [](const QString& p) { AppendToFile(p, "line\r\n"); }},
        {"kept open file", "not written", [](const QString& p) { KeptOpenFile().Append(PathBytes(p), "record\r\n"); }},
    };
    return all;
}

// A FIFO whose open waits for its other end gets one after a while, so that
// a wait fails the test instead of holding it for good.
class FifoRescue {
public:
    explicit FifoRescue(const QString& path) : path_(PathBytes(path))
    {
        thread_ = std::thread([this] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (!done_ && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            while (!done_) {
                // Both ends, never waiting: whichever the stuck open lacks.
                const int reader = ::open(path_.constData(), O_RDONLY | O_NONBLOCK);
                const int writer = ::open(path_.constData(), O_WRONLY | O_NONBLOCK);
                rescued_ = rescued_ || reader >= 0 || writer >= 0;
                for (const int fd : {writer, reader})
                    if (fd >= 0)
                        ::close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~FifoRescue()
    {
        done_ = true;
        thread_.join();
    }
    // The step waited: its open needed the other end.
    bool Rescued() const { return rescued_; }

private:
    QByteArray path_;
    std::atomic<bool> done_ = false;
    std::atomic<bool> rescued_ = false;
    std::thread thread_;
};

} // namespace

TEST(IrregularFiles, EveryReadAndWriteRefusesWhatIsNoRegularFileAtOnceNamingIt)
{
    // A write that reached a FIFO would meet its reader gone.
    ::signal(SIGPIPE, SIG_IGN);
    for (const Kind& kind : kinds()) {
        for (const Use& use : uses()) {
            SCOPED_TRACE(std::string(use.name) + " of a " + kind.name);
            TempProgramFolder folder;
            const QString path = folder.file("Temp/Current.Nwm");
            kind.make(path);
            const bool regular = *kind.said == '\0';
            const auto started = std::chrono::steady_clock::now();
            const FifoRescue rescue(path);
            try {
                use.run(path);
                EXPECT_TRUE(regular) << "taken";
            } catch (const RuntimeError& e) {
                EXPECT_FALSE(regular) << e.description().constData();
                EXPECT_EQ(e.number(), ErrPermissionDenied);
                EXPECT_EQ(e.description(), PathBytes(path) + ' ' + kind.said + ": " + use.outcome);
            }
            EXPECT_FALSE(rescue.Rescued()) << "it waited for the FIFO's other end";
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
            if (!regular) {
                EXPECT_FALSE(QFileInfo(path).isFile()) << "the name is left as it was";
            }
        }
    }
}

// The flag that keeps the open from waiting does not stay on a regular
// file: what is read and written is whole.
TEST(IrregularFiles, RegularFilesReadAndWriteWhole)
{
    TempProgramFolder folder;
    const QString path = folder.file("Data/records.dat");
    const QByteArray big(3 << 20, 'r');
    AppendToFile(path, big);
    EXPECT_EQ(ReadWholeFile(path), big);
    KeptOpenFile kept;
    kept.Append(PathBytes(path), "tail");
    const int fd = OpenToWrite(path, O_APPEND);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    ::close(fd);
    QFile file;
    OpenToRead(file, path);
    EXPECT_EQ(::fcntl(file.handle(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(file.readAll(), big + "tail");
}
