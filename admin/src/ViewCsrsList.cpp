/*
 * Shows certificate requests in a table and lets the user load, create, inspect, export and delete
 * them. A button slot emits a sendRequest signal, the constructor has wired that to the Requester
 * singleton, and the answer comes back through a response slot. Listing takes two rounds: the list
 * reply gives the identifiers, then one information request goes out per identifier and each
 * non-empty answer appends a row. The usi in hidden column 0 ties rows, requests and replies
 * together.
 */
#include "ViewCsrsList.h"

#include "DialogCreateCsrs.h"
#include "Interaction.h"
#include "PageTools.h"
#include "Settings.h"
#include "ViewInfo.h"
#include "Vocabulary.h"
#include "Widgets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

ViewCsrsList::ViewCsrsList(QWidget* parent) : QWidget(parent), table_(new TableWidget)
{
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignTop);
    layout->addWidget(makePageTitle(tr("Запросы на сертификат")));
    nameForReaders(table_, tr("Запросы на сертификат"));

    QPushButton* load = makeIconButton(":/get.png", tr("Загрузить из хранилища"));
    QPushButton* create = makeIconButton(":/plus.png", tr("Создать "));
    QPushButton* info = makeIconButton(":/info.png", tr("Просмотр информации о сертификате"));
    QPushButton* exportButton = makeIconButton(":/export.png", tr("Экспортировать"));
    QPushButton* del = makeIconButton(":/close.png", tr("Удалить"));
    buttons_ = {load, create, info, exportButton, del};
    auto* row = new QHBoxLayout;
    row->addWidget(load, 0, Qt::AlignLeft);
    row->addWidget(create, 0, Qt::AlignLeft);
    row->addWidget(makeStretchLabel(), 1);
    for (QPushButton* b : {info, exportButton, del})
        row->addWidget(b, 0, Qt::AlignRight);
    layout->addLayout(row);
    // Adding the table to the layout installed on this page makes the page its parent, hence its
    // owner.
    layout->addWidget(table_);

    table_->setColumnCount(3);
    table_->setHorizontalHeaderLabels(
        {tr("Идентификатор"), tr("Имя субъекта"), tr("Дата и время создания")});
    // The usi stays in the table because the slots read it from here and replies are matched to
    // rows by it; the user sees only name and date.
    table_->setColumnHidden(0, true);

    connect(load, &QPushButton::clicked, this, &ViewCsrsList::_onAddCsrsBtn);
    connect(create, &QPushButton::clicked, this, &ViewCsrsList::_onCreateCsrsBtn);
    connect(info, &QPushButton::clicked, this, &ViewCsrsList::_onInfoBtn);
    connect(exportButton, &QPushButton::clicked, this, &ViewCsrsList::_onExportCsrs);
    connect(del, &QPushButton::clicked, this, &ViewCsrsList::_onDeleteCsrs);
    connect(table_, &QTableWidget::itemDoubleClicked, this, &ViewCsrsList::_tableItemDoubleClicked);
    // The three buttons passed here act on a chosen row, while load and create need none. The menu
    // goes in as a callable, so it is not built before that callable is run.
    wireListTable(table_, this, {info, exportButton, del}, [this] { return contextMenu(); });

    Requester* r = Requester::instance();
    connect(this, &ViewCsrsList::sendRequestGetCsrs, r, &Requester::sendRequestGetCsrs);
    connect(this, &ViewCsrsList::sendRequestGetCsrsInfo, r, &Requester::sendRequestGetCsrsInfo);
    connect(this, &ViewCsrsList::sendRequestGetCsrsByUsi, r, &Requester::sendRequestGetCsrsByUsi);
    connect(this, &ViewCsrsList::sendRequestDeleteCsrsByUsi, r, &Requester::sendRequestDeleteCsrs);
    connect(r, &Requester::sendResponseGetCsrs, this, &ViewCsrsList::responseGetCsrs);
    connect(r, &Requester::sendResponseGetCsrsInfoToFillTable, this,
            &ViewCsrsList::responseGetCsrsInfoToFillTable);
    // Information replies arrive on two signals: the one connected above adds a table row, this
    // one opens a dialog. The flag sent with the request says which use is wanted.
    connect(r, &Requester::sendResponseGetCsrsInfo, this, &ViewCsrsList::responseGetCsrsInfo);
    connect(r, &Requester::sendResponseGetCsrsByUsi, this, &ViewCsrsList::responseGetCsrsByUsi);
    connect(r, &Requester::sendResponseDeleteCsrs, this, &ViewCsrsList::responseDeleteCsrsByUsi);
}

