// One revocation list: its fields and its revoked certificates. Parsed
// here with the CRL class.
#ifndef TALVEX_ADMIN_DIALOGVIEWCRLSINFO_H
#define TALVEX_ADMIN_DIALOGVIEWCRLSINFO_H

#include "DialogViewCertInfo.h"

#include <QDialog>
#include <QMap>

class QTextEdit;
class TableWidget;

class DialogViewCrlsInfo : public QDialog {
    Q_OBJECT
public:
    // An empty value is accepted and gives a dialog without rows.
    DialogViewCrlsInfo(QString usi, QString value, QWidget* parent = nullptr,
                       Qt::WindowFlags flags = Qt::Window | Qt::WindowCloseButtonHint);

    const TextRows& fieldRows() const { return fields; }
    // The reference points into the dialog and ends with it.
    const QList<QMap<QString, QString>>& revokedEntries() const { return revoked; }
    TableWidget* fieldTable() const { return fieldTable_; }
    QTextEdit* fieldValueBox() const { return fieldValue_; }
    TableWidget* revokedTable() const { return revokedTable_; }
    TableWidget* entryTable() const { return entryTable_; }
    QTextEdit* entryValueBox() const { return entryValue_; }

private:
    // Appends to fields and revoked without clearing them; run once, before the tabs.
    void _parseCrl(const QString& value);
    QWidget* _createGeneralTab();
    QWidget* _createRevokedTab();
    void _fillFieldTable();
    void _showRevokedEntry();

    QString usi;
    TextRows fields;
    // One map per revoked certificate, keyed by translated label. Table rows store positions in
    // this list, so it must not be reordered after the tab is built.
    QList<QMap<QString, QString>> revoked;

    // These pointers are null until the tab builders, called by the constructor, set them.
    TableWidget* fieldTable_ = nullptr;
    QTextEdit* fieldValue_ = nullptr;
    TableWidget* revokedTable_ = nullptr;
    TableWidget* entryTable_ = nullptr;
    QTextEdit* entryValue_ = nullptr;
};

#endif
