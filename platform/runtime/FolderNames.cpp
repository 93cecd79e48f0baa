/*
 * Finds a name in a folder without regard to case, answering with the spelling the folder actually
 * holds. Names are kept per folder under their case-folded form; a folder is watched with inotify
 * before it is listed, and refresh drains the queued events into those lists, so a lookup between
 * refreshes sees the names as of the last one. A folder that cannot be watched, or any folder
 * while watching is off, is listed afresh at each lookup.
 */
#include "platform/runtime/FolderNames.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace {
// Only changes to the folder's names and the folder's own removal or move are asked for;
// IN_ONLYDIR makes the watch fail on anything but a folder.
constexpr unsigned kWatched = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF
    | IN_ONLYDIR;

// Spellings that fold alike, such as "Readme" and "README", share one list, each held once.
void addName(QHash<QString, QStringList>& names, const QString& name)
{
    QStringList& same = names[name.toCaseFolded()];
    if (!same.contains(name))
        same.append(name);
}

// A key whose last spelling goes is erased, so find then answers empty.
void removeName(QHash<QString, QStringList>& names, const QString& name)
{
    const QString key = name.toCaseFolded();
    const auto it = names.find(key);
    if (it == names.end())
        return;
    it->removeAll(name);
    if (it->isEmpty())
        names.erase(it);
}
} // namespace

// A failed inotify_init1 leaves inotify_ negative, and every lookup then lists its folder.
FolderNames::FolderNames()
    : inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
}

FolderNames::~FolderNames()
{
    if (inotify_ >= 0)
        ::close(inotify_);
}

// Either way every watch and listing is dropped, so watching starts again from fresh listings.
void FolderNames::setWatching(bool on)
{
    watching_ = on;
    forgetAll();
}

// The exact spelling wins when present; otherwise the first spelling with the same folded form;
// empty when none.
QString FolderNames::find(const QString& folderPath, const QString& name)
{
    QHash<QString, QStringList> listed;
    const QHash<QString, QStringList>* names = nullptr;
    if (Folder* known = folder(folderPath)) {
        names = &known->names;
    } else {
        listed = list(folderPath);
        names = &listed;
    }
    const auto it = names->constFind(name.toCaseFolded());
    if (it == names->constEnd())
        return {};
    return it->contains(name) ? name : it->first();
}

// Null tells the caller to list the folder itself.
FolderNames::Folder* FolderNames::folder(const QString& path)
{
    if (!watching_ || inotify_ < 0)
        return nullptr;
    const auto known = folders_.find(path);
    if (known != folders_.end())
        return &*known;
    // Watched before listed, so no change falls between the two.
    const int watch = ::inotify_add_watch(inotify_, QFile::encodeName(path).constData(), kWatched);
    if (watch < 0)
        return nullptr; // no such folder, or no watch to be had: listed each time
    if (paths_.contains(watch))
        return nullptr; // the same folder by another path (a link): one path owns its watch
    Folder& added = folders_[path];
    added.watch = watch;
    added.names = list(path);
    paths_.insert(watch, path);
    return &added;
}

// Every listing, cached or for a single lookup, is counted in listings_.
QHash<QString, QStringList> FolderNames::list(const QString& path)
{
    ++listings_;
    QHash<QString, QStringList> names;
    const QStringList entries = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries)
        addName(names, entry);
    return names;
}

// Loops until read returns nothing, applying each event in order.
void FolderNames::refresh()
{
    if (inotify_ < 0 || folders_.isEmpty())
        return;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t length = ::read(inotify_, buffer, sizeof buffer);
        if (length <= 0)
            return; // EAGAIN: nothing more queued
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            apply(event->wd, event->mask, event->len ? QFile::decodeName(event->name) : QString());
            // Each event is its header plus len bytes of padded name; len is zero for events on
            // the folder itself.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
}

void FolderNames::apply(int watch, unsigned mask, const QString& name)
{
    if (mask & IN_Q_OVERFLOW) {
        forgetAll(); // changes were lost: read every folder afresh
        return;
    }
    const auto path = paths_.constFind(watch);
    if (path == paths_.constEnd())
        return;
    const QString folderPath = *path;
    if (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
        forget(folderPath); // gone, or no longer at this path
        return;
    }
    Folder& folder = folders_[folderPath];
    if (mask & (IN_CREATE | IN_MOVED_TO))
        addName(folder.names, name);
    if (mask & (IN_DELETE | IN_MOVED_FROM)) {
        removeName(folder.names, name);
        forget(folderPath + '/' + name); // a folder below moved away with its own names
    }
}

// Drops the folder and every watched folder below it, keeping folders_ and paths_ in step; a later
// lookup watches and lists it again.
void FolderNames::forget(const QString& path)
{
    const QString below = path + '/';
    for (auto it = folders_.begin(); it != folders_.end();) {
        if (it.key() == path || it.key().startsWith(below)) {
            ::inotify_rm_watch(inotify_, it->watch);
            paths_.remove(it->watch);
            it = folders_.erase(it);
        } else {
            ++it;
        }
    }
}

// Each kernel watch is removed before both maps are cleared, so no watch outlives its entry.
void FolderNames::forgetAll()
{
    for (const Folder& folder : std::as_const(folders_))
        ::inotify_rm_watch(inotify_, folder.watch);
    folders_.clear();
    paths_.clear();
}
