#pragma once
// The files a network manager set aside from transfer files the host could
// not read whole, as its error lines name them: "<routine>: <transfer file>
// holds <n> bytes the host cannot read (...): they are set aside in <file>;
// ...".
#include <QByteArray>
#include <QList>
#include <QString>

struct SetAsideFile {
    QString transferFile; // its full path
    qint64 bytes = 0;     // the count the line gives
    QString file;         // where the line says they are
};

QList<SetAsideFile> SetAsideFiles(const QByteArray& errorFile);

// The bytes of the set-aside file, or "<missing>".
QByteArray SetAsideBytes(const SetAsideFile& aside);
