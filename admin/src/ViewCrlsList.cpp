/*
 * Shows the revocation lists in a table and lets the user view, export, import and delete them. A
 * load asks Requester for the lists, then for the details of each, and every detail reply adds a
 * row. Viewing uses the same detail request with its flag off, and that reply opens a dialog
 * instead. Import and delete run an outside command and then reload, so the table is always
 * rebuilt from fresh replies and not edited in place.
 */
#include "ViewCrlsList.h"

#include "DialogViewCrlsInfo.h"
#include "Interaction.h"
#include "PageTools.h"
#include "Settings.h"
#include "Vocabulary.h"
#include "Widgets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

ViewCrlsList::ViewCrlsList(QWidget* parent) : QWidget(parent), table_(new TableWidget)
{
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignTop);
    layout->addWidget(makePageTitle(tr("Списки отзыва сертификатов")));
    nameForReaders(table_, tr("Списки отзыва сертификатов"));

    QPushButton* load = makeIconButton(":/get.png", tr("Загрузить из хранилища"));
    QPushButton* info = makeIconButton(":/info.png", tr("Просмотр информации"));
    QPushButton* import = makeIconButton(":/import.png", tr("Импортировать список"));
    QPushButton* exportButton = makeIconButton(":/export.png", tr("Экспортировать список"));
    QPushButton* del = makeIconButton(":/close.png", tr("Удалить список"));
    buttons_ = {load, info, import, exportButton, del};
    auto* row = new QHBoxLayout;
    row->addWidget(load, 0, Qt::AlignLeft);
    row->addWidget(makeStretchLabel(), 1);
    for (QPushButton* b : {info, import, exportButton, del})
        row->addWidget(b, 0, Qt::AlignRight);
    layout->addLayout(row);
    layout->addWidget(table_);

    table_->setColumnCount(4);
    table_->setHorizontalHeaderLabels(
        {tr("Идентификатор"), tr("Имя издателя"), tr("Действителен с"), tr("Следующее обновление")});
    // Column 0 keeps the usi out of sight; every row action reads it to say which list it means,
    // so it must stay filled.
    table_->setColumnHidden(0, true);

    connect(load, &QPushButton::clicked, this, &ViewCrlsList::_onLoadCrlsBtn);
    connect(info, &QPushButton::clicked, this, &ViewCrlsList::_onInfoBtn);
    connect(import, &QPushButton::clicked, this, &ViewCrlsList::_onImportBtn);
    connect(exportButton, &QPushButton::clicked, this, &ViewCrlsList::_onExportBtn);
    connect(del, &QPushButton::clicked, this, &ViewCrlsList::_onDelBtn);
    connect(table_, &QTableWidget::itemDoubleClicked, this, &ViewCrlsList::_tableItemDoubleClicked);
    // Load and import are left out because they need no row.
    wireListTable(table_, this, {info, del, exportButton}, [this] { return contextMenu(); });

    Requester* r = Requester::instance();
    connect(this, &ViewCrlsList::sendRequestGetCrls, r, &Requester::sendRequestGetCrls);
    connect(this, &ViewCrlsList::sendRequestGetCrlsInfo, r, &Requester::sendRequestGetCrlsInfo);
    connect(this, &ViewCrlsList::sendRequestExportCrls, r, &Requester::sendRequestExportCrls);
    connect(r, &Requester::sendResponseGetCrls, this, &ViewCrlsList::responseGetCrls);
    // Detail replies have two signals: this one adds table rows, the next opens the dialog.
    // Swapping them would open a dialog for each list on every load.
    connect(r, &Requester::sendResponseGetCrlsInfoToFillTable, this,
            &ViewCrlsList::responseGetCrlsInfoToFillTable);
    connect(r, &Requester::sendResponseGetCrlsInfo, this, &ViewCrlsList::responseGetCrlsInfo);
    connect(r, &Requester::sendResponseExportCrls, this, &ViewCrlsList::responseExportCrls);
}

// The table is a child through the layout, so the QWidget destructor deletes it after this body,
// and its pending deleteLater() goes with it.
ViewCrlsList::~ViewCrlsList()
{
    table_->clear();
    table_->setRowCount(0);
    table_->deleteLater();
}

// The menu is built once and owned by this widget; later calls return the same object.
QMenu* ViewCrlsList::contextMenu()
{
    if (!menu_) {
        menu_ = new QMenu(this);
        menu_->addAction(tr("Информация"), this, &ViewCrlsList::_onInfoBtn);
        menu_->addSeparator();
        menu_->addAction(QIcon(":/close.png"), tr("Удалить"), this, &ViewCrlsList::_onDelBtn);
    }
    return menu_;
}

// Loads only while the table has no rows, so switching back to a filled tab sends no request. An
// empty result is asked for again at the next showing.
void ViewCrlsList::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (table_->rowCount() == 0)
        emit sendRequestGetCrls();
}

