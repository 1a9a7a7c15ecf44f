#include "Vocabulary.h"

#include <asn/AsnTime.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>

namespace {

QHash<QString, QString> makeFieldLabels()
{
    static const char* const rows[][2] = {
        {"current", QT_TRANSLATE_NOOP("QObject", "Личное")},
        {"TrustedCA", QT_TRANSLATE_NOOP("QObject", "Доверенные корневые центры сертификации")},
        {"usi", QT_TRANSLATE_NOOP("QObject", "Идентификатор")},
        {"subjectName", QT_TRANSLATE_NOOP("QObject", "Имя субъекта")},
        {"signerSubjectName", QT_TRANSLATE_NOOP("QObject", "Имя подписанта")},
        {"keyUsage", QT_TRANSLATE_NOOP("QObject", "Область применения")},
        {"extKeyUsage", QT_TRANSLATE_NOOP("QObject", "Расширенная область применения")},
        {"addDateTime", QT_TRANSLATE_NOOP("QObject", "Дата и время создания")},
        {"name", QT_TRANSLATE_NOOP("QObject", "Имя")},
        {"algorithm", QT_TRANSLATE_NOOP("QObject", "Алгоритм")},
        {"creationDateTime", QT_TRANSLATE_NOOP("QObject", "Дата и время создания")},
        {"params", QT_TRANSLATE_NOOP("QObject", "Параметры")},
        {"notAfter", QT_TRANSLATE_NOOP("QObject", "Действителен до")},
        {"publicKey", QT_TRANSLATE_NOOP("QObject", "Открытый ключ")},
        {"key", QT_TRANSLATE_NOOP("QObject", "Идентификатор ключа")},
        {"version", QT_TRANSLATE_NOOP("QObject", "Версия")},
        {"apiVersion", QT_TRANSLATE_NOOP("QObject", "Версия API")},
        {"fullVersion", QT_TRANSLATE_NOOP("QObject", "Версия сборки")},
        {"certStorage", QT_TRANSLATE_NOOP("QObject", "Хранилище сертификатов")},
        {"keyStorage", QT_TRANSLATE_NOOP("QObject", "Хранилище ключей")},
        {"rng", QT_TRANSLATE_NOOP("QObject", "ПДСЧ")},
        {"core", QT_TRANSLATE_NOOP("QObject", "Базовые операции")},
        {"gost34122015-magma", QT_TRANSLATE_NOOP("QObject", "ГОСТ Р 34.12-2015 (Магма)")},
        {"gostr34102012-gostr34112012-256",
         QT_TRANSLATE_NOOP("QObject", "ГОСТ Р 34.10-2012 с ГОСТ Р 34.11-2012 (256)")},
    };
    QHash<QString, QString> labels;
    for (const auto& row : rows)
        labels.insert(QString::fromLatin1(row[0]), QString::fromUtf8(row[1]));
    return labels;
}

QString translated(const QString& label)
{
    return QCoreApplication::translate("QObject", label.toUtf8().constData());
}

}  // namespace

const QHash<QString, QString> fieldLabels = makeFieldLabels();

QString fieldLabel(const QString& key)
{
    const auto it = fieldLabels.constFind(key);
    return it == fieldLabels.constEnd() ? QString() : translated(it.value());
}

QString fieldKeyByLabel(const QString& label)
{
    for (auto it = fieldLabels.constBegin(); it != fieldLabels.constEnd(); ++it) {
        if (translated(it.value()) == label)
            return it.key();
    }
    return QString();
}

QString oidName(const QString& oid) { return oidNames().value(oid); }

QString extractCN(const QString& name)
{
    for (const QString& part : name.split(';')) {
        if (part.contains("CN="))
            return part.split('=').value(1);
    }
    return name;
}

QString toJsonArray(const QString& list)
{
    if (list.isEmpty())
        return "[]";
    QStringList quoted;
    for (const QString& part : list.split(','))
        quoted << '"' + part + '"';
    return '[' + quoted.join(',') + ']';
}

QString formatDateTime(const QString& text)
{
    if (text.isEmpty())
        return text;
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid()) {
        // A UTCTime text: the PKI objects' reader (50-99 are 19xx), shown
        // in local time.
        if (text.size() != 13)
            return text;
        try {
            const qint64 seconds = x509cert::asn1_time_seconds(text.toStdString());
            return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)
                .toLocalTime()
                .toString("dd.MM.yyyy hh:mm:ss");
        } catch (const std::exception&) {
            return text;
        }
    }
    time = time.addSecs(time.offsetFromUtc());
    return time.toString("dd.MM.yyyy hh:mm:ss");
}
