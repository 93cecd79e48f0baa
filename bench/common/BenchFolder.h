#pragma once
// A fresh program folder (ZEK1_HOME) for one run of a network manager:
// Temp, Data and System, and the host's files naming channel 0 for the
// program's type code. The benchmark adds the program's own settings.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class BenchFolder {
public:
    // errorFile: the program's error file under the folder
    // ("System/KVNNWM.Err"); transferPattern: its transfer files ("*.KVN").
    BenchFolder(const QString& tool, QString errorFile, QString transferPattern);
    bool IsValid() const { return dir_.isValid(); }
    QString Path() const { return dir_.path(); }

    // Makes this the program folder of this process too, so that the
    // settings helpers write into it.
    void LayOutHost(const QByteArray& typeCode);
    // Lines of the program's error file so far.
    QByteArrayList ErrorLines() const;
    // Transfer files still in Temp.
    int LeftoverTransferFiles() const;

private:
    QTemporaryDir dir_;
    QString errorFile_;
    QString transferPattern_;
};
