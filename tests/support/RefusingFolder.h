#pragma once
// A folder that refuses new files for a while, as a full disk
// (SmallFileSystem.h) or a folder the program may not write
// (ReadOnlyFolder.h) does, from `refuse` until `allow`. A test's table of
// cases takes both alike. Mounting needs privileges: where it is refused,
// `why()` says so and the test skips.
#include "support/ReadOnlyFolder.h"
#include "support/SmallFileSystem.h"

#include <QByteArray>
#include <QString>
#include <memory>

class RefusingFolder {
public:
    // Over `folder`, which exists. A full one is a tmpfs of `sizeBytes`
    // mounted now, hiding what the folder held; a read-only one is the
    // folder itself, made read-only at `refuse`.
    RefusingFolder(const QString& folder, bool full, qint64 sizeBytes = 64 * 1024) : folder_(folder)
    {
        if (full)
            disk_ = std::make_unique<SmallFileSystem>(folder, sizeBytes);
    }
    // Empty while the refusal can be made.
    QByteArray why() const
    {
        if (disk_)
            return disk_->mounted() ? QByteArray() : disk_->why();
        return readOnly_ && !readOnly_->mounted() ? readOnly_->why() : QByteArray();
    }
    // From now on a new file fails.
    bool refuse()
    {
        if (disk_)
            return disk_->fill();
        readOnly_ = std::make_unique<ReadOnlyFolder>(folder_);
        return readOnly_->mounted();
    }
    void allow()
    {
        if (disk_)
            disk_->freeUp();
        else if (readOnly_)
            readOnly_->MakeWritable();
    }

private:
    QString folder_;
    std::unique_ptr<SmallFileSystem> disk_;
    std::unique_ptr<ReadOnlyFolder> readOnly_;
};
