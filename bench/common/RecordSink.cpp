/*
 * Picks the sink by server kind: a record file for Bare, and the transfer handover with the given
 * extension for any other kind.
 */
#include "RecordSink.h"

#include "RecordFile.h"
#include "TransferHandOver.h"

std::unique_ptr<RecordSink> MakeRecordSink(Server which, const QByteArray& extension)
{
    if (which == Server::Bare)
        return std::make_unique<RecordFile>();
    return std::make_unique<TransferHandOver>(extension);
}
