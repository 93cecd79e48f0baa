#pragma once
// A fresh program folder for one test, with the host's tree below it, set
// as the program folder for as long as the object lives. Making one forgets
// which setting texts were already said, so every test hears them anew.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class TempProgramFolder {
public:
    // `nameTemplate` names the folder below the system's temporary folder,
    // its last "XXXXXX" made unique; empty for the default name.
    explicit TempProgramFolder(const QString& nameTemplate = {});
    ~TempProgramFolder();
    QString path() const { return dir_.path(); }
    // "<folder>/" + relative with backslashes turned into slashes.
    QString file(const QString& relative) const;
    // The file's bytes on disk once the program's rewrites in flight are in
    // place (a hanging disk is waited for ten seconds at most).
    QByteArray read(const QString& relative) const;
    void write(const QString& relative, const QByteArray& bytes) const;
    // Ends the durability point's failure episode a test began (a record
    // refused, a sync failed): no host reads the failed files here, and a
    // record synced well makes records safe again, in this test rather
    // than the next one's.
    void EndFailureEpisode() const;

private:
    QTemporaryDir dir_;
};