ViewCsrsList::~ViewCsrsList()
{
    table_->clear();
    table_->setRowCount(0);
    // The page is the parent of the table, so the base destructor deletes it right after this
    // body, and Qt drops the posted deferred deletion together with the object.
    table_->deleteLater();
}

QMenu* ViewCsrsList::contextMenu()
{
    // The menu is built on the first call and reused afterwards. It is a child of the page, so
    // callers must not delete it.
    if (!menu_) {
        menu_ = new QMenu(this);
        menu_->addAction(tr("Информация о запросе"), this, &ViewCsrsList::_onInfoBtn);
        menu_->addAction(tr("Экспортировать запрос"), this, &ViewCsrsList::_onExportCsrs);
        menu_->addSeparator();
        menu_->addAction(QIcon(":/close.png"), tr("Удалить"), this, &ViewCsrsList::_onDeleteCsrs);
    }
    return menu_;
}

void ViewCsrsList::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // An empty table is the sign that a load is needed. A filled one is not fetched again on
    // showing, while a storage that holds no requests is asked anew each time the page appears.
    if (table_->rowCount() == 0)
        emit sendRequestGetCsrs();
}

void ViewCsrsList::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The event arrives after the state has changed, so isEnabled() already gives the new value.
    // Emptying the table on disabling also makes the next showing load afresh, since showEvent
    // tests the row count.
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        table_->setRowCount(0);
}

void ViewCsrsList::_onAddCsrsBtn()
{
    // Replies only append rows, so without this a second load would list the same requests twice.
    table_->setRowCount(0);
    emit sendRequestGetCsrs();
}

void ViewCsrsList::responseGetCsrs(ReplyList response)
{
    for (const ReplyRecord& record : response) {
        // A record without a usi is skipped, since there is nothing to ask for: three records of
        // which one lacks it lead to two information requests.
        if (record.contains("usi"))
            emit sendRequestGetCsrsInfo(record.value("usi"), true);
    }
    // Index 2 is the date column.
    table_->setResizeToContents({2});
    table_->fitColumns();
    table_->toggleSort(-1);
}

void ViewCsrsList::responseGetCsrsInfoToFillTable(ReplyRecord response)
{
    // An empty reply adds no row, so every row stands for a request whose details arrived.
    if (response.isEmpty())
        return;
    _addTableRow(response);
}

void ViewCsrsList::_addTableRow(const ReplyRecord& record)
{
    // Read before the insertion, the row count is both the place to insert at and the index of the
    // new last row.
    const int row = table_->rowCount();
    table_->insertRow(row);
    table_->setItem(row, 0, new QTableWidgetItem(record.value("usi")));
    table_->setItem(row, 1, new QTableWidgetItem(extractCN(record.value("subjectName"))));
    table_->setItem(row, 2, dateItem(record.value("addDateTime")));
}

QString ViewCsrsList::selectedUsi()
{
    // With nothing selected the exception leaves the calling slot before it has sent anything, so
    // export and delete need no check of their own for that case.
    if (!table_->selectionModel()->hasSelection())
        throw ExceptionBox(tr("Необходимо выбрать запрос на сертификат!"));
    return table_->currentRowText(0);
}

void ViewCsrsList::_onInfoBtn()
{
    // This does not go through selectedUsi, so an empty identifier ends it quietly, where export
    // and delete would raise a message.
    const QString usi = table_->currentRowText(0);
    if (!usi.isEmpty())
        emit sendRequestGetCsrsInfo(usi, false);
}

void ViewCsrsList::_tableItemDoubleClicked(QTableWidgetItem* item)
{
    if (!item)
        return;
    // _onInfoBtn reads the current row, so the row that was double-clicked has to become current
    // first.
    table_->setCurrentCell(item->row(), 0);
    _onInfoBtn();
}

