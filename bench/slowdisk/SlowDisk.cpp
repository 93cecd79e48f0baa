// A slow disk for the benchmarks: preloaded (LD_PRELOAD) into a program,
// it makes each fdatasync and fsync take ZEK1_SLOW_SYNC_MS milliseconds
// longer (default 5), as a disk that must reach its platters would. The
// program's writes are untouched.
#include <cstdlib>
#include <dlfcn.h>
#include <sys/stat.h>
#include <time.h>

namespace {

void pauseMs(long ms)
{
    timespec pause{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0) {
    }
}

void delay()
{
    static const long ms = [] {
        const char* text = std::getenv("ZEK1_SLOW_SYNC_MS");
        return text ? std::atol(text) : 5L;
    }();
    pauseMs(ms);
}

// A hung disk: while the file ZEK1_SLOW_SYNC_HOLD_FILE names exists, every
// sync waits, and all of them return once it is gone. The benchmark that
// hangs the disk creates and removes the file, so the hang begins and ends
// where its load wants it, whenever the program started.
void holdWhileHung()
{
    static const char* const hold = std::getenv("ZEK1_SLOW_SYNC_HOLD_FILE");
    struct stat s;
    while (hold && *hold && stat(hold, &s) == 0)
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
    delay();
    holdWhileHung();
    return real(fd);
}

extern "C" int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    delay();
    holdWhileHung();
    return real(fd);
}
