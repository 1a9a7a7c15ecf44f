/*
 * Carries Qt network requests to the service, each over a TCP connection of its own, and checks
 * who holds the other end before sending a byte. The request text is composed in full when the
 * reply is constructed and written once that check has passed. Incoming bytes gather in one
 * buffer, which is examined on each arrival until the head and then the body are complete. A reply
 * ends once, in finish() or fail(): the first of them sets done_, silences and aborts the socket
 * and emits finished().
 */
#include "ServiceConnection.h"

#include <QDir>
#include <QHostAddress>
#include <QTimer>

#include <cstring>
#include <exception>

// The body is read in full here, so the reply does not need the caller's device afterwards.
QNetworkReply* ServiceNetwork::createRequest(Operation operation, const QNetworkRequest& request,
                                             QIODevice* outgoingData)
{
    const QByteArray body = outgoingData ? outgoingData->readAll() : QByteArray();
    return new ServiceReply(operation, request, body, this);
}

namespace {

QByteArray verbOf(QNetworkAccessManager::Operation operation, const QNetworkRequest& request)
{
    switch (operation) {
    case QNetworkAccessManager::HeadOperation: return "HEAD";
    case QNetworkAccessManager::GetOperation: return "GET";
    case QNetworkAccessManager::PutOperation: return "PUT";
    case QNetworkAccessManager::PostOperation: return "POST";
    case QNetworkAccessManager::DeleteOperation: return "DELETE";
    // Any other operation carries its verb in the request's attribute, as Qt does for custom
    // requests.
    default: return request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    }
}

// What a reply of that status is to Qt's own replies.
QNetworkReply::NetworkError errorOf(int status)
{
    // Everything below 400 counts as success, a redirect such as 302 included.
    if (status < 400)
        return QNetworkReply::NoError;
    switch (status) {
    case 401: return QNetworkReply::AuthenticationRequiredError;
    case 403: return QNetworkReply::ContentAccessDenied;
    case 404: return QNetworkReply::ContentNotFoundError;
    case 409: return QNetworkReply::ContentConflictError;
    default: return status >= 500 ? QNetworkReply::InternalServerError : QNetworkReply::UnknownContentError;
    }
}

// Whether a header line names `name` (without regard to case) and its value.
bool headerValue(const QByteArray& line, const QByteArray& name, QByteArray* value)
{
    // Only the line's name is put in lower case, so `name` must be passed in lower case to match.
    const int colon = line.indexOf(':');
    if (colon < 0 || line.left(colon).trimmed().toLower() != name)
        return false;
    *value = line.mid(colon + 1).trimmed();
    return true;
}

}  // namespace

ServiceReply::ServiceReply(QNetworkAccessManager::Operation operation, const QNetworkRequest& request, const QByteArray& body,
                           QObject* parent)
    : QNetworkReply(parent), verb_(verbOf(operation, request))
{
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
    // A QIODevice has to be open before its data can be read.
    QIODevice::open(QIODevice::ReadOnly);
    const QUrl url = request.url();
    QByteArray text = verb_ + " " + url.path(QUrl::FullyEncoded).toLatin1();
    if (url.hasQuery())
        text += "?" + url.query(QUrl::FullyEncoded).toLatin1();
    // As the service is asked to close the connection after its reply, the close can mark the end
    // of a body that states no length.
    text += " HTTP/1.1\r\nHost: " + url.host().toLatin1() + ":" + QByteArray::number(url.port(80)) +
            "\r\nConnection: close\r\n";
    for (const QByteArray& name : request.rawHeaderList())
        text += name + ": " + request.rawHeader(name) + "\r\n";
    // A POST or PUT without a body still states a length of 0, so the receiver does not have to
    // guess whether one follows.
    if (!body.isEmpty() || operation == QNetworkAccessManager::PostOperation || operation == QNetworkAccessManager::PutOperation)
        text += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    request_ = text + "\r\n" + body;

    connect(&socket_, &QTcpSocket::connected, this, &ServiceReply::onConnected);
    connect(&socket_, &QTcpSocket::readyRead, this, &ServiceReply::onReadyRead);
    connect(&socket_, &QTcpSocket::disconnected, this, &ServiceReply::onClosed);
    // A close by the other end is also reported as an error. Once the head is there it may be the
    // regular end of the body, so onClosed() decides.
    connect(&socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError && head_)
            return onClosed();
        fail(error == QAbstractSocket::ConnectionRefusedError ? ConnectionRefusedError : UnknownNetworkError,
             socket_.errorString());
    });
    // QHostAddress takes a numeric address, so no host name is looked up.
    socket_.connectToHost(QHostAddress(url.host()), static_cast<quint16>(url.port(80)));
}

// Sends the request only if the other end is found to be the service. holder_ keeps its value only
// when somebody else was found there; in the other cases it is reset.
void ServiceReply::onConnected()
{
    // Who is at the other end, before the first byte.
    try {
        // The question is asked about this connected socket, so the answer concerns the very
        // connection that will carry the request.
        holder_ = platform::connectionHolder(static_cast<int>(socket_.socketDescriptor()),
                                             (QDir::homePath() + "/.Talvex").toStdString());
    } catch (const std::exception& error) {
        holder_ = platform::PortHolder();
        return fail(UnknownNetworkError, QString::fromStdString(error.what()));
    }
    if (holder_.kind != platform::PortHolder::Kind::service) {
        // The description is made before holder_ may be reset below.
        const QString text = QString::fromStdString(platform::describe(holder_));
        if (holder_.kind == platform::PortHolder::Kind::none)
            holder_ = platform::PortHolder();
        return fail(ConnectionRefusedError, text.isEmpty() ? QStringLiteral("no service at the port") : text);
    }
    holder_ = platform::PortHolder();
    socket_.write(request_);
    // The text can hold a password from the body and is not needed again.
    request_.fill('\0');
    request_.clear();
}

