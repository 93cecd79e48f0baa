/*
 * Keeps the addresses of the site's PCs from the remote PC list. Refresh splits each listed line
 * into a literal address or a host name, forgets lookups of names no longer listed, emits updated,
 * then starts one asynchronous lookup per name. Each answer arrives in onLookedUp, which stores
 * the name's addresses or reports it once until it resolves, and emits updated again. Addresses
 * joins the literal addresses with the resolved ones.
 */
#include "sync/SitePcs.h"

#include "common/ErrorFile.h"
#include "sync/AnalogReplication.h"

SitePcs::SitePcs(QObject* parent) : QObject(parent)
{
    connect(&refresh_, &QTimer::timeout, this, &SitePcs::Refresh);
}

void SitePcs::Start()
{
    refresh_.start(RefreshMs);
    Refresh();
}

void SitePcs::Stop() { refresh_.stop(); }

void SitePcs::Refresh()
{
    // listed_ and names_ are rebuilt from scratch, but resolved_ is kept, so a listed name keeps
    // its last addresses while its new lookup is pending or fails.
    listed_.clear();
    names_.clear();
    for (const QByteArray& pc : ReadRemotePcs()) {
        const QHostAddress address(QString::fromLatin1(pc));
        if (address.isNull())
            names_.insert(pc);
        else
            listed_ << address;
    }
    // A PC taken off the list is a stranger from now on.
    for (auto it = resolved_.begin(); it != resolved_.end();)
        it = names_.contains(it.key()) ? std::next(it) : resolved_.erase(it);
    // A name that was taken off the list and is listed again is reported afresh.
    unresolvedReported_.intersect(names_);
    emit updated();
    for (const QByteArray& name : std::as_const(names_)) {
        QHostInfo::lookupHost(QString::fromLatin1(name), this,
                              [this, name](const QHostInfo& answer) { onLookedUp(name, answer); });
    }
}

QList<QHostAddress> SitePcs::Addresses() const
{
    QList<QHostAddress> all = listed_;
    for (const QList<QHostAddress>& addresses : resolved_)
        all += addresses;
    return all;
}

void SitePcs::onLookedUp(const QByteArray& name, const QHostInfo& answer)
{
    if (!names_.contains(name))
        return; // taken off the list since it was asked for
    if (answer.error() == QHostInfo::NoError && !answer.addresses().isEmpty()) {
        // A failed answer leaves the name's earlier addresses in resolved_.
        resolved_[name] = answer.addresses();
        unresolvedReported_.remove(name);
    } else if (!unresolvedReported_.contains(name)) {
        unresolvedReported_.insert(name);
        LogMessageToErrorFile(QByteArray(RemoteListFile) + ": the PC \"" + name + "\" does not resolve to an address ("
                              + answer.errorString().toLocal8Bit()
                              + "); until it does, the FTP server knows it only by the address it had last, if any");
    }
    emit updated();
}
