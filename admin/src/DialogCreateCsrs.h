// The form that asks the service for a new key and a certificate request,
// and the small choosing dialog it uses (key usage, signer certificate).
#ifndef TALVEX_ADMIN_DIALOGCREATECSRS_H
#define TALVEX_ADMIN_DIALOGCREATECSRS_H

#include "Requester.h"

#include <QDialog>

class QComboBox;
class QGridLayout;
class QLineEdit;
class TableWidget;

class SelectionDialog : public QDialog {
    Q_OBJECT
public:
    explicit SelectionDialog(bool withTable, QWidget* parent = nullptr,
                             Qt::WindowFlags flags = Qt::Window | Qt::WindowCloseButtonHint);

    void addKeyUsageChoices(const QStringList& names);
    QString selectedValue() const;
    TableWidget* table() const { return table_; }

signals:
    void sendRequestGetAllCertsUsi();
    void sendRequestGetCertInfo(QString storage, QString usi, int signal);

public slots:
    void responseGetAllCertsUsi(QStringList rez);
    void responseGetCertInfo(ReplyRecord rez);

private slots:
    void _onKeyUsageStateChanged(int state);

private:
    TableWidget* table_ = nullptr;
    QGridLayout* grid_ = nullptr;
};

class DialogCreateCsrs : public QDialog {
    Q_OBJECT
public:
    explicit DialogCreateCsrs(QWidget* parent = nullptr,
                              Qt::WindowFlags flags = Qt::Window | Qt::WindowCloseButtonHint);

    // The inputs, for the page's tests: algorithm, key name, type, common
    // name, country, region, city, organisation, unit, e-mail, extra, key
    // usage (the service's words; "keyUsageNames" shows them by name),
    // extended key usage, signer.
    QLineEdit* line(const QString& name) const;
    QComboBox* keyTypeBox() const { return keyType; }
    QString algorithmName() const { return algorithm; }
    QString signerUsi() const { return currentCert; }

signals:
    void sendRequestPostCsrs(QByteArray postData);
    void requestCreated(ReplyRecord response, QString name);

public slots:
    void responsePostCsrs(ReplyRecord response);

private slots:
    void _createRequest();
    void _chooseKeyUsage();
    void _chooseSignerCert();
    void _onKeyTypeChanged();

private:
    QString _selectCertificate(const QString& current);
    // What is wrong with the form, as a sentence for the user; empty when nothing.
    QString _checkFields() const;

    QLineEdit *algorithmLine, *keyName, *commonName, *country, *region, *city, *organisation,
        *unit, *email, *extra, *keyUsage, *keyUsageShown, *extKeyUsage, *signer;
    QComboBox* keyType;
    QString algorithm = "gostr34102012-gostr34112012-256";
    QString currentCert;
};

#endif
