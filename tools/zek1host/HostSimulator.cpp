#include "HostSimulator.h"

#include "HostOutput.h"
#include "common/HostStatusFiles.h"
#include "common/Program.h"
#include "common/Settings.h"
#include "platform/halvex/HostFiles.h"
#include "platform/durability/Replacements.h"
#include "platform/runtime/RuntimeError.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <QDir>
#include <QRegularExpression>

namespace zek1host {

namespace {

constexpr char Application[] = "ZEK1 Alarm Manager";
constexpr char Topic[] = "frmDDE";
constexpr int NoChannelNumber = std::numeric_limits<int>::min();

QByteArray itemOf(int channel) { return "labDDETXZEK1(" + QByteArray::number(channel) + ')'; }

int channelOfItem(const QByteArray& item)
{
    static const QRegularExpression form("^labDDETXZEK1\\((-?\\d{1,5})\\)$");
    const auto m = form.match(QString::fromLatin1(item));
    return m.hasMatch() ? m.captured(1).toInt() : NoChannelNumber;
}

QByteArray fieldOf(int channel) { return channel == NoChannelNumber ? NoChannel : ChannelField(channel); }

// Texts of the transmit label that answer a host text rather than hand over
// a ring entry: the empty-ring answer, the command answer, the blank of a
// repeated poll, and the INIT the host itself wrote there.
bool isAnswer(const QByteArray& value)
{
    return value.isEmpty() || value.startsWith('+') || value.startsWith("NAK:") || value == "NWM:INIT";
}

// One key of a host file. WriteToIniFile reports a failure to the error
// file; the event line names the key as well. True when it was written.
bool writeHostKey(const QByteArray& file, const QByteArray& section, const QByteArray& key, const QByteArray& value)
{
    QByteArray shown = file;
    shown.replace('\\', '/');
    std::function<void(const QByteArray&)>& hook = Program().onErrorLogged;
    bool written = true;
    const std::function<void(const QByteArray&)> usual = std::exchange(hook, [&](const QByteArray&) {
        written = false;
        Emit(QByteArray("ERROR ") + NoChannel + " cannot write " + shown.mid(1) + " [" + section + "] " + key + ": "
             + QByteArray::number(rt::Err().number) + ' ' + rt::Err().description);
    });
    WriteToIniFile(section, key, value, file);
    hook = usual;
    return written;
}

QByteArray failureText(const std::exception& e)
{
    if (const auto* r = dynamic_cast<const rt::RuntimeError*>(&e))
        return r->description();
    return e.what();
}

} // namespace

HostSimulator::HostSimulator(HostSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), server_(Application, Topic)
{
    connect(&server_, &HostLinkServer::ClientAnnounced, this, &HostSimulator::onAnnounced);
    connect(&server_, &HostLinkServer::ClientAdvised, this, &HostSimulator::onAdvised);
    connect(&server_, &HostLinkServer::ClientUnadvised, this, &HostSimulator::onUnadvised);
    connect(&server_, &HostLinkServer::ClientDisconnected, this, &HostSimulator::onDisconnected);
    connect(&server_, &HostLinkServer::ClientSet, this, &HostSimulator::onSet);
    connect(&server_, &HostLinkServer::ProtocolError, this, [this](int connection, const QByteArray& description) {
        Emit("ERROR " + fieldOf(channelOf_.value(connection, NoChannelNumber)) + " link: " + ShowText(description));
    });
    connect(&pollTimer_, &QTimer::timeout, this, &HostSimulator::poll);
}

bool HostSimulator::Start()
{
    // A program folder named for the first time is made, so that its first
    // run registers the channels too. The link is served before the host
    // files are written: a host that cannot serve it (another one serves
    // this folder) leaves the running site's files as they are.
    QDir().mkpath(settings_.home);
    if (!server_.Listen(settings_.home)) {
        Emit(QByteArray("ERROR ") + NoChannel + ' ' + server_.ErrorString().toLocal8Bit());
        return false;
    }
    writeHostFiles();
    Emit("READY " + ShowText(server_.SocketPath().toLocal8Bit()));
    pollTimer_.start(settings_.pollMs);
    return true;
}

// What the host keeps in its files for the network managers: their
// channels, its own run name and the brand of the installation.
void HostSimulator::writeHostFiles()
{
    rt::EnsureParentFolder(rt::ResolvePath(CurrentNwmFile));
    for (const auto& [channel, typeCode] : settings_.channels) {
        if (writeHostKey(CurrentNwmFile, "DDEChannel", QByteArray::number(typeCode), QByteArray::number(channel)))
            Emit("CHANNEL " + ChannelField(channel) + " type=" + QByteArray::number(typeCode));
    }
    writeHostKey(IntercomFile, "ZEK1", "RunName", settings_.runName);
    writeHostKey("\\Oem.inf", "Main", "OEMHandle", QByteArray::number(settings_.oem));
}

void HostSimulator::SetSilent(bool silent) { silent_ = silent; }

void HostSimulator::poll()
{
    if (silent_)
        return;
    for (const int channel : linkedChannels()) {
        const QByteArray text = '?' + QByteArray::number(++pollCount_[channel]);
        if (!settings_.quietPolls)
            Emit("POLL " + ChannelField(channel) + ' ' + text);
        server_.SetItem(itemOf(channel), text);
    }
    askUnansweredToLink();
}

// Every poll the host makes, or cannot make for want of a link, is one more
// text left unanswered by each network manager it knows: one that dropped
// the link (its watchdog does when the host falls silent) only links again
// when asked. Its answer, or a new link, clears the count.
void HostSimulator::askUnansweredToLink()
{
    const int limit = std::max(2, (InitAfterMs + settings_.pollMs - 1) / settings_.pollMs);
    // A copy: a write that finds a client gone drops it from channelOf_.
    const QMap<int, int> clients = channelOf_;
    for (auto it = clients.cbegin(); it != clients.cend(); ++it) {
        if (channelOf_.contains(it.key()) && ++unansweredPolls_[it.key()] >= limit && sendInit(it.key()))
            Emit("INIT " + ChannelField(it.value()));
    }
}

bool HostSimulator::sendInit(int connection)
{
    if (!server_.Poke(connection, hostlink::TransmitItem, "NWM:INIT"))
        return false;
    unansweredPolls_[connection] = 0;
    return true;
}

QList<int> HostSimulator::linkedChannels() const
{
    QList<int> channels;
    for (const int connection : linked_) {
        if (!channels.contains(channelOf_.value(connection)))
            channels.append(channelOf_.value(connection));
    }
    std::sort(channels.begin(), channels.end());
    return channels;
}

// The newest connection that linked to the channel's item, -1 when none.
int HostSimulator::clientOf(int channel) const
{
    int found = -1;
    for (auto it = channelOf_.cbegin(); it != channelOf_.cend(); ++it) {
        if (it.value() == channel)
            found = it.key();
    }
    return found;
}

void HostSimulator::Send(int channel, const QByteArray& text)
{
    Emit("SEND " + ChannelField(channel) + ' ' + ShowText(text));
    server_.SetItem(itemOf(channel), text);
}

void HostSimulator::SendCommandFile(int channel, const QList<halvex::CommandRecord>& records)
{
    const QString path = rt::ResolvePath("\\Temp\\Cmd" + QByteArray::number(++commandFileCount_) + ".mtx");
    try {
        rt::EnsureParentFolder(path);
        halvex::WriteCommandFile(path, records);
        // A host hands over a command file it has written whole.
        if (!rt::InFlightReplacements().Settle(std::chrono::seconds(30)))
            rt::Raise(rt::ErrDeviceIO, "its sync did not return");
    } catch (const std::exception& e) {
        Emit("ERROR " + ChannelField(channel) + ' ' + ShowText(rt::PathBytes(path)) + ": " + failureText(e));
        return;
    }
    Emit("MTXFILE " + ChannelField(channel) + ' ' + ShowText(rt::PathBytes(path)) + " records="
         + QByteArray::number(records.size()));
    Send(channel, "MTX:" + rt::PathBytes(path));
}

void HostSimulator::Init(int channel)
{
    const int connection = clientOf(channel);
    if (connection < 0 || !sendInit(connection)) {
        Emit("ERROR " + ChannelField(channel) + " no client on this channel: init not sent");
        return;
    }
    Emit("INIT " + ChannelField(channel));
}

// A network manager that reached the host again without linking: as a
// host that has just started does for every network manager it knows, it
// is asked to link with "NWM:INIT" in its transmit label.
void HostSimulator::onAnnounced(int connection, const QByteArray& item)
{
    const int channel = channelOfItem(item);
    if (channel == NoChannelNumber) {
        Emit(QByteArray("ERROR ") + NoChannel + " a client announced the unknown item " + QuoteText(item));
        return;
    }
    channelOf_[connection] = channel;
    Emit("ANNOUNCED " + ChannelField(channel));
    if (!linked_.contains(connection) && sendInit(connection))
        Emit("INIT " + ChannelField(channel));
}

void HostSimulator::onAdvised(int connection, const QByteArray& item)
{
    const int channel = channelOfItem(item);
    if (channel == NoChannelNumber) {
        Emit(QByteArray("ERROR ") + NoChannel + " a client linked to the unknown item " + QuoteText(item));
        return;
    }
    channelOf_[connection] = channel;
    linked_.insert(connection);
    unansweredPolls_.remove(connection);
    Emit("LINK " + ChannelField(channel) + " up");
}

void HostSimulator::onUnadvised(int connection, const QByteArray&)
{
    if (linked_.remove(connection))
        Emit("LINK " + ChannelField(channelOf_.value(connection)) + " down");
}

void HostSimulator::onDisconnected(int connection)
{
    onUnadvised(connection, {});
    channelOf_.remove(connection);
    unansweredPolls_.remove(connection);
}

void HostSimulator::onSet(int connection, const QByteArray& item, const QByteArray& value)
{
    const int channel = channelOf_.value(connection, NoChannelNumber);
    const QByteArray field = fieldOf(channel);
    unansweredPolls_.remove(connection);
    if (item != hostlink::TransmitItem) {
        Emit("ERROR " + field + " a client set the unknown item " + QuoteText(item));
        return;
    }
    if (isAnswer(value)) {
        if (!(settings_.quietPolls && value.startsWith("+?")))
            Emit("REPLY " + field + ' ' + ShowText(value));
        return;
    }
    if (channel == NoChannelNumber) {
        Emit("ERROR " + field + " entry from a client without a channel, not acknowledged: " + ShowText(value));
        return;
    }
    takeEntry(channel, value);
}

// A ring entry: a transfer file is read first and acknowledged only when
// every record in it could be read, so that an unreadable one stays with
// the network manager. Its errors are reported the first time it is shown.
void HostSimulator::takeEntry(int channel, const QByteArray& entry)
{
    const QByteArray field = ChannelField(channel);
    Emit("ENTRY " + field + ' ' + ShowText(entry));
    // Polls that queued up while the network manager was busy show the
    // entry again before our acknowledgement reaches it: acknowledge it
    // again, but its records were taken already.
    if (entry == lastAcknowledged_.value(channel)) {
        acknowledge(channel, entry);
        return;
    }
    if (entry.startsWith("NTX:")) {
        QSet<QByteArray>& held = heldEntries_[channel];
        const bool firstTime = !held.contains(entry);
        if (!readTransferFile(field, entry.mid(4), firstTime)) {
            if (firstTime) {
                held.insert(entry);
                Emit("HELD " + field + ' ' + ShowText(entry));
            }
            return;
        }
        held.remove(entry);
    }
    acknowledge(channel, entry);
}

bool HostSimulator::readTransferFile(const QByteArray& field, const QByteArray& path, bool report)
{
    QByteArray contents;
    try {
        contents = rt::ReadWholeFile(rt::ResolveAbsolute(path));
    } catch (const std::exception& e) {
        if (report)
            Emit("ERROR " + field + ' ' + ShowText(path) + ": " + failureText(e));
        return false;
    }
    // A file the host cannot read whole is not taken: none of its records
    // are, so they are printed only once the whole file reads.
    QByteArrayList records;
    QByteArrayList faults;
    for (const halvex::RecordLine& line : halvex::RecordLines(contents)) {
        try {
            records.append(RecordLine(field, halvex::ParseTransferRecord(line, rt::PathFromBytes(path))));
        } catch (const std::exception& e) {
            faults.append("ERROR " + field + ' ' + failureText(e));
        }
    }
    const bool readable = faults.isEmpty();
    for (const QByteArray& line : readable ? records : report ? faults : QByteArrayList())
        Emit(line);
    return readable;
}

void HostSimulator::acknowledge(int channel, const QByteArray& entry)
{
    const QByteArray text = "MAK:" + entry;
    lastAcknowledged_[channel] = entry;
    Emit("ACK " + ChannelField(channel) + ' ' + ShowText(text));
    server_.SetItem(itemOf(channel), text);
}

} // namespace zek1host