// Dropping the rows when the widget is disabled makes the next showing load them again, because
// showEvent looks at the row count.
void ViewCrlsList::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        table_->setRowCount(0);
}

// The rows must be cleared first, since the replies add to whatever the table holds.
void ViewCrlsList::reload()
{
    table_->setRowCount(0);
    emit sendRequestGetCrls();
}

void ViewCrlsList::_onLoadCrlsBtn() { reload(); }

void ViewCrlsList::responseGetCrls(ReplyList response)
{
    // Three records of which two have a usi lead to two detail requests, and so to at most two
    // rows. The flag true marks them as meant for the table.
    for (const ReplyRecord& record : response) {
        if (record.contains("usi"))
            emit sendRequestGetCrlsInfo(record.value("usi"), true);
    }
    // Widths and sorting are set once per list reply, not once for each row.
    table_->setResizeToContents({2, 3});
    table_->fitColumns();
    table_->toggleSort(-1);
}

void ViewCrlsList::responseGetCrlsInfoToFillTable(ReplyRecord response)
{
    // Keeps a failed detail request from leaving a blank row without a usi.
    if (response.isEmpty())
        return;
    _addTableRow(response);
}

void ViewCrlsList::_addTableRow(const ReplyRecord& record)
{
    const int row = table_->rowCount();
    table_->insertRow(row);
    table_->setItem(row, 0, new QTableWidgetItem(record.value("usi")));
    // Only the CN of the issuer is shown. The same cell later gives the export its file name and
    // the delete question its text.
    table_->setItem(row, 1, new QTableWidgetItem(extractCN(record.value("issuerName"))));
    table_->setItem(row, 2, dateItem(record.value("notBefore")));
    table_->setItem(row, 3, dateItem(record.value("nextUpdate")));
}

void ViewCrlsList::_tableItemDoubleClicked(QTableWidgetItem*) { _onInfoBtn(); }

void ViewCrlsList::_onInfoBtn()
{
    // With no current row the text is empty and no request goes out.
    const QString usi = table_->currentRowText(0);
    if (!usi.isEmpty())
        emit sendRequestGetCrlsInfo(usi, false);
}

void ViewCrlsList::responseGetCrlsInfo(ReplyRecord response)
{
    // The dialog deletes itself through finished; deleteLater() puts that off until its signal has
    // been handled.
    auto* dialog = new DialogViewCrlsInfo(response.value("usi"), response.value("value"), this);
    connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    Interaction::current().runDialog(*dialog);
}

void ViewCrlsList::_onExportBtn()
{
    if (!table_->currentItem()) {
        showResult(QString());
        return;
    }
    // The reply comes to responseExportCrls, which does the saving; nothing is written here.
    emit sendRequestExportCrls(table_->currentRowText(0));
}

void ViewCrlsList::responseExportCrls(ReplyRecord response)
{
    if (response.isEmpty()) {
        Interaction::current().messageBox(Interaction::Box::Information, this, tr("Сообщение"),
                                          tr("Не удалось экспортировать"));
        return;
    }
    // The issuer of the list the reply is for, whatever row is current now.
    const QString name = cellText(table_, rowOfUsi(table_, response.value("usi")), 1);
    // The list travels as base64 in a text field and is decoded to the bytes that go into the
    // file. The lambda below refers to this local, so it must be called before saveToFile returns.
    const QByteArray bytes = QByteArray::fromBase64(response.value("value").toLatin1());
    const SaveOutcome saved = saveToFile(this, cleanFileName(name), "Certificate Revocation List(*.crl)",
                                         [&](const QString&) { return bytes; });
    showSaveOutcome(this, saved, tr("Список отзыва сертификатов ") + saved.path + tr(" экспортирован"));
}

void ViewCrlsList::_onImportBtn()
{
    // An empty path ends the import before any command runs, and the table is left as it was.
    const QString path = openFromExportFolder(this);
    if (path.isEmpty())
        return;
    // An argument list: the path travels as one argument, blanks and all.
    Requester::instance()->runProcess("runas", {"add-crl", path}, 30000);
    // Follows whatever the command returned, so the table shows what the storage holds now.
    reload();
}

void ViewCrlsList::_onDelBtn()
{
    // Thrown before the question, so nothing is asked or run without a selection.
    if (!table_->selectionModel()->hasSelection())
        throw ExceptionBox(tr("Необходимо выбрать список отозванных сертификатов!"));
    // Taken before the question opens, so the list removed is the one named in it, even if the
    // current row changes meanwhile.
    const QString usi = table_->currentRowText(0);
    const QString name = table_->currentRowText(1);
    if (!confirmBox(tr("Талвекс"),
                    tr("Удалить список отозванных сертификатов ") + "\"" + name + "\"" + "?",
                    tr("Удалить"), tr("Отмена")))
        return;
    Requester::instance()->runProcess("runas", {"remove-crl-by-usi", usi}, 30000);
    reload();
}
