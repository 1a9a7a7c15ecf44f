/*
 * Sorts the lines a service writes and turns them into short texts for the user. One pattern
 * splits a log line into level and message, and the error check, the error sentence and the
 * self-made ends all build on it. The notices join a translated sentence about the end with a
 * second one about its cause or what follows, then break the result into lines for the balloon.
 * Nothing is kept between calls except the compiled pattern.
 */
#include "ServiceErrors.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

#include <string.h>

namespace tray {

namespace {

// "2026-12-16 10:00:00,123 ERROR message": the format of the service's log.
const QRegularExpression& logLine()
{
    // Compiled once and shared. Group 1 is the level, group 2 the message; the fraction of a
    // second may be missing, so "2026-12-16 10:00:00 ERROR x" matches too.
    static const QRegularExpression pattern(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}(?:,\\d+)? ([A-Z]+) (.*)$"));
    return pattern;
}

QString text(const char* source)
{
    return QCoreApplication::translate("TrayGUI", source);
}

}  // namespace

bool isServiceError(const QString& line, bool errorOutput)
{
    const QRegularExpressionMatch match = logLine().match(line);
    if (!match.hasMatch())
        return errorOutput && !line.trimmed().isEmpty();
    const QString level = match.captured(1);
    if (level != QLatin1String("ERROR") && level != QLatin1String("FATAL"))
        return false;
    // A failed request is told to its client; the service goes on.
    return !match.captured(2).startsWith(QLatin1String("Request handler of "));
}

QString errorSentence(const QString& line)
{
    const QRegularExpressionMatch match = logLine().match(line);
    const QString message = match.hasMatch() ? match.captured(2) : line;
    struct Rule {
        const char* pattern;
        const char* sentence;
    };
    // The order matters, as the first matching rule wins: "bind: Permission denied" is told as a
    // port problem, not as a failed write. The word bounds keep "report" or "support" from
    // counting as "port". The sentences are only marked for translation here and looked up when
    // returned.
    static const Rule rules[] = {
        {"integrity", QT_TRANSLATE_NOOP("TrayGUI", "Нарушена целостность файлов службы.")},
        {"self-?test|1135", QT_TRANSLATE_NOOP("TrayGUI", "Самотестирование не пройдено.")},
        {"address already in use|\\bbind\\b|\\bport\\b",
         QT_TRANSLATE_NOOP("TrayGUI", "Порт службы занят другой программой или недоступен.")},
        {"can ?not write|can't write|permission denied|read-only file system|no space left",
         QT_TRANSLATE_NOOP("TrayGUI", "Служба не смогла записать свои файлы в папку ~/.Talvex.")},
        {"display|\\bX11\\b|window",
         QT_TRANSLATE_NOOP("TrayGUI", "Служба не смогла открыть своё окно на рабочем столе.")},
    };
    for (const Rule& rule : rules) {
        const QRegularExpression pattern(QString::fromLatin1(rule.pattern),
                                         QRegularExpression::CaseInsensitiveOption);
        if (pattern.match(message).hasMatch())
            return text(rule.sentence);
    }
    return text(QT_TRANSLATE_NOOP("TrayGUI", "Служба сообщила об ошибке. Подробности в журнале (меню «Открыть LOG»)."));
}

QString endNotice(bool bySignal, int code, const QString& errorLine, qint64 errorAgeMs)
{
    QString text;
    if (bySignal) {
        // The abbreviation comes without its prefix: signal 11 gives "SEGV" and so "11 (SIGSEGV)".
        // A number without a name yields null and is shown alone.
        const char* name = ::sigabbrev_np(code);
        const QString how = name ? QStringLiteral("%1 (SIG%2)").arg(code).arg(QString::fromLatin1(name))
                                 : QString::number(code);
        text = QCoreApplication::translate("TrayGUI", "Служба Талвекс завершена сигналом %1.").arg(how);
    } else {
        text = QCoreApplication::translate("TrayGUI", "Служба Талвекс завершилась с кодом %1.").arg(code);
    }
    // The caller passes -1 when it has seen no error. The limit is inclusive: an error 5000 ms
    // before the end is still told, one at 5001 ms is not.
    if (!errorLine.isEmpty() && errorAgeMs >= 0 && errorAgeMs <= recentErrorMs)
        text += QLatin1Char('\n') + errorSentence(errorLine);
    return wrapped(text);
}

SelfEnd selfEnd(const QString& line)
{
    const QRegularExpressionMatch match = logLine().match(line);
    if (!match.hasMatch() || match.captured(1) != QLatin1String("WARNING"))
        return SelfEnd::None;
    const QString message = match.captured(2);
    // Compared whole, not by a part, so the same words inside a longer message do not count as a
    // self-made end.
    if (message == QLatin1String("Session timeout, stopping"))
        return SelfEnd::SessionTimeout;
    if (message == QLatin1String("Time moved backwards, stopping") ||
        message == QLatin1String("Session start in future, stopping"))
        return SelfEnd::ClockBack;
    return SelfEnd::None;
}

SelfEnd lastSelfEnd(const QString& text)
{
    SelfEnd last = SelfEnd::None;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = logLine().match(line.trimmed());
        // Each later line with "stopping" replaces the result, even by None: a session timeout
        // followed by another kind of stop gives None, so an old end in the log is not taken for
        // the latest one.
        if (match.hasMatch() && match.captured(2).contains(QLatin1String("stopping")))
            last = selfEnd(line.trimmed());
    }
    return last;
}

QString selfEndNotice(SelfEnd why, bool restarted)
{
    // Every value but SessionTimeout gets the clock sentence, so callers must rule out None first.
    QString notice = why == SelfEnd::SessionTimeout
                       ? text(QT_TRANSLATE_NOOP("TrayGUI", "Служба Талвекс остановилась сама: истекли 24 часа её работы."))
                       : text(QT_TRANSLATE_NOOP("TrayGUI", "Служба Талвекс остановилась сама: часы компьютера переведены назад."));
    notice += QLatin1Char('\n');
    notice += restarted ? text(QT_TRANSLATE_NOOP("TrayGUI", "Служба запущена снова; программам нужно войти заново."))
                      : text(QT_TRANSLATE_NOOP("TrayGUI", "Она останавливалась так слишком часто и больше не "
                                                          "запускается сама: запустите её из меню."));
    return wrapped(notice);
}

QString wrapped(const QString& text, int width)
{
    // Each paragraph is filled word by word, and runs of blanks shrink to one. With width 5, "ab
    // cdefghijk" becomes "ab", "cdefg" and "hijk". The width must be at least 1, or cutting a long
    // word would never shorten it.
    QStringList out;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QString line;
        for (QString word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            while (word.size() > width) {
                if (!line.isEmpty()) {
                    out << line;
                    line.clear();
                }
                out << word.left(width);
                word = word.mid(width);
            }
            if (line.isEmpty())
                line = word;
            else if (line.size() + 1 + word.size() <= width)
                line += QLatin1Char(' ') + word;
            else {
                out << line;
                line = word;
            }
        }
        // Also reached with an empty line, which keeps blank paragraphs in the text.
        out << line;
    }
    return out.join(QLatin1Char('\n'));
}

}  // namespace tray
