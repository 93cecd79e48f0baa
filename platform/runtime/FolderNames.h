#pragma once
// The names in each folder the path helper has looked into, folded to one
// case, so that finding a name whatever its case costs no listing once its
// folder is known. inotify keeps them true: a name made, deleted or moved
// behind the program's back, and a folder deleted, moved or replaced, are
// seen at the next look-up; when the kernel's queue overflows, every
// folder is read afresh. Without inotify each look-up lists the folder.
#include <QHash>
#include <QString>
#include <QStringList>

class FolderNames {
public:
    FolderNames();
    ~FolderNames();
    FolderNames(const FolderNames&) = delete;
    FolderNames& operator=(const FolderNames&) = delete;

    // The name in `folder` that equals `name` whatever its case (the exact
    // one first); an empty result when there is none or no such folder.
    QString find(const QString& folder, const QString& name);

    // Takes the changes the kernel has queued. Call before a walk of finds.
    void refresh();
    // True when the folder's names are kept: it exists under exactly that path.
    bool knows(const QString& folder) const { return folders_.contains(folder); }

    // Off: every find lists its folder, as without inotify.
    void setWatching(bool on);
    // Folders listed so far.
    int listings() const { return listings_; }

private:
    struct Folder {
        int watch = -1;
        QHash<QString, QStringList> names; // folded name -> the names that fold to it
    };

    Folder* folder(const QString& path);
    QHash<QString, QStringList> list(const QString& path);
    void apply(int watch, unsigned mask, const QString& name);
    void forget(const QString& path);
    void forgetAll();

    int inotify_ = -1;
    bool watching_ = true;
    int listings_ = 0;
    QHash<QString, Folder> folders_;
    QHash<int, QString> paths_; // watch -> folder path
};