void ServiceReply::onReadyRead()
{
    // readHead() and readBody() return false both for "not complete yet" and after they have
    // called fail(), so finish() runs only for a whole reply.
    received_ += socket_.readAll();
    if (readHead() && readBody(false))
        finish();
}

void ServiceReply::onClosed()
{
    if (done_)
        return;
    // Bytes may still wait in the socket; they are taken before deciding whether the reply was
    // complete.
    received_ += socket_.readAll();
    if (readHead() && readBody(true))
        return finish();
    fail(RemoteHostClosedError, QStringLiteral("the service closed the connection before its reply ended"));
}

// Parses the status line and the headers once, when the blank line after them has arrived; later
// calls return at once.
bool ServiceReply::readHead()
{
    if (head_)
        return true;
    const int end = received_.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    const QList<QByteArray> lines = received_.left(end).split('\n');
    const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
    bool number = false;
    const int code = status.value(1).toInt(&number);
    if (!status.value(0).startsWith("HTTP/1.") || !number) {
        fail(ProtocolFailure, QStringLiteral("not an HTTP reply"));
        return false;
    }
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, code);
    // The 2 stands for the blanks around the code: in "HTTP/1.1 404 Not Found", 8 + 3 + 2 = 13 is
    // where "Not Found" begins.
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute,
                 lines.value(0).trimmed().mid(status.value(0).size() + status.value(1).size() + 2));
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        QByteArray value;
        if (headerValue(line, "content-length", &value))
            length_ = value.toLongLong();
        else if (headerValue(line, "transfer-encoding", &value))
            chunked_ = value.toLower().contains("chunked");
        const int colon = line.indexOf(':');
        if (colon > 0)
            setRawHeader(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    head_ = true;
    // Skips the four bytes of the two line ends that close the head.
    bodyStart_ = end + 4;
    return true;
}

// Tells whether the body is complete and, if so, leaves it in content_. Chunked encoding takes
// precedence over a stated length; with neither, only the close of the connection ends the body.
bool ServiceReply::readBody(bool closed)
{
    const QByteArray body = received_.mid(bodyStart_);
    if (verb_ == "HEAD" || (!chunked_ && length_ == 0)) {
        content_.clear();
        return true;
    }
    if (!chunked_ && length_ > 0) {
        if (body.size() < length_)
            return false;
        content_ = body.left(static_cast<int>(length_));
        return true;
    }
    if (!chunked_) {
        content_ = body;
        return closed;
    }
    // Chunks: a size in hexadecimal, its bytes, up to the chunk of size 0.
    QByteArray decoded;
    // Decoding starts from the first chunk on each call, so a chunk that is still incomplete
    // leaves no half-done state behind.
    int at = 0;
    for (;;) {
        const int line = body.indexOf("\r\n", at);
        if (line < 0)
            return false;
        bool number = false;
        // Anything after a semicolon is an extension and is ignored: "1a;x=y" is a size of 26.
        const qint64 size = body.mid(at, line - at).split(';').value(0).trimmed().toLongLong(&number, 16);
        if (!number || size < 0) {
            fail(ProtocolFailure, QStringLiteral("a chunk of the reply has no size"));
            return false;
        }
        if (size == 0) {
            content_ = decoded;
            return true;
        }
        // The chunk's bytes and the line end after them must both be there. For "5\r\nhello\r\n",
        // line is 1, so 1 + 2 + 5 + 2 = 10 bytes are needed and the next chunk starts at 10.
        if (body.size() < line + 2 + size + 2)
            return false;
        decoded += body.mid(line + 2, static_cast<int>(size));
        at = line + 2 + static_cast<int>(size) + 2;
    }
}

void ServiceReply::finish()
{
    if (done_)
        return;
    done_ = true;
    // The signals are cut before abort(), which could otherwise lead back into onClosed().
    socket_.disconnect(this);
    socket_.abort();
    const int status = attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A status of 400 or more sets an error but keeps the body, so the caller can still read what
    // the service said.
    if (errorOf(status) != NoError)
        setError(errorOf(status), attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    setFinished(true);
    emit readyRead();
    emit finished();
}

// Ends the reply without a result. The status and the content are dropped, so a reply broken off
// halfway does not look like an answer from the service.
void ServiceReply::fail(NetworkError code, const QString& text)
{
    if (done_)
        return;
    done_ = true;
    socket_.disconnect(this);
    socket_.abort();
    request_.fill('\0');
    request_.clear();
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, QVariant());
    content_.clear();
    setError(code, text);
    setFinished(true);
    emit errorOccurred(code);
    emit finished();
}

// Has no effect on a reply that has already ended, since fail() returns when done_ is set.
void ServiceReply::abort()
{
    fail(OperationCanceledError, QStringLiteral("cancelled"));
}

qint64 ServiceReply::bytesAvailable() const
{
    // The base class counts what QIODevice has already buffered; the rest is the content not yet
    // handed out.
    return QNetworkReply::bytesAvailable() + content_.size() - offset_;
}

qint64 ServiceReply::readData(char* data, qint64 maxSize)
{
    const qint64 count = std::min<qint64>(maxSize, content_.size() - offset_);
    // -1 says that no more data will come, 0 that the reply is still under way.
    if (count <= 0)
        return done_ ? -1 : 0;
    std::memcpy(data, content_.constData() + offset_, static_cast<size_t>(count));
    offset_ += count;
    return count;
}
