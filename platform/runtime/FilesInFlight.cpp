#include "platform/runtime/FilesInFlight.h"

#include "platform/durability/DurableReplace.h"
#include "platform/runtime/NoFollowFiles.h"

namespace rt {

namespace {
FilesInFlight kept{};
// Set on the thread that registered the routines: the only one that reads
// `kept`, which it wrote itself.
thread_local bool keeper = false;
} // namespace

void KeepFilesInFlight(const FilesInFlight& routines)
{
    kept = routines;
    keeper = true;
}

namespace inflight {

std::optional<QByteArray> Coming(const QString& path)
{
    return keeper ? kept.coming(path) : std::nullopt;
}

void Put(const QString& path, const QByteArray& bytes, std::optional<mode_t> mode, std::optional<timespec> modified)
{
    if (keeper) {
        kept.put(path, bytes, mode, modified);
        return;
    }
    PreparedFile file(path, mode);
    file.Fill(bytes, modified);
    PutInPlaceNow(file, Written::Of(bytes));
}

void Appended(const QString& path, const QByteArray& bytes, int fd)
{
    if (keeper)
        kept.appended(path, bytes, fd);
}

void Withdraw(const QString& path)
{
    if (keeper)
        kept.withdraw(path);
}

} // namespace inflight

} // namespace rt
