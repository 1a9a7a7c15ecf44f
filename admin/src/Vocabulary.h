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

#endif
