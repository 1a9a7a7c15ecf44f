/*
 * Mirrors Qt's debug messages into a read-only text window. The constructor installs toConsole as
 * the message handler and keeps the former one; toConsole passes each message to that one first,
 * then to appendLine, and the destructor puts it back.
 */
#include "Console.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QPointer>
#include <QThread>

namespace {

QtMessageHandler previousHandler = nullptr;
QPointer<Console> activeConsole;

void toConsole(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (previousHandler)
        previousHandler(type, context, message);
    if (Console* console = activeConsole.data()) {
        // Messages can come from any thread, but a widget may be touched only in its own, so other
        // threads queue the call.
        const auto connection =
            QThread::currentThread() == console->thread() ? Qt::DirectConnection : Qt::QueuedConnection;
        QMetaObject::invokeMethod(console, "appendLine", connection, Q_ARG(QString, message));
    }
}

}  // namespace

Console::Console(QWidget* parent) : QPlainTextEdit(parent)
{
    setWindowFlag(Qt::Window);
    setWindowTitle(QStringLiteral("TalvexTray"));
    setReadOnly(true);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setMaximumBlockCount(10000);
    resize(720, 400);
    activeConsole = this;
    previousHandler = qInstallMessageHandler(toConsole);
}

Console::~Console()
{
    // A console that is no longer the active one leaves the handler alone.
    if (activeConsole == this) {
        qInstallMessageHandler(previousHandler);
        previousHandler = nullptr;
        activeConsole = nullptr;
    }
}

void Console::closeEvent(QCloseEvent* event)
{
    event->accept();
    emit closed();
}

void Console::appendLine(const QString& line)
{
    appendPlainText(line);
}
