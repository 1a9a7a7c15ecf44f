// The keys page: the keys of the key storage "domestic".
#ifndef TALVEX_ADMIN_VIEWKEYSLIST_H
#define TALVEX_ADMIN_VIEWKEYSLIST_H

#include "Requester.h"
#include "Settings.h"

class QMenu;
class QPushButton;
class QTableWidgetItem;
class TableWidget;

// The page does not return fetched data to callers: requests leave as signals, and answers must be
// delivered to the response slots.
class ViewKeysList : public ViewWidget {
    Q_OBJECT
public:
    explicit ViewKeysList(QWidget* parent = nullptr);
    ~ViewKeysList() override;

    TableWidget* table() const { return table_; }
    QMenu* contextMenu();

    // The buttons, left to right: load, import, export, change password,
    // information, delete.
    QList<QPushButton*> buttons() const { return buttons_; }

signals:
    void sendRequestGetKeys(QString storageName);
    // fillTable decides whether the answer becomes a row or an information dialog.
    void sendRequestGetKeyInfo(QString storageName, QString usi, bool fillTable = false);
    // Sent both by the context menu and by the certificate button of the information dialog.
    void sendRequestGetCertByKey(QString usi);
    void sendRequestDelKey(QString storageName, QString usi);
    void sendRequestExportKey(QString storageName, QString usi);
    // postData is the finished JSON body with the name and the base64 key, not the bytes of the
    // key file.
    void sendRequestImportKey(QString storageName, QByteArray postData);
    void sendRequestSetKeyPin(QString storageName, QString usi);

public slots:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

    void responseGetKeys(ReplyList response);
    void responseGetKeyInfoToFillTable(ReplyRecord response);
    void responseGetKeyInfo(ReplyRecord response);
    // The reply must carry the usi, since the row to remove is found by it.
    void responseDelKey(ReplyRecord response);
    void responseExportKey(ReplyRecord response);
    void responseImportKey(ReplyRecord response);
    // True means that the password was set.
    void responseSetKeyPin(bool v);

private slots:
    void _onImportBtn();
    void _onExportBtn();
    void _onInfoBtn();
    void _onDelBtn();
    void _onCertBtn();
    void _onGetBtn();
    void _onSetPinBtn();
    void _tableItemDoubleClicked(QTableWidgetItem* item);

private:
    void _addTableRow(const ReplyRecord& record);
    // Throws ExceptionBox when no key is selected.
    QString selectedUsi();

    // Created in the constructor and owned by the page.
    TableWidget* table_;
    // Stays null until the menu is first asked for.
    QMenu* menu_ = nullptr;
    QList<QPushButton*> buttons_;
};

#endif
