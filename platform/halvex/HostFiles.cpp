/*
 * Host-side file access over the shared codec: a transfer file is read whole, split into record
 * lines and parsed in order; a command file is formatted whole, then written in one atomic step.
 */
#include "platform/halvex/HostFiles.h"

#include "platform/runtime/Paths.h"

namespace halvex {

QList<TransferRecord> ReadTransferFile(const QString& path)
{
    QList<TransferRecord> records;
    for (const RecordLine& line : RecordLines(rt::ReadWholeFile(path)))
        records.append(ParseTransferRecord(line, path));
    return records;
}

void WriteCommandFile(const QString& path, const QList<CommandRecord>& records)
{
    QByteArray contents;
    for (const CommandRecord& r : records)
        contents += FormatRecord(r);
    rt::WriteFileAtomically(path, contents);
}

} // namespace halvex
