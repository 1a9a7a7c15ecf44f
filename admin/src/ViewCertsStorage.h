// The certificate storage page: certificates, requests and revocation
// lists in three inner tabs.
#ifndef TALVEX_ADMIN_VIEWCERTSSTORAGE_H
#define TALVEX_ADMIN_VIEWCERTSSTORAGE_H

#include "Requester.h"
#include "Settings.h"

#include <QWidget>

#include <memory>

class QComboBox;
class QMenu;
class QPushButton;
class QTabWidget;
class QTableWidgetItem;
class TableWidget;

class ViewCertsStorage : public ViewWidget {
    Q_OBJECT
public:
    explicit ViewCertsStorage(QWidget* parent = nullptr);
    QTabWidget* tabs() const { return tabs_; }

private:
    // Tab order is set by the constructor: certificates at 0, requests at 1, revocation lists at
    // 2.
    QTabWidget* tabs_;
};

// One table showing one storage at a time. A row appears only when the detail reply for its
// certificate arrives, so the table may be partly filled for a while.
class ViewCertsList : public QWidget {
    Q_OBJECT
public:
    explicit ViewCertsList(QWidget* parent = nullptr);
    ~ViewCertsList() override;

    TableWidget* table() const { return table_; }
    QComboBox* storageBox() const { return combo_; }
    // Created on first use and kept; the widget remains its owner.
    QMenu* contextMenu();
    // load, information, import, export, delete.
    QList<QPushButton*> buttons() const { return buttons_; }

signals:
    void sendRequestGetCertsStorageNames();
    void sendRequestGetCerts(QString storageName);
    // The signal argument is a request code that says what the reply is for; filling the table
    // passes RequestCode::GetCertInfoToFillTable.
    void sendRequestGetCertInfo(QString storageName, QString usi, int signal);
    // Leaving out exportCert asks for viewing, not saving.
    void sendRequestGetCertByUsi(QString storageName, QString usi, bool exportCert = false);

public slots:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

    void responseGetCertsStorageNames(ReplyList response);
    void responseGetCerts(ReplyList response);
    void responseGetCertsInfoToFillTable(ReplyRecord response);
    void responseGetCertByUsi(ReplyRecord response, bool exportCert,
                              std::shared_ptr<CertsChain> chain);

private slots:
    void _onImpBtn();
    void _onExpBtn();
    void _onGetBtn();
    void _onDelBtn();
    void _onInfoBtn();
    void _tableItemDoubleClicked(QTableWidgetItem* item);

private:
    void _addTableRow(const ReplyRecord& record);
    // The key of the chosen storage, not the label shown in the box.
    QString storage() const;
    void reload();

    TableWidget* table_;
    QComboBox* combo_;
    // Null until contextMenu() is first called.
    QMenu* menu_ = nullptr;
    // Refers to buttons owned by the widget; the order is fixed, as callers pick them by position.
    QList<QPushButton*> buttons_;
};

#endif
