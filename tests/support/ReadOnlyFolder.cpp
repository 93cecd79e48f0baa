/*
 * Makes the folder read-only in two mounts, a bind and then a read-only remount of that bind;
 * MakeWritable undoes the bind whenever the first step succeeded.
 */
#include "ReadOnlyFolder.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <utility>
#include <sys/mount.h>

ReadOnlyFolder::ReadOnlyFolder(const QString& folder) : folder_(QFile::encodeName(folder))
{
    QDir().mkpath(folder);
    if (::mount(folder_.constData(), folder_.constData(), nullptr, MS_BIND, nullptr) != 0) {
        why_ = "cannot bind-mount " + folder_ + " over itself: " + std::strerror(errno);
        return;
    }
    // Set before the remount so that, if the remount fails, MakeWritable still detaches the bind.
    mounted_ = true;
    if (::mount(nullptr, folder_.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        why_ = "cannot remount " + folder_ + " read-only: " + std::strerror(errno);
        MakeWritable();
    }
}

void ReadOnlyFolder::MakeWritable()
{
    // exchange makes the unmount happen once, so a later call or the destructor does nothing.
    if (std::exchange(mounted_, false))
        ::umount2(folder_.constData(), MNT_DETACH);
}
