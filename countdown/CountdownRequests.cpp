// The request reader: one request file of \Temp acted on, with the host's
// event-type settings for a new alarm.
#include "countdown/ElvoraCountdown.h"

#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "common/Settings.h"
#include "platform/runtime/Numeric.h"
#include "platform/runtime/Paths.h"

#include <QFile>
#include <QSet>
#include <QString>
#include <array>
#include <limits>

namespace {
constexpr char EventTypeFile[] = "\\Data\\Eventtyp.qev";
constexpr qint16 MinTime = 10, MaxTime = 1999;
// Colours are 0xBBGGRR.
constexpr qint32 MaxColour = 0xFFFFFF;

// The built-in dual-stage table: seconds, text colour, window colour.
struct Threshold {
    qint16 seconds;
    qint32 text, back;
};
constexpr std::array<Threshold, 6> BuiltInTable = {{
    {60, 0, 65280},
    {30, 0, 26367},
    {0, 0, 16777215},
    {300, 0, 65280},
    {120, 0, 26367},
    {60, 16777215, 255},
}};

// "True"/"false" in any case, or a number (0 false); anything else fails.
bool toBoolean(const QByteArray& text)
{
    const QByteArray word = text.trimmed().toLower();
    if (word == "true")
        return true;
    if (word == "false")
        return false;
    return rt::CDbl(text) != 0;
}

// The whole text as a number, for the flash keys.
qint16 toStrictInt16(const QByteArray& text) { return rt::CInt(rt::CDbl(text)); }

// Reads the keys of one file; a value that does not convert is reported
// naming the file, section and key, and the field keeps what it held. The
// host's event types are read again for every alarm: a bad value there is
// reported the first time it is met, not at every alarm.
class RequestReader {
public:
    enum class Kind { Request, Settings };
    explicit RequestReader(QByteArray file, Kind kind = Kind::Request) : file_(std::move(file)), kind_(kind) {}

    int cpos = 0;

    QByteArray Text(const QByteArray& section, const QByteArray& key, const QByteArray& defaultValue) const
    {
        return ReadFromIniFile(section, key, defaultValue, file_);
    }
    QByteArray File() const { return file_; }

    // Runs one step; a failure is logged with the reader's position and,
    // for a value, where it came from.
    template <typename Step>
    bool Guarded(Step&& step, const QByteArray& where = {}, const QByteArray& value = {}) const
    {
        return RunStep(std::forward<Step>(step), [&] {
            if (!where.isEmpty() && !firstMeeting(where + '=' + value))
                return;
            static const ReportingGuard guard("LoadCountdownData", Container::Module, "ElvoraCountdown");
            QByteArray text = guard.Text() + " - cpos:" + QByteArray::number(cpos);
            if (!where.isEmpty())
                text += " - " + where;
            LogError(text);
        });
    }

    template <typename Field, typename Convert>
    bool Read(Field& field, const QByteArray& section, const QByteArray& key, const QByteArray& defaultValue,
              Convert convert) const
    {
        const QByteArray text = Text(section, key, defaultValue);
        return Guarded([&] { field = convert(text); }, whereOf(section, key), text);
    }

    // A number read by its leading digits, as the host's own reader does;
    // a text that is not wholly a number (an empty one included, unless
    // that is the default) or a value outside low to high is reported, and
    // the value read is kept.
    template <typename Field, typename Convert>
    bool ReadNumber(Field& field, const QByteArray& section, const QByteArray& key, const QByteArray& defaultValue,
                    Convert convert, qint64 low = std::numeric_limits<Field>::min(),
                    qint64 high = std::numeric_limits<Field>::max()) const
    {
        const QByteArray text = Text(section, key, defaultValue);
        if (!Guarded([&] { field = convert(text); }, whereOf(section, key), text))
            return false;
        const QByteArray where = whereOf(section, key) + '=' + text;
        if (!(text.isEmpty() && defaultValue.isEmpty()) && !rt::IsNumeric(text))
            report(where + " is no number; read as " + QByteArray::number(field), rt::ErrTypeMismatch);
        else if (field < low || field > high)
            report(where + " is outside " + QByteArray::number(low) + " to " + QByteArray::number(high),
                   rt::ErrInvalidCall);
        return true;
    }

