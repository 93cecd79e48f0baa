#include "platform/hostlink/DdeClientLabel.h"

#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"
#include "platform/sockets/SocketErrors.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QSignalBlocker>
#include <QThread>

namespace {

constexpr int ErrNoDdeServer = 282;
constexpr int AnnounceIntervalMs = 2000;

[[noreturn]] void failLink() { rt::Raise(ErrNoDdeServer, "No foreign application responded to a DDE initiate"); }

// The application names a file in \Temp, so it must stay a plain name.
bool isPlainName(const QByteArray& name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\\');
}

// Application and topic of "application|topic"; false when either is unusable.
bool splitTopic(const QByteArray& linkTopic, QByteArray& application, QByteArray& topic)
{
    const qsizetype bar = linkTopic.indexOf('|');
    application = bar < 0 ? QByteArray() : linkTopic.left(bar);
    topic = bar < 0 ? QByteArray() : linkTopic.mid(bar + 1);
    return isPlainName(application) && !topic.isEmpty();
}

QByteArray problemOf(const QLocalSocket& socket)
{
    switch (socket.error()) {
    case QLocalSocket::ServerNotFoundError:
        return "absent";
    case QLocalSocket::ConnectionRefusedError:
        return "refused";
    case QLocalSocket::SocketAccessError:
        return "permission denied";
    case QLocalSocket::SocketTimeoutError:
        return "no answer";
    case QLocalSocket::PeerClosedError:
        return "closed by the host";
    default:
        return socket.errorString().toLocal8Bit();
    }
}

} // namespace

QString DdeSocketPath(const QByteArray& application) { return rt::ResolvePath("\\Temp\\" + application + ".dde"); }

DdeClientLabel::DdeClientLabel(QObject* parent) : Label(parent), socket_(new QLocalSocket(this))
{
    connect(socket_, &QLocalSocket::readyRead, this, &DdeClientLabel::onReadyRead);
    connect(socket_, &QLocalSocket::disconnected, this, &DdeClientLabel::onDisconnected);
    connect(socket_, &QLocalSocket::connected, this, &DdeClientLabel::onConnected);
    connect(socket_, &QLocalSocket::errorOccurred, this, &DdeClientLabel::onSocketError);
    announceTimer_.setInterval(AnnounceIntervalMs);
    connect(&announceTimer_, &QTimer::timeout, this, &DdeClientLabel::announce);
}

DdeClientLabel::~DdeClientLabel()
{
    const QSignalBlocker quiet(socket_);
    socket_->abort();
}

int DdeClientLabel::LinkMode() const { return mode_; }

bool DdeClientLabel::CaptionCameWithLink() const { return mode_ == 1 && dataSeen_ == linkValue_; }

void DdeClientLabel::SetLinkMode(int mode)
{
    if (mode != 0 && mode != 1)
        rt::Raise(rt::ErrInvalidCall);
    const int generation = ++generation_;
    if (mode == 0) {
        unlink();
        return;
    }
    if (mode_ == 1 && advisedItem_ == LinkItem && LinkTopic == application_ + '|' + topic_)
        return;
    unlink();
    link(generation);
}

void DdeClientLabel::SetTransmitLabel(Label* transmit)
{
    if (transmit_)
        transmit_->disconnect(this);
    transmit_ = transmit;
    if (transmit_) {
        connect(transmit_, &Label::Change, this, &DdeClientLabel::sendTransmitValue);
        announceTimer_.start();
    } else {
        announceTimer_.stop();
    }
}

void DdeClientLabel::link(int generation)
{
    QByteArray application, topic;
    if (!splitTopic(LinkTopic, application, topic))
        failLink();
    if (!conversation_ || application != application_ || topic != topic_) {
        closeConversation();
        openConversation(application, topic, generation);
        if (generation != generation_)
            return;
    }
    const QByteArray item = LinkItem;
    advised_ = true; // so the DATA right behind the ACK is taken
    advisedItem_ = item;
    const quint64 seen = dataSeen_;
    linkValue_ = seen + 1;
    adviseRequest_ = request({"ADVISE", item});
    const auto reply = awaitReply(adviseRequest_, generation);
    if (generation != generation_)
        return; // a handler set the link mode meanwhile; its word stands
    if (!reply || reply->first() != "ACK") {
        closeConversation();
        failLink();
    }
    mode_ = 1;
    // The current value follows the ACK at once; take it before returning.
    waitUntil([&] { return dataSeen_ != seen; }, generation);
}

