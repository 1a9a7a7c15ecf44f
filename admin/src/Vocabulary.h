// Display texts for what the service sends: field labels, OID names,
// common names, JSON arrays and dates.
#ifndef TALVEX_ADMIN_VOCABULARY_H
#define TALVEX_ADMIN_VOCABULARY_H

#include <QHash>
#include <QString>

// Key (field, storage, self-test or module name) -> untranslated label.
extern const QHash<QString, QString> fieldLabels;

QString fieldLabel(const QString& key);
QString fieldKeyByLabel(const QString& label);
QHash<QString, QString> oidNames();
QString oidName(const QString& oid);
QString extractCN(const QString& name);
QString toJsonArray(const QString& list);
QString formatDateTime(const QString& text);

// Display names, in the language in force: a key usage as the certificate
// objects ("KEY_AGREEMENT") or the service ("keyAgreement") write it; an
// extended key usage OID (the OID table's name, else the OID); a revocation
// reason as the list object writes it. Unknown words come back as they are.
QString keyUsageName(const QString& usage);
QString extKeyUsageName(const QString& oid);
QString revocationReasonName(const QString& reason);

#endif