    QByteArray whereOf(const QByteArray& section, const QByteArray& key) const
    {
        QByteArray file = file_;
        if (file.startsWith('\\'))
            file.remove(0, 1);
        return file + " [" + section + "] " + key;
    }

private:
    void report(const QByteArray& what, int number) const
    {
        if (firstMeeting(what))
            ReportingGuard::WithText("LoadCountdownData: " + what)([&] { rt::Raise(number); });
    }

    bool firstMeeting(const QByteArray& what) const
    {
        static QSet<QString> met;
        if (kind_ == Kind::Request)
            return true;
        const QString seen = rt::ProgramFolder() + '|' + QString::fromLatin1(what);
        if (met.contains(seen))
            return false;
        met.insert(seen);
        return true;
    }

    QByteArray file_;
    Kind kind_;
};

auto asInt16 = [](const QByteArray& t) { return rt::ValInt16(t); };
auto asInt32 = [](const QByteArray& t) { return rt::ValInt32(t); };
auto asText = [](const QByteArray& t) { return t; };

void readEventType(clsCDQueueType& e, const QDateTime& now, int& cpos)
{
    RequestReader type(EventTypeFile, RequestReader::Kind::Settings);
    type.cpos = cpos;
    const QByteArray s = rt::Str(e.iEventHandle);
    type.ReadNumber(e.iTimeOut, s, "TickvaneTime", "30", asInt16, MinTime, MaxTime);
    e.iTimeOut = std::clamp<qint16>(e.iTimeOut, MinTime, MaxTime);
    type.ReadNumber(e.lForeColour, s, "TickvaneTextColour", "0", asInt32, 0, MaxColour);
    type.ReadNumber(e.lBackColour, s, "TickvaneBackColour", "65535", asInt32, 0, MaxColour);
    type.ReadNumber(e.iAudio, s, "TickvaneAudio", "0", asInt16);
    type.ReadNumber(e.iAlarmText, s, "TickvaneAlarmText", "0", asInt16);
    type.ReadNumber(e.iCancelMode, s, "TickvaneCancel", "0", asInt16);
    type.ReadNumber(e.iShowHeader, s, "TickvaneShowHeader", "0", asInt16);
    type.Read(e.sHeaderText, s, "TickvaneHeaderText", "", asText);
    e.vFinishTime = now.addSecs(e.iTimeOut);
    e.PriorityTime(e.vFinishTime);

    auto option = [&](const char* key, const QByteArray& defaultValue, void (clsCDQueueType::*set)(qint16)) {
        qint16 v = 0;
        if (type.ReadNumber(v, s, key, defaultValue, asInt16))
            (e.*set)(v);
    };
    option("TickvaneQRV", "0", &clsCDQueueType::DSTDualstage);
    for (qint16 i = 0; i < 6; ++i) {
        const QByteArray n = QByteArray::number(i);
        qint32 colour = 0;
        if (type.ReadNumber(colour, s, "DSTBackColour" + n, "255", asInt32, 0, MaxColour))
            e.DSTBackColour(i, colour);
        if (type.ReadNumber(colour, s, "DSTTextColour" + n, "16777215", asInt32, 0, MaxColour))
            e.DSTTextColour(i, colour);
        // A threshold or flash that is not a number would fail at every
        // tick; it is reported once here and the position left off.
        qint16 v = 0;
        e.DSTSeconds(i, type.ReadNumber(v, s, "DSTSeconds" + n, "", asInt16) ? v : 0);
        v = 0;
        e.DSTFlash(i, type.Read(v, s, "DSTFlash" + n, "0", toStrictInt16) ? v : 0);
    }
    e.DSTHeader(0, type.Text(s, "DSTHeader0", "STAGE 1"));
    e.DSTHeader(1, type.Text(s, "DSTHeader1", "STAGE 2"));
    option("DSTS2Auto", "1", &clsCDQueueType::DSTS2Auto);
    option("DSTS1AccStage2", "0", &clsCDQueueType::DSTS1AccStage2);
    option("DSTS1AccCancel", "1", &clsCDQueueType::DSTS1AccCancel);
    option("DSTS2AccCancel", "0", &clsCDQueueType::DSTS2AccCancel);
    option("DSTSum4Priority", "0", &clsCDQueueType::DSTSum4Priority);
    option("DSTIgnoreIfRunning", "0", &clsCDQueueType::DSTIgnoreIfRunning);
    e.DSTProgrammed(type.Text(s, "DSTProgrammed", ""));
    e.DSTCurrentStage(1);
    if (e.DSTProgrammed().isEmpty()) {
        for (qint16 i = 0; i < 6; ++i) {
            e.DSTSeconds(i, BuiltInTable[i].seconds);
            e.DSTTextColour(i, BuiltInTable[i].text);
            e.DSTBackColour(i, BuiltInTable[i].back);
        }
    }
    if (e.DSTDualstage() == 0)
        return;
    type.Guarded([&] {
        e.vFinishTime = now.addSecs(e.DSTSeconds(0));
        if (e.DSTSum4Priority() == 0)
            e.PriorityTime(e.vFinishTime);
        else
            e.PriorityTime(now.addSecs(rt::CInt(double(e.DSTSeconds(0)) + e.DSTSeconds(3))));
    });
}
} // namespace

