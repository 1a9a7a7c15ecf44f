/*
 * Turns the keys, OIDs, names and times the service sends into text for the screen. The tables
 * pair each key with an untranslated label; QT_TRANSLATE_NOOP only marks the label, and the
 * translation is looked up at each call under the "QObject" context, so results follow the
 * language in force. Field labels sit in one shared hash that also serves the way back from label
 * to key, while the usage and reason names go through displayName. A failed lookup of a field or a
 * plain OID gives an empty string; the display names fall back to the word they were given.
 */
#include "Vocabulary.h"

#include <asn/AsnTime.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>

namespace {

QHash<QString, QString> makeFieldLabels()
{
    // The left column must match the incoming key exactly, case included, because fieldLabel looks
    // it up in a hash without normalising it.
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
    // The labels are Cyrillic and must be read as UTF-8; the keys are plain ASCII.
    for (const auto& row : rows)
        labels.insert(QString::fromLatin1(row[0]), QString::fromUtf8(row[1]));
    return labels;
}

// The context must stay the one used in the QT_TRANSLATE_NOOP rows. Without a matching translation
// Qt returns the source text, so the Russian label is shown.
QString translated(const QString& label)
{
    return QCoreApplication::translate("QObject", label.toUtf8().constData());
}

}  // namespace

// Filled during static initialisation, before main can install a translator, which is why it holds
// untranslated labels. Static objects of other source files must not count on it being filled yet.
const QHash<QString, QString> fieldLabels = makeFieldLabels();

QString fieldLabel(const QString& key)
{
    // An unknown key gives an empty string, not the key, so a caller can tell that there is no
    // label.
    const auto it = fieldLabels.constFind(key);
    return it == fieldLabels.constEnd() ? QString() : translated(it.value());
}

// Compares translated labels, so the label must be in the language now in force. QHash has no
// fixed order: where two keys share a label, as addDateTime and creationDateTime do, either may
// come back.
QString fieldKeyByLabel(const QString& label)
{
    for (auto it = fieldLabels.constBegin(); it != fieldLabels.constEnd(); ++it) {
        if (translated(it.value()) == label)
            return it.key();
    }
    return QString();
}

QString oidName(const QString& oid) { return oidNames().value(oid); }

namespace {

// The row of word in a table of (word, untranslated name), compared without
// case and "_"; the word itself when no row has it.
template <size_t N>
QString displayName(const char* const (&rows)[N][2], const QString& word)
{
    // Takes its argument by value because remove() changes the string in place. "KEY_AGREEMENT"
    // and "keyAgreement" both become "keyagreement".
    const auto key = [](QString w) { return w.remove('_').toLower(); };
    const QString wanted = key(word);
    for (const auto& row : rows) {
        if (key(QString::fromLatin1(row[0])) == wanted)
            return QCoreApplication::translate("QObject", row[1]);
    }
    return word;
}

}  // namespace

QString keyUsageName(const QString& usage)
{
    // X.509 has two names for one usage bit, contentCommitment and nonRepudiation, so both rows
    // carry the same label.
    static const char* const rows[][2] = {
        {"digitalSignature", QT_TRANSLATE_NOOP("QObject", "Цифровая подпись")},
        {"contentCommitment", QT_TRANSLATE_NOOP("QObject", "Неотрекаемость")},
        {"nonRepudiation", QT_TRANSLATE_NOOP("QObject", "Неотрекаемость")},
        {"keyEncipherment", QT_TRANSLATE_NOOP("QObject", "Шифрование ключей")},
        {"dataEncipherment", QT_TRANSLATE_NOOP("QObject", "Шифрование данных")},
        {"keyAgreement", QT_TRANSLATE_NOOP("QObject", "Согласование ключей")},
        {"keyCertSign", QT_TRANSLATE_NOOP("QObject", "Подписание сертификатов")},
        {"crlSign", QT_TRANSLATE_NOOP("QObject", "Подписание списков отзыва")},
        {"encipherOnly", QT_TRANSLATE_NOOP("QObject", "Только шифрование")},
        {"decipherOnly", QT_TRANSLATE_NOOP("QObject", "Только расшифрование")},
        {"noConstraints", QT_TRANSLATE_NOOP("QObject", "Без ограничений")},
    };
    return displayName(rows, usage);
}

