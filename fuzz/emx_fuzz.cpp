// libFuzzer target for the host's event records ("EMX:"): whatever fields
// the host sends, each record is queued for the groups whose filters take
// it or skipped with an error line; a queued e-mail's subject is one line;
// the queue file reads back as exactly the queue that wrote it; and every
// queued e-mail lays out as its body.
//
// Input: event records, one per line.
#include "FuzzMaivel.h"

#include "EML_NWM/EMLRender.h"
#include "common/ErrorHandling.h"
#include "platform/runtime/RuntimeError.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr int MostRecords = 6;

void CheckQueueReadsBack()
{
    const QList<clsEmailQData> queued = EmailQ().Entries();
    ResetEmailQ();
    EmailQ().LoadQueue();
    if (EmailQ().Entries() != queued)
        __builtin_trap();
}

void LayOutEveryEmail()
{
    while (EmailQ().QueueCount() > 0) {
        const clsEmailQData& top = EmailQ().Top();
        if (top.EmailSubject.contains('\r') || top.EmailSubject.contains('\n') || top.EmailType != 0)
            __builtin_trap();
        try {
            EmailQ().MakeAlarmMessage();
        } catch (const rt::RuntimeError&) {
            __builtin_trap(); // a queued record has the fields a layout reads
        }
        EmailQ().RemoveTopEmailFromQueue();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FreshMaivel();
    LoadEmailRender(); // as Maivel starts
    const QByteArrayList records =
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).split('\n');
    for (qsizetype i = 0; i < records.size() && i < MostRecords; ++i) {
        const qsizetype before = EmailQ().Entries().size();
        EmailQ().Add(records[i]);
        for (qsizetype at = before; at < EmailQ().Entries().size(); ++at) {
            if (EmailQ().Entries()[at].EmailStringFromZEK != records[i])
                __builtin_trap();
        }
    }
    CheckQueueReadsBack();
    LayOutEveryEmail();
    return 0;
}
