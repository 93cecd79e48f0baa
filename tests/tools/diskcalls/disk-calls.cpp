// One call of the disk's work, for the slow disk's tests to hold or let
// through: disk-calls
// write|pwrite|fdatasync|create|tmpfile|rename|renameat|renameat2|link PATH
// [NEW-PATH] (renameat2 with RENAME_NOREPLACE). Says "calling" on standard output just before the call;
// status 0 once it returned and succeeded.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: disk-calls CALL PATH [NEW-PATH]\n");
        return 2;
    }
    const auto is = [call = argv[1]](const char* name) { return std::strcmp(call, name) == 0; };
    const char* path = argv[2];
    const char* to = argc > 3 ? argv[3] : "";
    // The file a write or a sync is of is opened first: only the call is held.
    const int fd = is("write") || is("pwrite") || is("fdatasync") ? ::open(path, O_WRONLY | O_CLOEXEC) : -1;
    std::fputs("calling\n", stdout);
    std::fflush(stdout);
    long result = -1;
    if (is("write"))
        result = ::write(fd, "x", 1);
    else if (is("pwrite"))
        result = ::pwrite(fd, "x", 1, 0);
    else if (is("fdatasync"))
        result = ::fdatasync(fd);
    else if (is("create"))
        result = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    else if (is("tmpfile"))
        result = ::open(path, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    else if (is("rename"))
        result = ::rename(path, to);
    else if (is("renameat"))
        result = ::renameat(AT_FDCWD, path, AT_FDCWD, to);
    else if (is("renameat2"))
        result = ::renameat2(AT_FDCWD, path, AT_FDCWD, to, RENAME_NOREPLACE);
    else if (is("link"))
        result = ::link(path, to);
    if (result < 0)
        std::perror(argv[1]);
    return result < 0 ? 1 : 0;
}
