// One certificate: general view, every field and extension, and the
// certification path. Parsed here with the certificate class.
#ifndef TALVEX_ADMIN_DIALOGVIEWCERTINFO_H
#define TALVEX_ADMIN_DIALOGVIEWCERTINFO_H

#include "Requester.h"

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

class QComboBox;
class QPushButton;
class QTextEdit;
class QTreeWidget;
class QTreeWidgetItem;
class TableWidget;

using TextRows = QList<QPair<QString, QString>>;

// The PEM text of a reply's base64 value: the decoded text when it is PEM
// already, else the value wrapped as a PEM body.
QByteArray pemOfValue(const QString& value);
// Two lower-case hex digits per byte, no separators.
QString hexText(const std::vector<uint8_t>& bytes);

class DialogViewCertInfo : public QDialog {
    Q_OBJECT
public:
    DialogViewCertInfo(QString usi, QString value, QString verificationStatus, QString keyName,
                       std::shared_ptr<CertsChain> chain, QWidget* parent = nullptr,
                       Qt::WindowFlags flags = Qt::Window | Qt::WindowCloseButtonHint);

    const TextRows& fieldRows() const { return fields; }
    const TextRows& extensionRows() const { return extensions; }
    QTextEdit* generalBox() const { return general; }
    QComboBox* filterBox() const { return filter; }
    TableWidget* detailsTable() const { return details; }
    QTextEdit* valueBox() const { return valueText; }
    QTreeWidget* pathTree() const { return tree; }
    QPushButton* showCertButton() const { return showButton; }

signals:
    void _showData(QString data);
    void onShowCertBtnClicked(QString usi);

private:
    void _parseCertificate(const QString& value);
    QString _verificationText() const;
    QWidget* _createGeneralTab();
    QWidget* _createDetailsTab();
    QWidget* _createPathTab();
    void _fillDetailsTable(int f);
    void addChainItems(QTreeWidgetItem* parent, const std::shared_ptr<CertsChain>& node);
    QString fieldValue(const QString& label) const;

    QString usi;
    QString keyName;
    QString verificationStatus;
    std::shared_ptr<CertsChain> chain;
    TextRows fields;
    TextRows extensions;

    QTextEdit* general = nullptr;
    QComboBox* filter = nullptr;
    TableWidget* details = nullptr;
    QTextEdit* valueText = nullptr;
    QTreeWidget* tree = nullptr;
    QPushButton* showButton = nullptr;
};

#endif
