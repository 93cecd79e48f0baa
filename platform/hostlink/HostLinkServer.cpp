/*
 * Serves the host link on a local socket named after the application, in the program folder's Temp
 * folder. Listen clears a stale socket file, listens, and narrows the file's mode to its owner.
 * accept gives each connection an id and a Client record in clients_. readFrom cuts the incoming
 * bytes into lines, and handleRequest answers INITIATE, ADVISE, UNADVISE and SET, keeping each
 * client's advised items and values. SetItem pushes DATA to the clients advised on an item, Poke
 * sends POKE, and drop removes a client at any point, even while its lines are being handled.
 */
#include "platform/hostlink/HostLinkServer.h"

#include "platform/runtime/NoFollowFiles.h"
#include "platform/runtime/RuntimeError.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <sys/stat.h>

namespace {

// The Temp folder of the program folder whatever the case of its name,
// created as "Temp" when there is none.
QString tempFolder(const QString& programFolder)
{
    const QDir dir(programFolder);
    for (const QString& entry : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // The name is compared without case, so an existing "temp" or "TEMP" is used rather than a
        // second folder.
        if (entry.compare("Temp", Qt::CaseInsensitive) == 0)
            return dir.filePath(entry);
    }
    // mkpath also makes any missing parents of the program folder.
    dir.mkpath("Temp");
    return dir.filePath("Temp");
}

} // namespace

HostLinkServer::HostLinkServer(const QByteArray& application, const QByteArray& topic, QObject* parent)
    : QObject(parent), application_(application), topic_(topic), listener_(new QLocalServer(this))
{
    listener_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(listener_, &QLocalServer::newConnection, this, &HostLinkServer::accept);
}

HostLinkServer::~HostLinkServer()
{
    blockSignals(true); // nobody is told about clients dropped by the end
    Close();
}

bool HostLinkServer::Listen(const QString& programFolder)
{
    // A second Listen first drops the former listener and all its clients.
    Close();
    path_ = tempFolder(programFolder) + '/' + QString::fromLatin1(application_) + ".dde";
    if (!clearStaleSocket())
        return false;
    if (!listener_->listen(path_)) {
        error_ = "Cannot listen on " + path_ + ": " + listener_->errorString();
        return false;
    }
    try {
        // Only the owner may then read or write the socket file.
        rt::SetFileMode(path_, S_IRUSR | S_IWUSR);
    } catch (const rt::RuntimeError& e) {
        // Something else took the socket's name meanwhile: not ours to change.
        error_ = QString::fromLocal8Bit(e.description());
        listener_->close();
        return false;
    }
    return true;
}

bool HostLinkServer::clearStaleSocket()
{
    struct stat info {};
    // lstat judges a symbolic link at the path itself, not its target; when it fails, no file is
    // there to clear.
    if (::lstat(QFile::encodeName(path_).constData(), &info) != 0)
        return true;
    if (!S_ISSOCK(info.st_mode)) {
        error_ = path_ + " exists and is not a socket";
        return false;
    }
    QLocalSocket probe;
    probe.connectToServer(path_);
    // A server that answers within 500 ms keeps its socket; one that does not is taken as stale
    // and its file is removed.
    if (probe.waitForConnected(500)) {
        error_ = "Another host link server is listening on " + path_;
        return false;
    }
    QLocalServer::removeServer(path_);
    return true;
}

void HostLinkServer::Close()
{
    listener_->close();
    // keys() is a copy, since drop erases from clients_ while this loop runs.
    for (const int id : clients_.keys())
        drop(id);
}

void HostLinkServer::accept()
{
    while (QLocalSocket* socket = listener_->nextPendingConnection()) {
        // nextId_ only grows, so an id is never given twice while the server lives.
        const int id = nextId_++;
        clients_[id].socket = socket;
        connect(socket, &QLocalSocket::readyRead, this, [this, id] { readFrom(id); });
        connect(socket, &QLocalSocket::disconnected, this, [this, id] {
            readFrom(id); // what the client sent before it went still counts
            drop(id);
        });
        emit ClientConnected(id);
        // Bytes that arrived before the signals were connected are read here, unless a
        // ClientConnected handler already dropped the client.
        if (clients_.contains(id) && socket->bytesAvailable() > 0)
            readFrom(id);
    }
}

void HostLinkServer::readFrom(int id)
{
    QByteArray line;
    for (;;) {
        // Looked up each time: a handler may have dropped the client.
        auto it = clients_.find(id);
        if (it == clients_.end())
            return;
        if (it->socket->bytesAvailable() > 0)
            it->incoming.Append(it->socket->readAll());
        if (it->incoming.Overflowed()) {
            emit ProtocolError(id, "line longer than " + QByteArray::number(hostlink::MaxLineLength) +
                                       " bytes; client dropped");
            drop(id);
            return;
        }
        // A partial line stays buffered until more bytes complete it.
        if (!it->incoming.TakeLine(line))
            return;
        handleLine(id, line);
    }
}

