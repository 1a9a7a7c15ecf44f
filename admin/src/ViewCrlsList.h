// The revocation lists kept with the trusted certificates.
#ifndef TALVEX_ADMIN_VIEWCRLSLIST_H
#define TALVEX_ADMIN_VIEWCRLSLIST_H

#include "Requester.h"

#include <QWidget>

class QMenu;
class QPushButton;
class QTableWidgetItem;
class TableWidget;

// Unlike the certificate list, it has no choice of storage, so requests carry only a usi or
// nothing at all.
class ViewCrlsList : public QWidget {
    Q_OBJECT
public:
    explicit ViewCrlsList(QWidget* parent = nullptr);
    ~ViewCrlsList() override;

    TableWidget* table() const { return table_; }
    QMenu* contextMenu();
    // load, information, import, export, delete.
    QList<QPushButton*> buttons() const { return buttons_; }

signals:
    void sendRequestGetCrls();
    // With fillTable true the reply is for a table row; the default false is for the information
    // dialog.
    void sendRequestGetCrlsInfo(QString usi, bool fillTable = false);
    void sendRequestExportCrls(QString usi);

public slots:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

    void responseGetCrls(ReplyList response);
    void responseGetCrlsInfoToFillTable(ReplyRecord response);
    void responseGetCrlsInfo(ReplyRecord response);
    // An empty record means the export failed and brings up a message instead of a file dialog.
    void responseExportCrls(ReplyRecord response);

private slots:
    void _onImportBtn();
    void _onExportBtn();
    void _onLoadCrlsBtn();
    void _onInfoBtn();
    void _onDelBtn();
    void _tableItemDoubleClicked(QTableWidgetItem* item);

private:
    void _addTableRow(const ReplyRecord& record);
    // Clears the table and asks for the lists again; the new rows arrive later through the
    // response slots.
    void reload();

    TableWidget* table_;
    // Null until contextMenu() builds it.
    QMenu* menu_ = nullptr;
    QList<QPushButton*> buttons_;
};

#endif
