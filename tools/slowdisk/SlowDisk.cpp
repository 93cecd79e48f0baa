// A slow or hung disk, preloaded (LD_PRELOAD) into a program: each
// fdatasync and fsync takes ZEK1_SLOW_SYNC_MS milliseconds longer (default
// 5), as a disk that must reach its platters would; the program's writes
// are untouched unless ZEK1_SLOW_DISK_WRITES says otherwise. A benchmark or
// a test hangs the disk too:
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
//   ZEK1_SLOW_SYNC_FAIL_FILE=<file>  while that file exists, every sync of
//                                    a file chosen so fails at once with
//                                    EIO, as a disk that takes the writes
//                                    but cannot write them back would; a
//                                    sync held while it came to exist
//                                    fails so as its hang ends
//   ZEK1_SLOW_SYNC_FAIL=<errno>      a chosen sync fails at once with that
//                                    error number while the file is held,
//                                    rather than wait: a disk that takes
//                                    the writes and fails their syncs
//   ZEK1_SLOW_DISK_WRITES=1          the rest of the disk's work too: each
//                                    write and pwrite to a regular file,
//                                    open that may make a file (O_CREAT,
//                                    O_TMPFILE), and rename or renameat is
//                                    slowed and held as a sync is, chosen
//                                    the same way (a file not made yet by
//                                    its name alone), before it is done
//   ZEK1_SLOW_DISK_WRITES=bytes      only each write and pwrite so, the
//                                    opens and renames as the disk does
//   ZEK1_SLOW_DISK_NO_LINKS=1        a file system without hard links
//                                    (link, linkat: EPERM) that refuses a
//                                    rename that may not replace
//                                    (renameat2 with RENAME_NOREPLACE:
//                                    EINVAL), as some network and FUSE
//                                    ones do
//   ZEK1_SLOW_DISK_RENAMES=<file>    each rename or renameat that succeeds
//                                    appends its new name (the last part)
//                                    and a line break to that file, for a
//                                    test that counts the files a program
//                                    replaces
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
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
    std::string failFile;
    std::string match;
    long files = -1; // any number
    bool writes = false;
    bool bytesOnly = false; // of the disk's other work, the writes alone
    bool noLinks = false;
    int failWith = 0; // errno of a held sync; 0: it waits
    std::string renames;
};

// Never destroyed: a call held on another thread as the program ends
// stays held until the process is gone, as on a disk that hangs, rather
// than let go by the settings' destruction at exit.
const Settings& settings()
{
    static const Settings& s = *new Settings([] {
        Settings s;
        if (const char* text = std::getenv("ZEK1_SLOW_SYNC_MS"))
            s.ms = std::atol(text);
        if (const char* text = std::getenv("ZEK1_SLOW_SYNC_HOLD_FILE"))
            s.holdFile = text;
        if (const char* text = std::getenv("ZEK1_SLOW_SYNC_FAIL_FILE"))
            s.failFile = text;
        if (const char* text = std::getenv("ZEK1_SLOW_SYNC_MATCH"))
            s.match = text;
        if (const char* text = std::getenv("ZEK1_SLOW_SYNC_FILES"))
            s.files = std::atol(text);
        if (const char* text = std::getenv("ZEK1_SLOW_SYNC_FAIL"))
            s.failWith = std::atoi(text);
        if (const char* text = std::getenv("ZEK1_SLOW_DISK_WRITES")) {
            s.bytesOnly = std::strcmp(text, "bytes") == 0;
            s.writes = s.bytesOnly || std::atol(text) != 0;
        }
        if (const char* text = std::getenv("ZEK1_SLOW_DISK_NO_LINKS"))
            s.noLinks = std::atol(text) != 0;
        if (const char* text = std::getenv("ZEK1_SLOW_DISK_RENAMES"))
            s.renames = text;
        return s;
    }());
    return s;
}

void pauseMs(long ms)
{
    timespec pause{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0) {
    }
}

bool exists(const std::string& file)
{
    struct stat st {};
    return !file.empty() && ::stat(file.c_str(), &st) == 0;
}

bool held() { return exists(settings().holdFile); }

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

// Files are told apart by device and inode, which outlive their names; a
// file not made yet (no id) is chosen by its name alone.
bool chosen(const struct stat* id, const std::string& name)
{
    const Settings& s = settings();
    if (s.match.empty() && s.files < 0)
        return true;
    static std::mutex mutex;
    static std::vector<std::pair<dev_t, ino_t>> taken;
    const std::lock_guard<std::mutex> lock(mutex);
    for (const auto& one : taken)
        if (id && one == std::pair{id->st_dev, id->st_ino})
            return true;
    if (!s.match.empty() && ::fnmatch(s.match.c_str(), name.c_str(), 0) != 0)
        return false;
    if (!id)
        return s.files != 0;
    if (s.files >= 0 && (long(taken.size()) >= s.files || !held()))
        return false;
    taken.emplace_back(id->st_dev, id->st_ino);
    return true;
}