void HostLinkServer::handleLine(int id, const QByteArray& line)
{
    Fields fields;
    QByteArray error;
    if (!hostlink::DecodeLine(line, fields, error)) {
        emit ProtocolError(id, "malformed line (" + error + "): " + line.left(200));
        // Even a malformed line gets an answer, so replies keep matching requests one for one.
        send(id, {"NACK", "malformed line: " + error});
        return;
    }
    handleRequest(id, fields, line);
}

void HostLinkServer::handleRequest(int id, const Fields& fields, const QByteArray& line)
{
    // readFrom found the client just before, so operator[] adds no new entry here.
    Client& client = clients_[id];
    const QByteArray& verb = fields.first();
    const bool twoFields = fields.size() == 2;
    if (verb == "SET" && fields.size() == 3) {
        // SET has no answer, so a SET out of place is only reported.
        if (!client.initiated) {
            emit ProtocolError(id, "SET before INITIATE ignored");
            return;
        }
        client.items[fields.at(1)] = fields.at(2);
        emit ClientSet(id, fields.at(1), fields.at(2));
    } else if (verb == "INITIATE" && (twoFields || fields.size() == 3)) {
        if (fields.at(1) != topic_) {
            send(id, {"NACK", "unknown topic " + fields.at(1)});
            return;
        }
        // value(2) is empty for a two-field INITIATE, so only the three-field form announces an
        // item.
        const QByteArray announced = fields.value(2);
        client.initiated = true;
        client.announcedItem = announced;
        send(id, {"ACK"});
        if (!announced.isEmpty())
            emit ClientAnnounced(id, announced);
    } else if (!client.initiated && (verb == "ADVISE" || verb == "UNADVISE")) {
        send(id, {"NACK", "no conversation: INITIATE first"});
    } else if (verb == "ADVISE" && twoFields) {
        const QByteArray& item = fields.at(1);
        // A repeated ADVISE adds no duplicate but is still answered with ACK and a fresh DATA.
        if (!client.advised.contains(item))
            client.advised.append(item);
        send(id, {"ACK"});
        // The current value follows the ACK at once; an item never set sends an empty value.
        send(id, {"DATA", item, items_.value(item)});
        emit ClientAdvised(id, item);
    } else if (verb == "UNADVISE" && twoFields) {
        // UNADVISE of an item not advised is still acknowledged; only a real removal emits
        // ClientUnadvised.
        const bool was = client.advised.removeAll(fields.at(1)) > 0;
        send(id, {"ACK"});
        if (was)
            emit ClientUnadvised(id, fields.at(1));
    } else {
        emit ProtocolError(id, "unknown request: " + line.left(200));
        send(id, {"NACK", "unknown request"});
    }
}

void HostLinkServer::SetItem(const QByteArray& item, const QByteArray& value)
{
    items_[item] = value;
    for (const int id : clients_.keys()) {
        // Each id is checked again before use, since it comes from a copy of the keys.
        if (clients_.contains(id) && clients_[id].advised.contains(item))
            send(id, {"DATA", item, value});
    }
}

bool HostLinkServer::Poke(int connectionId, const QByteArray& item, const QByteArray& value)
{
    const auto it = clients_.constFind(connectionId);
    // A client must have been initiated before it may be poked.
    if (it == clients_.constEnd() || !it->initiated)
        return false;
    send(connectionId, {"POKE", item, value});
    return true;
}

QList<QByteArray> HostLinkServer::AdvisedItems(int connectionId) const
{
    // value() gives a default Client for an unknown id, so the list is then empty.
    return clients_.value(connectionId).advised;
}

QByteArray HostLinkServer::AnnouncedItem(int connectionId) const
{
    return clients_.value(connectionId).announcedItem;
}

QByteArray HostLinkServer::ClientItem(int connectionId, const QByteArray& item) const
{
    return clients_.value(connectionId).items.value(item);
}

void HostLinkServer::drop(int id)
{
    const auto it = clients_.find(id);
    if (it == clients_.end())
        return;
    QLocalSocket* socket = it->socket;
    clients_.erase(it);
    // Cutting the socket's signals before abort keeps its disconnected handler from running
    // readFrom and drop a second time; deleteLater waits because drop can run inside that socket's
    // own signal.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    emit ClientDisconnected(id);
}

void HostLinkServer::send(int id, const Fields& fields)
{
    const auto it = clients_.constFind(id);
    // Sending to an id already dropped does nothing.
    if (it == clients_.constEnd())
        return;
    it->socket->write(hostlink::EncodeLine(fields));
    it->socket->flush();
}
