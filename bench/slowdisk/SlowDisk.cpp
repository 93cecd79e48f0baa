// A slow disk for the benchmarks and the tests of a hanging disk:
// preloaded (LD_PRELOAD) into a program, it makes each fdatasync and fsync
// take ZEK1_SLOW_SYNC_MS milliseconds longer (default 5), as a disk that
// must reach its platters would, or one that hangs. With
// ZEK1_SLOW_SYNC_WHILE naming a file, only while that file exists: a test
// starts the program on a sound disk and lets it hang later. The
// program's writes are untouched.
#include <cstdlib>
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

namespace {

bool slowNow()
{
    static const char* const switchFile = std::getenv("ZEK1_SLOW_SYNC_WHILE");
    return !switchFile || ::access(switchFile, F_OK) == 0;
}

void delay()
{
    if (!slowNow())
        return;
    static const long ms = [] {
        const char* text = std::getenv("ZEK1_SLOW_SYNC_MS");
        return text ? std::atol(text) : 5L;
    }();
    timespec pause{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0) {
    }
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
    return real(fd);
}

extern "C" int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    delay();
    return real(fd);
}
