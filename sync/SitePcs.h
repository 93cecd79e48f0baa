#pragma once
// The site's other PCs as the receiving server knows them: the addresses of
// every PC of \System\Tcpr.dat, enabled or not. A PC named there by host
// name is looked up without blocking (a lookup may take seconds, and the
// service's event loop must not wait for it), again at every refresh, as
// names may move to other addresses. A name that does not resolve gets one
// line in the error file until it resolves; the address it had last stays
// meanwhile, so a name server that is down shuts out no PC already known.
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>

class SitePcs : public QObject {
    Q_OBJECT
public:
    static constexpr int RefreshMs = 5 * 60'000;

    explicit SitePcs(QObject* parent = nullptr);

    // Refreshes now and every RefreshMs from then on.
    void Start();
    void Stop();
    // Reads \System\Tcpr.dat again and looks its host names up.
    void Refresh();

    QList<QHostAddress> Addresses() const;

signals:
    // The list was read again, or the answer for one of its names came.
    void updated();

private:
    void onLookedUp(const QByteArray& name, const QHostInfo& answer);

    QTimer refresh_;
    QList<QHostAddress> listed_; // the PCs named by address
    QSet<QByteArray> names_;     // the PCs named by host name
    QHash<QByteArray, QList<QHostAddress>> resolved_; // a name's addresses, as last looked up
    QSet<QByteArray> unresolvedReported_;
};
