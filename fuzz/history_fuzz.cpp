// libFuzzer target for the history cache (\History\EmlCache\<day>.hix):
// whatever bytes a day's file holds, its whole records become grid rows or
// are counted as filtered out or skipped, never more than the file holds,
// and the report built from them is written in each of its forms.
//
// Input: one byte choosing the group and the report's form, then the
// file's bytes.
#include "FuzzMaivel.h"

#include "EML_NWM/EMLHistoryRender.h"
#include "EML_NWM/EMLReport.h"

#include <cstddef>
#include <cstdint>

namespace {

QString YesterdaysFile()
{
    return HistoryCacheFile(GetDayNumber(rt::clock().Now().date().addDays(-1)));
}

void CheckLoad(const QString& path, qint16 group, qsizetype bytes)
{
    ClearHistoryRender();
    ReportCounts() = {};
    LoadHistoryRender(path, group);
    const ReportCounters counts = ReportCounts();
    if (counts.ReportEventCount < 0 || counts.ReportFilteredCount < 0 ||
        counts.ReportEventCount + counts.ReportFilteredCount > bytes / HistoryRecordSize)
        __builtin_trap();
    if (vsfHistoryRender().Rows() != 1 + counts.ReportEventCount)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    FreshMaivel();
    const uint8_t options = data[0];
    const QByteArray file(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const QString path = YesterdaysFile();
    MaivelFuzzProgram().Write(path.mid(MaivelFuzzProgram().File("").size()), file);

    clsEmailQData entry;
    entry.EmailType = 1;
    entry.EmailGroupNumber = qint16(1 + options % FuzzGroups);
    entry.EmailReportType = 701;
    entry.EmailHTML = (options & 0x10) != 0;
    entry.EmailSendAsCSV = (options & 0x20) != 0 ? 1 : 0;
    EmailSettings().AddClassification = (options & 0x40) != 0 ? 1 : 0;
    EmailSettings().GridLines = (options & 0x80) != 0 ? 1 : 0;

    CheckLoad(path, entry.EmailGroupNumber, file.size());
    BuildHistoryReport(entry);
    return 0;
}
