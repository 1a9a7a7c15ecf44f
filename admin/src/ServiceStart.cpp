/*
 * Probes the local port with a bare TCP connection and, when nobody accepts, launches the service
 * as a detached process and runs a nested event loop until the outcome is known. A process watch,
 * a repeated probe and a time limit can each end that loop, and the first two leave their verdict
 * in shared flags. A last probe then decides the result, and the error file is read only if the
 * program has ended.
 */
#include "ServiceStart.h"

#include "Interaction.h"
#include "Requester.h"
#include "Settings.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

#include "platform/Processes.h"

namespace {

bool answers(quint16 port)
{
    // An accepted connection is enough: no byte is sent, and the socket is dropped at once. The
    // wait blocks the caller for up to one second.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    const bool connected = socket.waitForConnected(1000);
    socket.abort();
    return connected;
}

quint16 portOf(const QString& text)
{
    QString digits;
    for (const QChar c : text) {
        if (c >= '0' && c <= '9')
            digits += c;
    }
    const uint port = digits.toUInt();
    return port > 0 && port <= 65535 ? quint16(port) : 0;
}

// The first line of the error file, without its line end; empty when none.
QString firstLine(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readLine(4096)).trimmed();
}

}  // namespace

bool startServiceIfSilent(const QString& portText, QWidget* window, int waitMs, const QString& program)
{
    const quint16 port = portOf(portText);
    // Port 0 returns false without starting anything; a port that already answers returns true.
    if (port == 0 || answers(port))
        return port != 0;

    // An error file left from an earlier run is removed first, so that a line found later belongs
    // to this start.
    const QString errorFile = Requester::instance()->errorFilePath();
    if (QFile::exists(errorFile))
        QFile::remove(errorFile);
    QProcess service;
    service.setProgram(program.isEmpty() ? QCoreApplication::applicationDirPath() + "/Talvex" : program);
    service.setArguments({"start", "--errorfile=" + errorFile});
    service.setWorkingDirectory(talvexFolder());
    service.setStandardInputFile(QProcess::nullDevice());
    service.setStandardOutputFile(QProcess::nullDevice());
    service.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!service.startDetached(&pid)) {
        writeLog(logPath(), "Process Talvex start not running!", ERROR);
        return false;
    }
    writeLog(logPath(), "Talvex start: no service answered on port " + QString::number(port), INFO);

    if (window)
        window->setEnabled(false);
    // This call also runs pending events, so the window is disabled before it.
    showStatusMessage(QCoreApplication::translate("ServiceStart", "Запуск СКЗИ..."));
    QEventLoop loop;
    bool answered = false, ended = false;
    const int watch = platform::openProcessWatch(pid_t(pid));
    QSocketNotifier* end = nullptr;
    // A negative descriptor is taken as a process that has already ended; the loop is then skipped
    // and only the last probe counts.
    if (watch >= 0) {
        end = new QSocketNotifier(watch, QSocketNotifier::Read, &loop);
        QObject::connect(end, &QSocketNotifier::activated, &loop, [&] {
            ended = true;
            loop.quit();
        });
    } else {
        ended = true;  // gone already
    }
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (answers(port)) {
            answered = true;
            loop.quit();
        }
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (!ended) {
        poll.start(100);
        limit.start(waitMs);
        loop.exec();
    }
    poll.stop();
    // The notifier goes before the descriptor it listens on is closed.
    delete end;
    if (watch >= 0)
        ::close(watch);
    // It may have come up just as it was given up on.
    answered = answered || answers(port);
    if (window)
        window->setEnabled(true);
    showStatusMessage(QString());

    if (answered)
        return true;
    // Without this flag the program is still running after the time limit; it is left running and
    // only the log tells of it.
    if (ended) {
        const QString line = firstLine(errorFile);
        if (line.isEmpty()) {
            writeLog(logPath(), "Talvex start ended without serving", ERROR);
        } else {
            writeLog(logPath(), "Error occurs with the process: " + line, ERROR);
            Interaction::current().detailedBox(
                Interaction::Box::Warning, nullptr, QCoreApplication::translate("ServiceStart", "Ошибка"),
                QCoreApplication::translate("ServiceStart", "Не удалось запустить СКЗИ (программу Talvex)."),
                line);
        }
    } else {
        writeLog(logPath(), "Talvex start did not answer in time", ERROR);
    }
    return false;
}
