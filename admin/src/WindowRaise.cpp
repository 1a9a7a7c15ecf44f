/*
 * Brings the given window to the front when a local client asks for it. The constructor opens the
 * socket and connects newConnection; takeConnection gives each client its own handlers, and its
 * first complete line decides whether raiseWindow runs. Requests arrive as Qt signals, so nothing
 * happens without a running event loop.
 */
#include "WindowRaise.h"

#include "Settings.h"

#include <QLocalServer>
#include <QLocalSocket>

#include "platform/Session.h"

namespace {

// A request is one short line; anything longer is not one.
constexpr qint64 longestRequest = 64;

}  // namespace

QString raiseSocketPath()
{
    return talvexFolder() + "/" + QString::fromStdString(platform::perSessionName("TalvexControl", ".socket"));
}

RaiseListener::RaiseListener(QWidget* window, QObject* parent)
    : QObject(parent), window_(window), server_(new QLocalServer(this))
{
    const QString path = raiseSocketPath();
    QLocalServer::removeServer(path);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path))
        writeLog(logPath(), "Can't listen on \"" + path + "\": " + server_->errorString(), ERROR);
    connect(server_, &QLocalServer::newConnection, this, &RaiseListener::takeConnection);
}

bool RaiseListener::isListening() const { return server_->isListening(); }

void RaiseListener::takeConnection()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // A request may arrive in pieces: a short part without its line end matches neither
            // branch and waits for the next readyRead.
            if (socket->canReadLine()) {
                if (socket->readLine(longestRequest).trimmed() == "raise")
                    raiseWindow();
                socket->disconnectFromServer();
            } else if (socket->bytesAvailable() > longestRequest) {
                socket->abort();
            }
        });
    }
}

void RaiseListener::raiseWindow()
{
    // The QPointer turns null when the window is destroyed, so a late request does nothing.
    if (!window_)
        return;
    window_->setWindowState((window_->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window_->show();
    window_->raise();
    window_->activateWindow();
    writeLog(logPath(), "Window raised on request", INFO);
}