void ElvoraCountdown::LoadCountdownData(const QString& name)
{
    if (!rt::FileExists(RequestFiles::PathOf(name)))
        return;
    RequestReader request("\\Temp\\" + QFile::encodeName(name));
    const QByteArray accept = request.Text("Alarm", "Accept", "");
    if (accept == "YES") {
        request.Guarded([&] {
            const int position = queue_.PositionOf(request.Text("Alarm", "EventNumber", "0"));
            if (position == 0)
                return;
            clsCDQueueType& entry = queue_.Item(position);
            if (entry.DSTCurrentStage() != 1)
                return;
            // The window's "END" speaks only for the countdown it shows; an
            // entry that waits behind the head has its own time.
            const bool onScreen = position == 1 && currentEvent_ == entry.lEventNumber;
            const bool running = onScreen ? display_.timeText != "END" : RemainingSeconds(entry) > 0;
            if (running && entry.DSTS1AccStage2() != 0)
                StartStage2(entry);
            if (entry.DSTS1AccCancel() != 0)
                queue_.Remove(position);
        });
        requests_.Remove(name);
        return;
    }
    const QByteArray message = request.Text("Control", "Message", "");
    if (!message.isEmpty() && !queue_.IsEmpty()) {
        if (message == "Clear") {
            requests_.Remove(name);
            ShutMeDown();
            return;
        }
        request.Guarded([&] {
            if (message == "Cancel")
                queue_.Remove(1);
            else if (message == "StartStage2" && queue_.Head().DSTCurrentStage() != 2)
                StartStage2(queue_.Head());
        });
        requests_.Remove(name);
        return;
    }

    const QDateTime now = CountdownNow();
    auto e = std::make_unique<clsCDQueueType>();
    e->DSTCurrentStage(1);
    request.ReadNumber(e->lEventNumber, "Alarm", "EventNumber", "0", asInt32);
    request.ReadNumber(e->iEventHandle, "Alarm", "EventTypeHandle", "0", asInt16);
    request.Read(e->bAlarm, "Alarm", "Alarm", "False", toBoolean);
    e->sEventText = request.Text("Alarm", "EventText", "");
    e->sLocationText = request.Text("Alarm", "LocationText", "");
    request.Read(e->bClearOn2ndAlarm, "Alarm", "2ndAlarmClear", "0", toBoolean);
    request.Guarded([&] {
        if (e->bClearOn2ndAlarm && !queue_.IsEmpty()) {
            for (int p = 1; p <= queue_.Count(); ++p) {
                const clsCDQueueType& queued = queue_.Item(p);
                if (queued.sEventText == e->sEventText && queued.lEventNumber != e->lEventNumber) {
                    queue_.Remove(p);
                    e.reset();
                    return;
                }
            }
        }
        if (!e->bAlarm) {
            queue_.Remove(e->Key());
            e.reset();
            return;
        }
        readEventType(*e, now, request.cpos);
        if (e->DSTDualstage() != 0 && e->DSTIgnoreIfRunning() >= 1 && !queue_.IsEmpty())
            return;
        request.cpos = -1;
        const QByteArray key = e->Key();
        if (queue_.InsertByPriority(std::move(e)))
            request.cpos = queue_.PositionOf(key);
    });
    requests_.Remove(name);
}
