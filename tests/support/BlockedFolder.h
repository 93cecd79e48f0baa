#pragma once
// A folder that takes no new file or byte for a while, the two ways a disk
// refuses: full (a small tmpfs over it from the start, filled on `block`)
// or read-only (bind-mounted read-only on `block`); `mend` gives the room
// back or makes it writable. Where the mount is refused, `usable()` is
// false and `why()` says so, and a test skips.
#include "support/ReadOnlyFolder.h"
#include "support/SmallFileSystem.h"

#include <optional>

class BlockedFolder {
public:
    enum class Way { Full, ReadOnly };

    BlockedFolder(const QString& folder, Way way) : folder_(folder)
    {
        if (way == Way::Full)
            full_.emplace(folder, 1024 * 1024);
    }

    bool usable() const { return !full_ || full_->mounted(); }
    QByteArray why() const { return full_ ? full_->why() : readOnly_ ? readOnly_->why() : QByteArray(); }
    // False when the folder could not be blocked.
    bool block()
    {
        if (full_)
            return full_->fill();
        readOnly_.emplace(folder_);
        return readOnly_->mounted();
    }
    void mend()
    {
        if (full_)
            full_->freeUp();
        if (readOnly_)
            readOnly_->MakeWritable();
    }

private:
    QString folder_;
    std::optional<SmallFileSystem> full_;
    std::optional<ReadOnlyFolder> readOnly_;
};

inline const char* WayName(BlockedFolder::Way way) { return way == BlockedFolder::Way::Full ? "Full" : "ReadOnly"; }
