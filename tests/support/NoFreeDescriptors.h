#pragma once
// While the object lives the process has no file descriptor left, as a
// program that reached its limit: every open, socket and accept fails with
// EMFILE. The limit is lowered and every number left below it taken by a
// copy of one descriptor; both are given back when it goes, however the
// test ends. Open what the test needs afterwards (a captured standard
// error included) before making one.
#include <QList>
#include <algorithm>
#include <exception>
#include <functional>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

class NoFreeDescriptors {
public:
    // Whether a whole program can run so: the undefined-behaviour
    // sanitizer's type checks open a pipe of their own, and die without
    // one, so under the sanitizers only code that makes no such check can.
    static constexpr bool ProgramCanRun()
    {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
        return false;
#endif
#endif
        return true;
    }

    NoFreeDescriptors()
    {
        getrlimit(RLIMIT_NOFILE, &before_);
        // A few hundred copies at most, whatever the usual limit is.
        rlimit lowered = before_;
        lowered.rlim_cur = std::min<rlim_t>(before_.rlim_cur, 512);
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        const int original = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (original < 0)
            return;
        copies_ << original;
        for (int copy; (copy = ::fcntl(original, F_DUPFD_CLOEXEC, 0)) >= 0;)
            copies_ << copy;
    }
    ~NoFreeDescriptors()
    {
        for (const int fd : copies_)
            ::close(fd);
        setrlimit(RLIMIT_NOFILE, &before_);
    }
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

private:
    rlimit before_{};
    QList<int> copies_;
};

// Runs a step with no descriptor left and gives back a step that throws
// what it threw, to be looked at once descriptors are back: the sanitizers'
// type check of a caught exception opens a pipe of its own.
inline std::function<void()> ReplayedWithNoFreeDescriptors(const std::function<void()>& step)
{
    std::exception_ptr thrown;
    {
        NoFreeDescriptors none;
        try {
            step();
        } catch (...) {
            thrown = std::current_exception();
        }
    }
    return [thrown] {
        if (thrown)
            std::rethrow_exception(thrown);
    };
}