void ViewCsrsList::responseGetCsrsInfo(ReplyRecord response)
{
    if (response.isEmpty())
        return;
    // With false as the third argument ViewInfo leaves out the certificate button and the key type
    // row, which belong to keys.
    auto* dialog = new ViewInfo(response, tr("Просмотр запроса на сертификат "), false, this);
    // The dialog is a child of the page and would otherwise stay in memory until the page goes,
    // one more for each viewing.
    connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    Interaction::current().runDialog(*dialog);
}

void ViewCsrsList::_onExportCsrs()
{
    const QString usi = selectedUsi();
    // This only asks for the content; the file is written in responseGetCsrsByUsi when the reply
    // comes.
    if (!usi.isEmpty())
        emit sendRequestGetCsrsByUsi(usi);
}

void ViewCsrsList::responseGetCsrsByUsi(ReplyRecord response)
{
    // Fetching failed and the error was shown: nothing to save.
    if (response.isEmpty())
        return;
    // The name of the request the reply is for, whatever row is current now.
    const int row = rowOfUsi(table_, response.value("usi"));
    // Column 1 holds the common name, which serves as the file name.
    _saveRequestFile(cellText(table_, row, 1), response.value("value"));
}

bool ViewCsrsList::_saveRequestFile(const QString& name, const QString& value)
{
    // The content is made by a callable that gets the path, because the format depends on the
    // extension the user ends up with.
    const SaveOutcome saved =
        saveToFile(this, cleanFileName(name), "PKCS#10 (*.csr);;" + tr("Двоичный файл (*.bin)"),
                   [&value](const QString& path) {
                       // The value is base64 text already, so for .csr it goes between the PEM
                       // markers as it is, on one line. Any other extension gets the decoded
                       // bytes.
                       if (path.endsWith(".csr"))
                           return "-----BEGIN CERTIFICATE REQUEST-----\r\n" + value.toLatin1() +
                                  "\r\n-----END CERTIFICATE REQUEST-----";
                       return QByteArray::fromBase64(value.toLatin1());
                   });
    return showSaveOutcome(this, saved, tr("Файл ") + saved.path + tr(" успешно сохранён!"));
}

void ViewCsrsList::_onDeleteCsrs()
{
    // Identifier and name are read before the question is asked, so the request deleted is the one
    // named in the box, even if the current row changes meanwhile.
    const QString usi = selectedUsi();
    const QString name = table_->currentRowText(1);
    if (!confirmBox(tr("Талвекс"),
                    tr("Удалить запрос на сертификат ") + "\"" + "CN=" + name + "\"" + "?",
                    tr("Удалить"), tr("Отмена")))
        return;
    if (!usi.isEmpty())
        emit sendRequestDeleteCsrsByUsi(usi);
}

void ViewCsrsList::responseDeleteCsrsByUsi(ReplyRecord response)
{
    const QString usi = response.value("usi");
    // The row goes only now that the reply is here, and it is found by the usi in the reply, not
    // by the selection.
    removeRowOfUsi(table_, usi);
    showResult(tr("Запрос на сертификат ") + usi + tr(" успешно удалён!"));
}

void ViewCsrsList::_onCreateCsrsBtn()
{
    auto* dialog = new DialogCreateCsrs(this);
    connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    // The save question and dialog come once the form is closed, never under it.
    ReplyRecord created;
    QString name;
    // The lambda writes into local variables by reference, so this connection must not outlive the
    // call; it is cut as soon as runDialog returns.
    const QMetaObject::Connection keep = connect(dialog, &DialogCreateCsrs::requestCreated, this,
                                                 [&created, &name](ReplyRecord response, QString commonName) {
                                                     created = response;
                                                     name = commonName;
                                                 });
    Interaction::current().runDialog(*dialog);
    disconnect(keep);
    // If the form was closed without creating a request, the record is still empty and _onCreate
    // returns at once.
    _onCreate(created, name);
}

void ViewCsrsList::_onCreate(ReplyRecord response, QString name)
{
    if (response.isEmpty())
        return;
    // Without a common name the usi names the file. Declining or failing to save does not end the
    // method.
    if (confirmBox(tr("Талвекс"), tr("Сохранить запрос?"), tr("Сохранить"), tr("Отмена")))
        _saveRequestFile(name.isEmpty() ? response.value("usi") : name, response.value("value"));
    // The request exists whether or not it was saved to a file, so its row is asked for in both
    // cases, without reloading the whole table.
    emit sendRequestGetCsrsInfo(response.value("usi"), true);
}
