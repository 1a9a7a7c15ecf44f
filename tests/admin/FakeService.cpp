/*
 * Answers HTTP requests on a loopback port with canned replies, while the test thread scripts them
 * and reads back what came in. The server and its sockets live in one extra thread, where a worker
 * per connection gathers the request, records it, takes the next reply and closes. Both threads
 * touch the reply table and the list of seen requests, so one mutex guards them.
 */
#include "FakeService.h"

#include <QDir>
#include <QEventLoop>
#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/stat.h>

#include <memory>

#include "platform/Processes.h"

namespace {

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

}  // namespace

// One connection: reads one request, answers it and closes.
class FakeServiceWorker : public QObject {
public:
    FakeServiceWorker(FakeService* service, QTcpSocket* socket) : service(service), socket(socket)
    {
        connect(socket, &QTcpSocket::readyRead, this, [this] { read(); });
        connect(socket, &QTcpSocket::disconnected, this, [this] {
            this->socket->deleteLater();
            deleteLater();
        });
    }

private:
    void read()
    {
        buffer += socket->readAll();
        const int end = buffer.indexOf("\r\n\r\n");
        // Data may arrive in pieces: nothing is parsed before the blank line is there, and bytes
        // that follow an answered request are ignored.
        if (end < 0 || answered)
            return;
        Recorded request;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = QString::fromLatin1(first.value(0));
        request.path = QString::fromLatin1(first.value(1));
        int length = 0;
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = lines[i].left(colon).trimmed().toLower();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            request.headers.insert(name, value);
            if (name == "content-length")
                length = value.toInt();
        }
        // With the blank line at index 60 and a Content-Length of 10, the request is complete at
        // 74 bytes; until then each readyRead parses the headers anew. Without that header the
        // length stays 0.
        if (buffer.size() < end + 4 + length)
            return;
        request.body = buffer.mid(end + 4, length);
        answered = true;
        // Recorded before the reply goes out, so a client that has its answer finds its request in
        // requests().
        service->record(request);
        const Canned canned = service->next(request.method, request.path);
        // Holds its own copy of the reply, since a delayed send runs after read() has returned.
        const auto send = [this, canned] {
            QByteArray out = "HTTP/1.1 " + QByteArray::number(canned.status) + " " +
                             reason(canned.status) + "\r\n";
            out += "Content-Length: " + QByteArray::number(canned.body.size()) + "\r\n";
            if (!canned.body.isEmpty())
                out += "Content-Type: text/json\r\n";
            out += "Connection: close\r\n\r\n" + canned.body;
            socket->write(out);
            socket->disconnectFromHost();
        };
        // The timer is bound to the worker, so its deletion after an early disconnect cancels the
        // send.
        if (canned.delayMs > 0)
            QTimer::singleShot(canned.delayMs, this, send);
        else
            send();
    }

    FakeService* service;
    QTcpSocket* socket;
    QByteArray buffer;
    bool answered = false;
};

namespace {

bool serving = false;

}  // namespace

void holdFakeServiceLock()
{
    if (!serving)
        return;
    const std::string folder = QDir::homePath().toStdString() + "/.Talvex";
    ::mkdir(folder.c_str(), 0700);
    platform::holdServiceLock(folder);
}

FakeService::FakeService()
{
    // The GUI talks only to the holder of the account's service lock: this
    // process, which serves the port.
    serving = true;
    holdFakeServiceLock();
    // The thread must be running before the blocking call below, which would otherwise wait
    // forever.
    thread_.start();
    server_ = new QTcpServer;
    server_->moveToThread(&thread_);
    QMetaObject::invokeMethod(
        server_,
        [this] {
            // Port 0 lets the system pick a free port; port_ is set before the constructor
            // returns, because the call blocks.
            server_->listen(QHostAddress::LocalHost, 0);
            port_ = server_->serverPort();
            QObject::connect(server_, &QTcpServer::newConnection, server_, [this] {
                while (QTcpSocket* socket = server_->nextPendingConnection())
                    new FakeServiceWorker(this, socket);
            });
        },
        Qt::BlockingQueuedConnection);
}

FakeService::~FakeService()
{
    // The server is deleted in its own thread while the event loop there still runs, so this comes
    // before quit().
    QMetaObject::invokeMethod(server_, [this] { delete server_; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

void FakeService::reply(const QString& method, const QString& path, const Canned& canned)
{
    replies(method, path, {canned});
}

void FakeService::replies(const QString& method, const QString& path, const QList<Canned>& canned)
{
    std::lock_guard<std::mutex> lock(mutex_);
    table_[method + " " + path] = canned;
}

void FakeService::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    table_.clear();
}

Canned FakeService::next(const QString& method, const QString& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = table_.find(method + " " + path);
    if (it == table_.end() || it->isEmpty())
        return Canned{404, {}, 0};
    // The last reply stays in the list: with A and B scripted, the first request takes A, and the
    // second and later ones get B.
    if (it->size() == 1)
        return it->first();
    return it->takeFirst();
}

void FakeService::record(const Recorded& request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back(request);
}

std::vector<Recorded> FakeService::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

std::vector<Recorded> FakeService::work() const
{
    // No lock here: requests() takes the mutex itself and returns a copy, and std::mutex is not
    // recursive.
    std::vector<Recorded> out;
    for (const Recorded& r : requests()) {
        if (r.path != "/api/authenticate/user")
            out.push_back(r);
    }
    return out;
}

void FakeService::forget()
{
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.clear();
}
