// libFuzzer target for host command files: whatever the host leaves in the
// file, it is counted and each record is either read whole or rejected with
// a runtime error, never a crash; a record that reads comes back the same
// after writing it out again.
#include "platform/halvex/Halvex.h"
#include "platform/halvex/HostRecords.h"
#include "platform/runtime/RuntimeError.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

constexpr qint32 MostRecordsRead = 64; // keeps each run short on many-line inputs

const QString& CommandPath()
{
    static QTemporaryDir dir;
    static const QString path = dir.path() + "/Command.mtx";
    return path;
}

void CheckReadsBackTheSame(const halvex::DatArray& dat, const QByteArray& t64, const QByteArray& t40a,
                           const QByteArray& t40b)
{
    if (t64.size() != halvex::Text64Length || t40a.size() != halvex::Text40Length ||
        t40b.size() != halvex::Text40Length)
        __builtin_trap();
    const halvex::CommandRecord record{dat, t64, t40a, t40b};
    QByteArray line = halvex::FormatRecord(record);
    line.chop(2); // CR LF
    if (halvex::ParseCommandRecord(halvex::RecordLine{1, line}, CommandPath()) != record)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QFile file(CommandPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    file.close();

    const QByteArray name = CommandPath().toLatin1();
    qint32 count = 0;
    try {
        count = halvex::GetNWMNumber(name);
    } catch (const rt::RuntimeError&) {
        __builtin_trap(); // the file exists: counting never fails
    }
    if (count < 0)
        __builtin_trap();

    // One index before and one after the records as well.
    for (qint32 index = 0; index <= std::min(count, MostRecordsRead) + 1; ++index) {
        halvex::DatArray dat{};
        QByteArray t64(halvex::Text64Length, ' ');
        QByteArray t40a(halvex::Text40Length, ' ');
        QByteArray t40b(halvex::Text40Length, ' ');
        try {
            if (halvex::GetNWMData(name, index, dat, t64, t40a, t40b) == 0)
                __builtin_trap();
            if (index < 1 || index > count)
                __builtin_trap(); // read a record that is not there
            CheckReadsBackTheSame(dat, t64, t40a, t40b);
        } catch (const rt::RuntimeError& e) {
            if (e.number() != rt::ErrBadRecord)
                __builtin_trap();
        }
    }
    return 0;
}