void DdeClientLabel::unlink()
{
    mode_ = 0;
    if (advised_ && conversation_)
        request({"UNADVISE", advisedItem_}); // its ACK needs no waiting for
    advised_ = false;
    if (!transmit_)
        closeConversation();
}

void DdeClientLabel::openConversation(const QByteArray& application, const QByteArray& topic, int generation)
{
    announcing_ = false;
    connectTo(application);
    if (!socket_->waitForConnected(qMax(0, LinkTimeout) * 100)) {
        reportReach(problemOf(*socket_));
        closeConversation();
        failLink();
    }
    reportReach({});
    incoming_.Clear();
    peerClosed_ = false;
    requestsSent_ = repliesSeen_ = awaitedRequest_ = adviseRequest_ = 0;
    const auto reply = awaitReply(request({"INITIATE", topic}), generation);
    if (generation != generation_)
        return;
    if (!reply || reply->first() != "ACK") {
        closeConversation();
        failLink();
    }
    conversation_ = true;
    application_ = application;
    topic_ = topic;
    transmitSent_ = false;
}

void DdeClientLabel::closeConversation()
{
    if (socket_->state() != QLocalSocket::UnconnectedState) {
        const QSignalBlocker quiet(socket_);
        socket_->flush(); // a last UNADVISE still reaches the host
        socket_->abort();
    }
    incoming_.Clear();
    peerClosed_ = false;
    announcing_ = false;
    conversation_ = false;
    advised_ = false;
    mode_ = 0;
    application_.clear();
    topic_.clear();
}

quint64 DdeClientLabel::request(const Fields& fields)
{
    write(fields);
    return ++requestsSent_;
}

std::optional<DdeClientLabel::Fields> DdeClientLabel::awaitReply(quint64 request, int generation)
{
    awaitedRequest_ = request;
    awaitedReply_.reset();
    if (!waitUntil([&] { return repliesSeen_ >= request; }, generation) || !awaitedReply_)
        return std::nullopt;
    return awaitedReply_;
}

bool DdeClientLabel::waitUntil(const std::function<bool()>& done, int generation)
{
    const QDeadlineTimer deadline(qMax(0, LinkTimeout) * 100);
    for (;;) {
        if (done())
            return true;
        if (generation != generation_ || socket_->state() != QLocalSocket::ConnectedState || deadline.hasExpired())
            return false;
        // The host may be served by this very thread (tests, tools), so the
        // wait runs the event loop rather than blocking on the socket.
        QCoreApplication::processEvents();
        if (!done())
            QThread::msleep(1);
    }
}

void DdeClientLabel::write(const Fields& fields)
{
    if (socket_->state() != QLocalSocket::ConnectedState)
        return;
    socket_->write(hostlink::EncodeLine(fields));
    socket_->flush();
    // A host that takes nothing of the link would have its lines pile up
    // here without end; the conversation is begun anew instead, as when
    // the host closes it.
    const qint64 unsent = socket_->bytesToWrite();
    if (unsent > sockets::MaxUnsentBytes) {
        closeConversation();
        emit LinkFault("The host at " + socketPath_.toLocal8Bit() + " reads nothing sent to it ("
                       + QByteArray::number(unsent) + " bytes left unsent); link dropped");
    }
}

void DdeClientLabel::onReadyRead()
{
    incoming_.Append(socket_->readAll());
    scheduleDispatch();
}

void DdeClientLabel::onDisconnected()
{
    if (socket_->bytesAvailable() > 0)
        incoming_.Append(socket_->readAll());
    reportReach("closed by the host");
    peerClosed_ = true;
    scheduleDispatch();
}

// Lines are handled from the event loop, not inside the socket's signal,
// so a handler that pumps lets the next host value arrive nested.
void DdeClientLabel::scheduleDispatch()
{
    if (dispatchScheduled_)
        return;
    dispatchScheduled_ = true;
    QMetaObject::invokeMethod(this, [this] { dispatchPending(); }, Qt::QueuedConnection);
}

