#pragma once
// A fresh program folder (ZEK1_HOME) for one Brennor run: its settings,
// the host's files naming channel 0 for Brennor, and one node in use for
// each module, so that every event is taken as its node's own.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class BenchFolder {
public:
    BenchFolder();
    bool IsValid() const { return dir_.isValid(); }
    QString Path() const { return dir_.path(); }

    // Listens on basePort and the next port; nodes 1 .. modules in use.
    void LayOut(quint16 basePort, int modules);
    // Lines of Brennor's error file so far.
    QByteArrayList ErrorLines() const;
    // Transfer files still in Temp.
    int LeftoverTransferFiles() const;

private:
    void writeNodeFiles(int modules);

    QTemporaryDir dir_;
};
