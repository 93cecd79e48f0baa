// Runs a program inside a systemd unit's sandbox, as far as a test can build
// it without systemd (UnitSandbox.h), or only as the unit's user:
//
//   unit-sandbox --all|--user UNIT-TEXT WRITABLE-FOLDER... -- PROGRAM [ARGUMENT...]
//
// The program keeps this process's environment and handles. Status 127
// and a line on stderr when the sandbox cannot be entered.
#include "package/sandbox/UnitSandbox.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv)
{
    int separator = 3;
    while (separator < argc && std::strcmp(argv[separator], "--") != 0)
        ++separator;
    const bool all = argc > 2 && std::strcmp(argv[1], "--all") == 0;
    if (separator + 1 >= argc || (!all && std::strcmp(argv[1], "--user") != 0)) {
        std::fprintf(stderr, "usage: unit-sandbox --all|--user UNIT-TEXT WRITABLE-FOLDER... -- PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    QStringList writable;
    for (int i = 3; i < separator; ++i)
        writable << QString::fromLocal8Bit(argv[i]);
    const UnitSandbox sandbox(argv[2], writable);
    if (!sandbox.problem().isEmpty()) {
        std::fprintf(stderr, "sandbox: %s\n", sandbox.problem().constData());
        return 127;
    }
    if (all)
        sandbox.enter();
    else
        sandbox.becomeUser();
    ::execv(argv[separator + 1], argv + separator + 1);
    std::fprintf(stderr, "sandbox: cannot run %s: %s\n", argv[separator + 1], std::strerror(errno));
    return 127;
}