bool chosen(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && chosen(&st, nameOf(fd));
}

void wait()
{
    pauseMs(settings().ms);
    while (held())
        pauseMs(2);
}

// A chosen sync waits out a hang, or fails: while the fail file exists
// (with EIO), or while the file is held when a failure is chosen.
int syncOrFail(int fd, int (*real)(int))
{
    if (!chosen(fd))
        return real(fd);
    if (exists(settings().failFile)) {
        errno = EIO;
        return -1;
    }
    if (settings().failWith != 0 && held()) {
        errno = settings().failWith;
        return -1;
    }
    wait();
    if (exists(settings().failFile)) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

// The disk's other work, when it is slowed too: of a regular file only
// (a pipe or a socket is no disk).
void delayWrite(int fd)
{
    struct stat st {};
    if (settings().writes && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && chosen(&st, nameOf(fd)))
        wait();
}

void delayPath(int folder, const char* path)
{
    if (!settings().writes || settings().bytesOnly)
        return;
    struct stat st {};
    const bool exists = ::fstatat(folder, path, &st, AT_SYMLINK_NOFOLLOW) == 0;
    const char* slash = std::strrchr(path, '/');
    if (chosen(exists ? &st : nullptr, slash ? slash + 1 : path))
        wait();
}

bool makes(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

template <typename Call>
Call next(const char* name)
{
    return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

// One line of a rename's outcome, written in one call so that the lines of
// the sync threads never mix; by the system's own calls, not the slowed ones.
int renamed(int result, const char* to)
{
    if (result != 0 || settings().renames.empty())
        return result;
    const int saved = errno;
    static const auto realOpen = next<int (*)(const char*, int, ...)>("open");
    static const auto realWrite = next<ssize_t (*)(int, const void*, size_t)>("write");
    const int fd = realOpen(settings().renames.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const char* slash = std::strrchr(to, '/');
        const std::string line = std::string(slash ? slash + 1 : to) + '\n';
        [[maybe_unused]] const ssize_t written = realWrite(fd, line.data(), line.size());
        ::close(fd);
    }
    errno = saved;
    return result;
}

} // namespace

extern "C" int fdatasync(int fd)
{
    static const auto real = next<int (*)(int)>("fdatasync");
    return syncOrFail(fd, real);
}

extern "C" int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    return syncOrFail(fd, real);
}

extern "C" ssize_t write(int fd, const void* bytes, size_t size)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    delayWrite(fd);
    return real(fd, bytes, size);
}

extern "C" ssize_t pwrite(int fd, const void* bytes, size_t size, off_t offset)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    delayWrite(fd);
    return real(fd, bytes, size, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* bytes, size_t size, off64_t offset)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    delayWrite(fd);
    return real(fd, bytes, size, offset);
}

// The mode argument comes only with a call that may make a file.
#define ZEK1_MODE_ARGUMENT(flags)                                                                                      \
    mode_t mode = 0;                                                                                                   \
    if (makes(flags)) {                                                                                                \
        va_list rest;                                                                                                  \
        va_start(rest, flags);                                                                                         \
        mode = mode_t(va_arg(rest, int));                                                                              \
        va_end(rest);                                                                                                  \
    }

extern "C" int open(const char* path, int flags, ...)
{
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    ZEK1_MODE_ARGUMENT(flags)
    if (makes(flags))
        delayPath(AT_FDCWD, path);
    return real(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...)
{
    static const auto real = next<int (*)(const char*, int, ...)>("open64");
    ZEK1_MODE_ARGUMENT(flags)
    if (makes(flags))
        delayPath(AT_FDCWD, path);
    return real(path, flags, mode);
}

extern "C" int openat(int folder, const char* path, int flags, ...)
{
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    ZEK1_MODE_ARGUMENT(flags)
    if (makes(flags))
        delayPath(folder, path);
    return real(folder, path, flags, mode);
}

extern "C" int openat64(int folder, const char* path, int flags, ...)
{
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat64");
    ZEK1_MODE_ARGUMENT(flags)
    if (makes(flags))
        delayPath(folder, path);
    return real(folder, path, flags, mode);
}

extern "C" int rename(const char* from, const char* to)
{
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    delayPath(AT_FDCWD, from);
    return renamed(real(from, to), to);
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to)
{
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    delayPath(fromFolder, from);
    return renamed(real(fromFolder, from, toFolder, to), to);
}

extern "C" int link(const char* from, const char* to)
{
    static const auto real = next<int (*)(const char*, const char*)>("link");
    if (settings().noLinks) {
        errno = EPERM;
        return -1;
    }
    return real(from, to);
}

extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags)
{
    static const auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
    if (settings().noLinks) {
        errno = EPERM;
        return -1;
    }
    return real(fromFolder, from, toFolder, to, flags);
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    static const auto real = next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    if (settings().noLinks && (flags & RENAME_NOREPLACE) != 0) {
        errno = EINVAL;
        return -1;
    }
    return real(fromFolder, from, toFolder, to, flags);
}
