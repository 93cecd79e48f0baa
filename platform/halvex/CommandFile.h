#pragma once
// A host command file read once: its records as GetNWMNumber and
// GetNWMData give them, for a caller that works through a whole file
// without reading it again for every record.
#include "platform/halvex/HostRecords.h"

#include <QList>
#include <QString>

namespace halvex {

class CommandFile {
public:
    // Reads the file; fails as GetNWMNumber does.
    explicit CommandFile(const QByteArray& commandFile);

    // As GetNWMNumber.
    qint32 Number() const { return qint32(lines_.size()); }
    // As GetNWMData, from the records read.
    qint32 Data(qint32 index, DatArray& dat, QByteArray& text64, QByteArray& text40a, QByteArray& text40b) const;

private:
    QString path_;
    QList<RecordLine> lines_;
};

} // namespace halvex
