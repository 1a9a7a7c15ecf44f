// A scripted HTTP service on 127.0.0.1 in a thread of its own: it records
// every request and answers from a table of replies by method and path.
#ifndef TALVEX_TESTS_ADMIN_FAKESERVICE_H
#define TALVEX_TESTS_ADMIN_FAKESERVICE_H

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QThread>

#include <mutex>
#include <vector>

class QTcpServer;

struct Recorded {
    QString method;
    QString path;
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
};

struct Canned {
    int status = 200;
    QByteArray body;
    int delayMs = 0;
};

class FakeService {
public:
    FakeService();
    ~FakeService();

    quint16 port() const { return port_; }

    // Replies to "METHOD path" in turn; the last one repeats. Unlisted
    // requests get 404 without body.
    void reply(const QString& method, const QString& path, const Canned& canned);
    void replies(const QString& method, const QString& path, const QList<Canned>& canned);
    void clear();

    std::vector<Recorded> requests() const;
    // Requests other than the log-in.
    std::vector<Recorded> work() const;
    void forget();

private:
    friend class FakeServiceWorker;
    Canned next(const QString& method, const QString& path);
    void record(const Recorded& request);

    mutable std::mutex mutex_;
    QMap<QString, QList<Canned>> table_;
    std::vector<Recorded> seen_;
    QThread thread_;
    QTcpServer* server_ = nullptr;
    quint16 port_ = 0;
};

// The GUI talks only to the holder of the account's service lock: once a
// scripted service is made, this process holds the lock in ~/.Talvex (again
// after the folder was made anew); nothing before.
void holdFakeServiceLock();

// The one scripted service of a test program, started on first use.
inline FakeService& service()
{
    static FakeService* fake = new FakeService;
    return *fake;
}

inline Canned json(const QByteArray& body, int status = 200, int delayMs = 0)
{
    return Canned{status, body, delayMs};
}

#endif