void DdeClientLabel::dispatchPending()
{
    dispatchScheduled_ = false;
    const QPointer<DdeClientLabel> alive(this);
    QByteArray line;
    for (;;) {
        if (incoming_.Overflowed()) {
            closeConversation();
            emit LinkFault("Host link line longer than " + QByteArray::number(hostlink::MaxLineLength) +
                           " bytes; link dropped");
            return;
        }
        if (!incoming_.TakeLine(line))
            break;
        handleLine(line);
        if (!alive)
            return;
    }
    // Every value sent before the host closed has been taken; now the link goes.
    if (peerClosed_)
        closeConversation();
}

void DdeClientLabel::handleLine(const QByteArray& line)
{
    Fields fields;
    QByteArray error;
    if (!hostlink::DecodeLine(line, fields, error)) {
        emit LinkFault("Malformed host link line skipped (" + error + "): " + line.left(200));
        return;
    }
    const QByteArray& verb = fields.first();
    if (verb == "ACK" || verb == "NACK") {
        handleReply(fields);
    } else if (verb == "DATA" && fields.size() == 3) {
        // DATA after an UNADVISE was already on its way: not ours any more.
        if (advised_ && fields.at(1) == advisedItem_) {
            ++dataSeen_;
            SetCaption(fields.at(2));
        }
    } else if (verb == "POKE" && fields.size() == 3 && fields.at(1) == hostlink::TransmitItem && transmit_) {
        transmit_->SetCaption(fields.at(2));
    } else {
        emit LinkFault("Unexpected host link line skipped: " + line.left(200));
    }
}

void DdeClientLabel::handleReply(const Fields& fields)
{
    ++repliesSeen_;
    if (repliesSeen_ == awaitedRequest_)
        awaitedReply_ = fields;
    // LinkMode reads 1 already while the first value's Change runs.
    if (repliesSeen_ == adviseRequest_ && advised_ && fields.first() == "ACK") {
        mode_ = 1;
        emit Linked(socketPath_, advisedItem_);
    }
    if (announcing_ && repliesSeen_ == announceRequest_) {
        if (fields.first() != "ACK") {
            closeConversation(); // tried again at the next tick
            return;
        }
        announcing_ = false;
        conversation_ = true;
        application_ = announcedApplication_;
        topic_ = announcedTopic_;
        transmitSent_ = false;
    }
}

// A try of its own to reach the host while there is no connection; it
// goes on in onConnected without blocking.
void DdeClientLabel::announce()
{
    // A closed connection whose last lines are still to be handled is not over yet.
    if (!transmit_ || socket_->state() != QLocalSocket::UnconnectedState || conversation_ || peerClosed_
        || LinkItem.isEmpty())
        return;
    if (!splitTopic(LinkTopic, announcedApplication_, announcedTopic_))
        return;
    announcing_ = true;
    connectTo(announcedApplication_);
}

void DdeClientLabel::onConnected()
{
    sockets::BoundSystemSend(socket_->socketDescriptor());
    if (!announcing_)
        return; // a link set-up that waits for the connection itself
    reportReach({});
    incoming_.Clear();
    peerClosed_ = false;
    requestsSent_ = repliesSeen_ = awaitedRequest_ = adviseRequest_ = 0;
    announceRequest_ = request({"INITIATE", announcedTopic_, LinkItem});
}

// Only the label's own tries: a link set-up reports its failure itself,
// and a connection that ends says so in onDisconnected.
void DdeClientLabel::onSocketError()
{
    if (announcing_)
        reportReach(problemOf(*socket_));
}

void DdeClientLabel::connectTo(const QByteArray& application)
{
    socketPath_ = DdeSocketPath(application);
    socket_->connectToServer(socketPath_);
}

void DdeClientLabel::reportReach(const QByteArray& problem) { emit HostReach(socketPath_, problem); }

void DdeClientLabel::sendTransmitValue()
{
    if (!conversation_ || !transmit_)
        return;
    // Sends the caption as it is now: a handler that changed it again before
    // this ran must not leave the host with the older text.
    const QByteArray value = transmit_->Caption();
    if (transmitSent_ && value == lastTransmit_)
        return;
    write({"SET", hostlink::TransmitItem, value});
    lastTransmit_ = value;
    transmitSent_ = true;
}
