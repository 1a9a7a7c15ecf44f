/*
 * Gathers the account name, account id, process id and executable name of the running process into
 * one Identity, all as text.
 */
#include "Identity.h"

#include <platform/Platform.h>

#include <QCoreApplication>
#include <QFile>
#include <QTextCodec>

Identity currentIdentity()
{
    Identity id;
    const std::string name = platform::userName();
    QTextCodec::ConverterState state;
    const QString asUtf8 =
        QTextCodec::codecForName("UTF-8")->toUnicode(name.data(), int(name.size()), &state);
    // Bytes that are not valid UTF-8 are read again in the locale's encoding.
    id.userName = state.invalidChars == 0 ? asUtf8 : QString::fromLocal8Bit(name.c_str());
    id.userId = QString::fromStdString(platform::accountSid());
    id.processId = QString::number(QCoreApplication::applicationPid());
    const QString exe = QFile::symLinkTarget("/proc/self/exe");
    id.processName = exe.mid(exe.lastIndexOf('/') + 1);
    return id;
}