QString extKeyUsageName(const QString& oid)
{
    static const char* const rows[][2] = {
        {"1.3.6.1.5.5.7.3.1", QT_TRANSLATE_NOOP("QObject", "Проверка подлинности сервера")},
        {"1.3.6.1.5.5.7.3.2", QT_TRANSLATE_NOOP("QObject", "Проверка подлинности клиента")},
        {"1.3.6.1.5.5.7.3.3", QT_TRANSLATE_NOOP("QObject", "Подписание кода")},
        {"1.3.6.1.5.5.7.3.4", QT_TRANSLATE_NOOP("QObject", "Защищённая электронная почта")},
        {"1.3.6.1.5.5.7.3.5", QT_TRANSLATE_NOOP("QObject", "Конечная система IPsec")},
        {"1.3.6.1.5.5.7.3.6", QT_TRANSLATE_NOOP("QObject", "Туннель IPsec")},
        {"1.3.6.1.5.5.7.3.7", QT_TRANSLATE_NOOP("QObject", "Пользователь IPsec")},
        {"1.3.6.1.5.5.7.3.8", QT_TRANSLATE_NOOP("QObject", "Штамп времени")},
        {"1.3.6.1.5.5.7.3.9", QT_TRANSLATE_NOOP("QObject", "Подписание ответов OCSP")},
    };
    // displayName returns its argument when no row matches, so an unchanged OID means "not found"
    // and the general OID table is asked next. The rows here therefore win over that table.
    const QString name = displayName(rows, oid);
    if (name != oid)
        return name;
    const QString known = oidName(oid);
    return known.isEmpty() ? oid : known;
}

QString revocationReasonName(const QString& reason)
{
    // Only case and underscores are ignored in the match, so the left column must keep the
    // sender's spelling letter for letter; otherwise the raw word is shown.
    static const char* const rows[][2] = {
        {"UNSPECIFIED", QT_TRANSLATE_NOOP("QObject", "Не указана")},
        {"KEY_COMPROMISE", QT_TRANSLATE_NOOP("QObject", "Компрометация ключа")},
        {"CA_COMPROMISE", QT_TRANSLATE_NOOP("QObject", "Компрометация центра сертификации")},
        {"AFFILIATION_CHANGED", QT_TRANSLATE_NOOP("QObject", "Изменение сведений о владельце")},
        {"SUPERSEDED", QT_TRANSLATE_NOOP("QObject", "Сертификат заменён")},
        {"CESSATION_OF_OPERATION", QT_TRANSLATE_NOOP("QObject", "Прекращение деятельности")},
        {"CERTIFICATE_HOLD", QT_TRANSLATE_NOOP("QObject", "Приостановление действия")},
        {"REMOVE_FROM_CRL", QT_TRANSLATE_NOOP("QObject", "Исключение из списка отзыва")},
        {"PRIVLEDGE_WITHDRAWN", QT_TRANSLATE_NOOP("QObject", "Отзыв полномочий")},
        {"AA_COMPROMISE", QT_TRANSLATE_NOOP("QObject", "Компрометация центра атрибутов")},
    };
    return displayName(rows, reason);
}

QString extractCN(const QString& name)
{
    // "O=Org;CN=Test" gives "Test": the first part holding "CN=" is cut at "=" and its second
    // piece taken. A name without a CN comes back whole.
    for (const QString& part : name.split(';')) {
        if (part.contains("CN="))
            return part.split('=').value(1);
    }
    return name;
}

QString toJsonArray(const QString& list)
{
    // Splitting an empty string yields one empty part, which would give [""] instead of an empty
    // array.
    if (list.isEmpty())
        return "[]";
    QStringList quoted;
    // "a,b" becomes ["a","b"]. Blanks around a comma stay inside the quotes.
    for (const QString& part : list.split(','))
        quoted << '"' + part + '"';
    return '[' + quoted.join(',') + ']';
}

QString formatDateTime(const QString& text)
{
    if (text.isEmpty())
        return text;
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    // A text that is neither ISO nor 13 characters long (YYMMDDHHMMSSZ) is shown as it came, and
    // so is one the ASN.1 reader throws on.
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
    // Qt reads an ISO text without a zone as local time. Adding the local offset treats its digits
    // as UTC: at UTC+3, 12:00:00 is shown as 15:00:00.
    time = time.addSecs(time.offsetFromUtc());
    return time.toString("dd.MM.yyyy hh:mm:ss");
}
