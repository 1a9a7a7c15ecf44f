// The GUI's HTTP to its service: each request on a connection of its own,
// whose first byte goes out only once the kernel has shown the far end to be
// the account's service (platform::connectionHolder). Otherwise the reply
// ends without a status, nothing sent, and tells who holds the port.
#ifndef TALVEX_ADMIN_SERVICECONNECTION_H
#define TALVEX_ADMIN_SERVICECONNECTION_H

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>

#include "platform/ServicePort.h"

class ServiceNetwork : public QNetworkAccessManager {
    Q_OBJECT
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override;
};

class ServiceReply : public QNetworkReply {
    Q_OBJECT
public:
    ServiceReply(QNetworkAccessManager::Operation operation, const QNetworkRequest& request, const QByteArray& body, QObject* parent);

    // Who held the port when the far end was not the service (kind none
    // otherwise).
    const platform::PortHolder& portHolder() const { return holder_; }

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;

private:
    void onConnected();
    void onReadyRead();
    void onClosed();
    void fail(NetworkError code, const QString& text);
    // Reads the status line and the header once they are in; true then.
    bool readHead();
    // True when the whole body is in (by its length, its chunks or the close).
    bool readBody(bool closed);
    void finish();

    QTcpSocket socket_;
    QByteArray verb_;
    QByteArray request_;
    QByteArray received_;
    QByteArray content_;
    qint64 offset_ = 0;
    bool head_ = false;
    bool chunked_ = false;
    qint64 length_ = -1;
    int bodyStart_ = 0;
    bool done_ = false;
    platform::PortHolder holder_;
};

#endif
