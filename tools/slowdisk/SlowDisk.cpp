// A slow or hung disk, preloaded (LD_PRELOAD) into a program: each
// fdatasync and fsync takes ZEK1_SLOW_SYNC_MS milliseconds longer (default
// 5), as a disk that must reach its platters would; the program's writes
// are untouched. A benchmark or a test hangs the disk too:
//
//   ZEK1_SLOW_SYNC_HOLD_FILE=<file>  while that file exists, every sync
//                                    waits; all return once it is gone, so
//                                    the hang begins and ends where the
//                                    load or the test wants it
//   ZEK1_SLOW_SYNC_MATCH=<pattern>   only files whose name (the last part
//                                    of the path, a shell pattern) matches
//                                    are slowed or held
//   ZEK1_SLOW_SYNC_FILES=<n>         only the first n files that matched
//                                    while the file was held; a file stays
//                                    one of them when it is renamed or
//                                    deleted
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <fnmatch.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

struct Settings {
    long ms = 5;
    std::string holdFile;
    std::string match;
    long files = -1; // any number
};

const Settings& settings()
{
    static const Settings s = [] {
        Settings s;
        if (const char* text = std::getenv("ZEK1_SLOW_SYNC_MS"))
            s.ms = std::atol(text);
        if (const char* text = std::getenv("ZEK1_SLOW_SYNC_HOLD_FILE"))
            s.holdFile = text;
        if (const char* text = std::getenv("ZEK1_SLOW_SYNC_MATCH"))
            s.match = text;
        if (const char* text = std::getenv("ZEK1_SLOW_SYNC_FILES"))
            s.files = std::atol(text);
        return s;
    }();
    return s;
}

void pauseMs(long ms)
{
    timespec pause{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0) {
    }
}

bool held()
{
    struct stat st {};
    return !settings().holdFile.empty() && ::stat(settings().holdFile.c_str(), &st) == 0;
}

// The name the descriptor's file had when it was opened or renamed last.
std::string nameOf(int fd)
{
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return {};
    std::string path(target, size_t(n));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    const size_t slash = path.rfind('/');
    std::string name = path.substr(slash + 1);
    // A file made without a name and linked to one later keeps "#<inode>"
    // here: its name is the entry of its folder with its inode.
    struct stat st {};
    if (name.rfind('#', 0) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
        if (DIR* folder = ::opendir(slash == 0 ? "/" : path.substr(0, slash).c_str())) {
            while (const dirent* entry = ::readdir(folder))
                if (entry->d_ino == st.st_ino) {
                    name = entry->d_name;
                    break;
                }
            ::closedir(folder);
        }
    }
    return name;
}

// Files are told apart by device and inode, which outlive their names.
bool chosen(int fd)
{
    const Settings& s = settings();
    if (s.match.empty() && s.files < 0)
        return true;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    static std::mutex mutex;
    static std::vector<std::pair<dev_t, ino_t>> taken;
    const std::lock_guard<std::mutex> lock(mutex);
    for (const auto& one : taken)
        if (one == id)
            return true;
    if (!s.match.empty() && ::fnmatch(s.match.c_str(), nameOf(fd).c_str(), 0) != 0)
        return false;
    if (s.files >= 0 && (long(taken.size()) >= s.files || !held()))
        return false;
    taken.push_back(id);
    return true;
}

void delay(int fd)
{
    if (!chosen(fd))
        return;
    pauseMs(settings().ms);
    while (held())
        pauseMs(2);
}

template <typename Call>
Call next(const char* name)
{
    return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int fdatasync(int fd)
{
    static const auto real = next<int (*)(int)>("fdatasync");
    delay(fd);
    return real(fd);
}

extern "C" int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    delay(fd);
    return real(fd);
}
