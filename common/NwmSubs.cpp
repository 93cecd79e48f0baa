/*
 * Text, number and lookup helpers shared by the network managers. Most routines run their body
 * through a ReportingGuard named after the routine under the module "NWM_Subs". Each result
 * variable is declared outside the guard, so a body that does not finish returns that variable's
 * starting value: empty text, false, or the counter as it stood. The message counter lives in one
 * function-local static state shared by every caller.
 */
#include "common/NwmSubs.h"

#include "common/ErrorHandling.h"
#include "platform/halvex/Halvex.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Numeric.h"
#include "platform/runtime/Paths.h"

#include <QCoreApplication>

#include <algorithm>

namespace {
constexpr const char* Module = "NWM_Subs";

ReportingGuard guardOf(const char* procedure) { return ReportingGuard(procedure, Container::Module, Module); }
} // namespace

NwmSubsState& NwmSubs()
{
    // The state is constructed on the first call and lasts for the rest of the program.
    static NwmSubsState state;
    return state;
}

// The count is compared exactly with 1, so 0 and 1.5 both give "s".
QByteArray PluralSuffix(double count) { return count == 1 ? QByteArray() : QByteArray("s"); }

QByteArray FormatInputNumber(qint32 inputNumber, bool withType)
{
    QByteArray text = QByteArray::number(halvex::GetNode(inputNumber)) + '-'
        + QByteArray::number(halvex::GetZone(inputNumber)) + '-' + QByteArray::number(halvex::GetInput(inputNumber));
    if (withType)
        text += '/' + QByteArray::number(halvex::GetInputType(inputNumber));
    return text;
}

QByteArray MakeStringSafe(const QByteArray& text)
{
    QByteArray safe;
    guardOf("MakeStringSafe")([&] {
        // A byte above 127 fails this test whether char is signed (negative) or unsigned (above
        // 126).
        const auto printable = [](char c) { return c >= 32 && c <= 126; };
        // Counted first: most texts are all printable and are kept whole.
        const qsizetype kept = std::count_if(text.begin(), text.end(), printable);
        // When no character is kept, safe stays empty.
        if (kept == 0)
            return;
        if (kept == text.size()) {
            safe = text;
            return;
        }
        safe.resize(kept);
        // The result is sized to exactly the counted characters before copying: "a\tb" counts 2
        // and gives "ab".
        std::copy_if(text.begin(), text.end(), safe.begin(), printable);
    });
    return safe;
}

bool IsItDotNotation(const QByteArray& text)
{
    bool dotted = false;
    guardOf("IsItDotNotation")([&] {
        // Each part is a whole decimal number, nothing before or after it:
        // a module given "1.2.3." or "10.0.0.1x" would take an address
        // nobody typed.
        const QList<QByteArray> parts = text.split('.');
        // "1.2.3." splits into "1", "2", "3" and "", four parts, and the empty last part fails the
        // test below.
        dotted = parts.size() == 4 && std::all_of(parts.begin(), parts.end(), [](const QByteArray& part) {
                     constexpr qsizetype MostDigits = 3;
                     if (part.isEmpty() || part.size() > MostDigits)
                         return false;
                     if (!std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
                         return false;
                     // After the digit check, toInt cannot fail: "256" is rejected, and "001" is
                     // read as 1.
                     return part.toInt() <= 255;
                 });
    });
    return dotted;
}

qint16 GetMessageID()
{
    qint16& counter = NwmSubs().messageCounter;
    guardOf("GetMessageID")([&] {
        // counter + 1 is computed in int, so 32000 becomes 32001, which the check below turns back
        // to 1.
        counter = rt::CInt(counter + 1);
        if (counter > LastMessageID)
            counter = 1;
    });
    return counter;
}

void Wait(qint32 ms)
{
    guardOf("Wait")([&] {
        // 25 ms gives 2.5, which halves to even as 2 steps (20 ms), while 35 ms gives 4 steps;
        // zero or negative ms runs no step.
        const double steps = rt::RoundHalfEven(ms / 10.0);
        for (double step = 0; step < steps; ++step) {
            QCoreApplication::processEvents();
            rt::clock().SleepMs(10);
            QCoreApplication::processEvents();
        }
    });
}

QByteArray GetEditionTitle(qint16 oemCode)
{
    // Editions of the OEM brands: configuration data of the installation's brands.
    switch (oemCode) {
    case 0: return "ZEK1";
    case 12: return "Aldmoor ZEK1";
    case 150: return "Solmere Alarm Manager";
    case 242: return "Corvane ZEK1";
    case 324: return "ZEK1 Integra";
    case 601: return "Harwick Fire Manager";
    // Any OEM code not listed, including a negative one, gets the lite title.
    default: return "ZEK1-Lite";
    }
}

qint32 GetLastNode(qint16 typeCode)
{
    switch (typeCode) {
    case 702: return 255; // Brennor
    case 507: return 1;   // Maivel
    case 701: return 255; // Tandrel
    default: return 0;
    }
}

void DeleteFileIfExists(const QByteArray& fullPath)
{
    SilentStep([&] { rt::DeleteFileIfExists(rt::ResolveAbsolute(fullPath)); });
}
