// The certificate requests of the storage "current".
#ifndef TALVEX_ADMIN_VIEWCSRSLIST_H
#define TALVEX_ADMIN_VIEWCSRSLIST_H

#include "Requester.h"

#include <QWidget>

class QMenu;
class QPushButton;
class QTableWidgetItem;
class TableWidget;

class ViewCsrsList : public QWidget {
    Q_OBJECT
public:
    explicit ViewCsrsList(QWidget* parent = nullptr);
    ~ViewCsrsList() override;

    // The page keeps ownership of the table.
    TableWidget* table() const { return table_; }
    QMenu* contextMenu();
    // load, create, information, export, delete.
    QList<QPushButton*> buttons() const { return buttons_; }

signals:
    void sendRequestGetCsrs();
    // With fillTable set the answer is wanted as a table row, otherwise as an information dialog.
    void sendRequestGetCsrsInfo(QString usi, bool fillTable = false);
    void sendRequestGetCsrsByUsi(QString usi);
    void sendRequestDeleteCsrsByUsi(QString usi);

public slots:
    void showEvent(QShowEvent* event) override;
    // Disabling the page discards its rows; enabling it again does not load them by itself.
    void changeEvent(QEvent* event) override;

    void responseGetCsrs(ReplyList response);
    void responseGetCsrsInfoToFillTable(ReplyRecord response);
    void responseGetCsrsInfo(ReplyRecord response);
    void responseGetCsrsByUsi(ReplyRecord response);
    void responseDeleteCsrsByUsi(ReplyRecord response);

private slots:
    void _onCreateCsrsBtn();
    void _onAddCsrsBtn();
    void _onExportCsrs();
    void _onDeleteCsrs();
    void _onInfoBtn();
    // An empty response means that no request was created, and nothing happens.
    void _onCreate(ReplyRecord response, QString name);
    void _tableItemDoubleClicked(QTableWidgetItem* item);

private:
    void _addTableRow(const ReplyRecord& record);
    // Here value is the request in base64; the result is what showSaveOutcome returns.
    bool _saveRequestFile(const QString& name, const QString& value);
    // Throws ExceptionBox when no row is selected, so call it before any other step of an action.
    QString selectedUsi();

    TableWidget* table_;
    // Null until contextMenu() is first called.
    QMenu* menu_ = nullptr;
    QList<QPushButton*> buttons_;
};

#endif
