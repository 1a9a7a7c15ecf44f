/*
 * Shows the keys of one storage in a table and handles loading, import, export, password change,
 * information and deletion. Slots emit sendRequest signals that the constructor connects to the
 * Requester, and the replies land in response slots, which change the table, open a dialog, save a
 * file or report the result. Filling the table takes two rounds: a list of keys, then one
 * information request per key, whose answer appends a row. The usi in hidden column 0 identifies
 * the key in every action on a row.
 */
#include "ViewKeysList.h"

#include "Interaction.h"
#include "PageTools.h"
#include "ViewInfo.h"
#include "Vocabulary.h"
#include "Widgets.h"

#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Goes with each request of this page except the certificate lookup, which is made by usi alone.
const QString storage = QStringLiteral("domestic");

// QJsonObject sorts its keys and would put "key" before "name", so it cannot replace this
// hand-built text while the order matters.
QByteArray importBody(const QString& name, const QByteArray& key)
{
    // {"name":...,"key":...} in this order, no blanks.
    QString escaped;
    for (const QChar c : name) {
        // A quote or backslash left as it is would end or distort the JSON string: the name a"b
        // has to be sent as a\"b.
        switch (c.unicode()) {
        case '"': escaped += "\\\""; break;
        case '\\': escaped += "\\\\"; break;
        case '\n': escaped += "\\n"; break;
        case '\r': escaped += "\\r"; break;
        case '\t': escaped += "\\t"; break;
        default:
            if (c.unicode() < 0x20)
                escaped += QString("\\u%1").arg(c.unicode(), 4, 16, QChar('0'));
            else
                escaped += c;
        }
    }
    // Other characters, Cyrillic included, go out as plain UTF-8. The base64 alphabet has no
    // quote, backslash or control character, so the key needs no escaping.
    return "{\"name\":\"" + escaped.toUtf8() + "\",\"key\":\"" + key.toBase64() + "\"}";
}
}  // namespace

ViewKeysList::ViewKeysList(QWidget* parent) : ViewWidget(parent), table_(new TableWidget)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(makePageTitle(tr("Список ключей")));
    nameForReaders(table_, tr("Список ключей"));

    auto* row = new QHBoxLayout;
    QPushButton* load = makeIconButton(":/get.png", tr("Загрузить ключи из хранилища"));
    QPushButton* import = makeIconButton(":/import.png", tr("Импортировать ключ"));
    QPushButton* exportButton = makeIconButton(":/export.png", tr("Экспортировать ключ"));
    QPushButton* pin = makeIconButton(":/setpin.png", tr("Смена пароля ключа"));
    QPushButton* info = makeIconButton(":/info.png", tr("Просмотр информации о ключе"));
    QPushButton* del = makeIconButton(":/close.png", tr("Удалить ключ"));
    buttons_ = {load, import, exportButton, pin, info, del};
    row->addWidget(load, 0, Qt::AlignLeft);
    row->addWidget(makeStretchLabel(), 1);
    for (QPushButton* b : {import, exportButton, pin, info, del})
        row->addWidget(b, 0, Qt::AlignRight);
    layout->addLayout(row);
    layout->addWidget(table_);

    table_->setColumnCount(4);
    table_->setHorizontalHeaderLabels(
        {tr("Идентификатор"), tr("Имя"), tr("Алгоритм"), tr("Срок действия")});
    // Hidden from the user but still read by the slots, which take the usi of the current row from
    // it.
    table_->setColumnHidden(0, true);

    connect(load, &QPushButton::clicked, this, &ViewKeysList::_onGetBtn);
    connect(import, &QPushButton::clicked, this, &ViewKeysList::_onImportBtn);
    connect(exportButton, &QPushButton::clicked, this, &ViewKeysList::_onExportBtn);
    connect(pin, &QPushButton::clicked, this, &ViewKeysList::_onSetPinBtn);
    connect(info, &QPushButton::clicked, this, &ViewKeysList::_onInfoBtn);
    connect(del, &QPushButton::clicked, this, &ViewKeysList::_onDelBtn);

    connect(table_, &QTableWidget::itemDoubleClicked, this, &ViewKeysList::_tableItemDoubleClicked);
    // Load and import are left out of this list because they work without a chosen key.
    wireListTable(table_, this, {exportButton, pin, info, del}, [this] { return contextMenu(); });

    Requester* r = Requester::instance();
    connect(this, &ViewKeysList::sendRequestGetKeys, r, &Requester::sendRequestGetKeys);
    connect(this, &ViewKeysList::sendRequestGetKeyInfo, r, &Requester::sendRequestGetKeyInfo);
    connect(this, &ViewKeysList::sendRequestGetCertByKey, r, &Requester::sendRequestGetCertByKey);
    connect(this, &ViewKeysList::sendRequestDelKey, r, &Requester::sendRequestDeleteKey);
    connect(this, &ViewKeysList::sendRequestExportKey, r, &Requester::sendRequestExportKey);
    connect(this, &ViewKeysList::sendRequestImportKey, r, &Requester::sendRequestImportKey);
    connect(this, &ViewKeysList::sendRequestSetKeyPin, r, &Requester::sendRequestSetPin);
    connect(r, &Requester::sendResponseGetKeys, this, &ViewKeysList::responseGetKeys);
    connect(r, &Requester::sendResponseGetKeyInfoToFillTable, this,
            &ViewKeysList::responseGetKeyInfoToFillTable);
    // This reply opens the information dialog, while the one connected just above fills the table;
    // the flag in the request separates the two uses.
    connect(r, &Requester::sendResponseGetKeyInfo, this, &ViewKeysList::responseGetKeyInfo);
    connect(r, &Requester::sendResponseDeleteKey, this, &ViewKeysList::responseDelKey);
    connect(r, &Requester::sendResponseExportKey, this, &ViewKeysList::responseExportKey);
    connect(r, &Requester::sendResponseImportKey, this, &ViewKeysList::responseImportKey);
    connect(r, &Requester::sendResponseSetPin, this, &ViewKeysList::responseSetKeyPin);
}

ViewKeysList::~ViewKeysList()
{
    table_->clear();
    table_->setRowCount(0);
    // As a child of the page the table is deleted by the base destructor straight after this, and
    // the deferred deletion is dropped with it.
    table_->deleteLater();
}

QMenu* ViewKeysList::contextMenu()
{
    // Built once, on first use, and owned by the page as its parent.
    if (!menu_) {
        menu_ = new QMenu(this);
        menu_->addAction(tr("Информация о ключе"), this, &ViewKeysList::_onInfoBtn);
        menu_->addAction(tr("Информация о сертификате"), this, &ViewKeysList::_onCertBtn);
        menu_->addAction(tr("Экспортировать ключ"), this, &ViewKeysList::_onExportBtn);
        menu_->addAction(tr("Смена пароля ключа"), this, &ViewKeysList::_onSetPinBtn);
        menu_->addSeparator();
        menu_->addAction(QIcon(":/close.png"), tr("Удалить"), this, &ViewKeysList::_onDelBtn);
    }
    return menu_;
}

void ViewKeysList::showEvent(QShowEvent* event)
{
    ViewWidget::showEvent(event);
    // Loading starts only from an empty table, so returning to a filled page sends no request.
    if (table_->rowCount() == 0)
        emit sendRequestGetKeys(storage);
}

void ViewKeysList::changeEvent(QEvent* event)
{
    ViewWidget::changeEvent(event);
    // A disabled page shows no keys. The empty table then makes showEvent load the list again the
    // next time the page is shown.
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        table_->setRowCount(0);
}

void ViewKeysList::_onGetBtn()
{
    // Answers only append, so old rows must go first or the keys would appear twice.
    table_->setRowCount(0);
    emit sendRequestGetKeys(storage);
}

void ViewKeysList::responseGetKeys(ReplyList response)
{
    for (const ReplyRecord& record : response) {
        // One information request goes out for each record that has a usi. The flag true routes
        // the answer to the table and not to a dialog.
        if (record.contains("usi"))
            emit sendRequestGetKeyInfo(storage, record.value("usi"), true);
    }
    // Index 3 is the expiry date column.
    table_->setResizeToContents({3});
    table_->fitColumns();
    table_->toggleSort(-1);
}

void ViewKeysList::responseGetKeyInfoToFillTable(ReplyRecord response)
{
    // A failed information request gives no row.
    if (response.isEmpty())
        return;
    _addTableRow(response);
}

void ViewKeysList::_addTableRow(const ReplyRecord& record)
{
    const int row = table_->rowCount();
    table_->insertRow(row);
    // The order of the cells must match the headers set in the constructor; column 0 has to hold
    // the usi, and _onDelBtn takes the name from column 1.
    table_->setItem(row, 0, new QTableWidgetItem(record.value("usi")));
    table_->setItem(row, 1, new QTableWidgetItem(record.value("name")));
    table_->setItem(row, 2, new QTableWidgetItem(oidName(record.value("algorithm"))));
    table_->setItem(row, 3, dateItem(record.value("notAfter")));
}

QString ViewKeysList::selectedUsi()
{
    // The exception ends the calling slot before any request is sent, so the slots for
    // information, certificate, export, password and deletion share this one check.
    if (!table_->selectionModel()->hasSelection())
        throw ExceptionBox(tr("Необходимо выбрать ключ!"));
    return table_->currentRowText(0);
}

void ViewKeysList::_tableItemDoubleClicked(QTableWidgetItem* item)
{
    if (!item)
        return;
    // The row that was double-clicked is made current so that the usi read next is the one under
    // the pointer.
    table_->setCurrentCell(item->row(), 0);
    emit sendRequestGetKeyInfo(storage, table_->currentRowText(0), false);
}

void ViewKeysList::_onInfoBtn()
{
    const QString usi = selectedUsi();
    emit sendRequestGetKeyInfo(storage, usi, false);
}

void ViewKeysList::responseGetKeyInfo(ReplyRecord response)
{
    if (response.isEmpty())
        return;
    // The title ends in a dash because ViewInfo appends the key name to it in key mode.
    auto* dialog = new ViewInfo(response, tr("Просмотр информации о ключе - "), true, this);
    // Signal is joined to signal: the certificate button in the dialog sends the same request as
    // _onCertBtn. The connection has to be in place before the dialog runs.
    connect(dialog, &ViewInfo::certInfo, this, &ViewKeysList::sendRequestGetCertByKey);
    connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    Interaction::current().runDialog(*dialog);
}

void ViewKeysList::_onCertBtn()
{
    const QString usi = selectedUsi();
    emit sendRequestGetCertByKey(usi);
}

void ViewKeysList::_onExportBtn()
{
    const QString usi = selectedUsi();
    emit sendRequestExportKey(storage, usi);
}

void ViewKeysList::responseExportKey(ReplyRecord response)
{
    // The reply names the key it exports, whatever row is current now.
    const QString usi = response.value("usi");
    // The key comes as base64 and is decoded here, so the file receives the raw bytes whatever
    // path is chosen.
    const QByteArray bytes = QByteArray::fromBase64(response.value("value").toLatin1());
    const SaveOutcome saved = saveToFile(
        this, usi, "Key File(*.KEY)", [&](const QString&) { return bytes; }, true);
    showSaveOutcome(this, saved, tr("Ключ ") + saved.path + tr(" экспортирован"));
}

void ViewKeysList::_onImportBtn()
{
    const QString path = openFromExportFolder(this);
    // No path, a file that cannot be opened and an empty file each end the import here, before a
    // name is asked for.
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray key = file.readAll();
    file.close();
    if (key.isEmpty())
        return;

    // The dialog lives on the stack, so the name field, its child, can still be read after it
    // closes and goes away with it when the slot ends.
    QDialog dialog(nullptr, Qt::Window | Qt::WindowCloseButtonHint);
    dialog.setWindowTitle(tr("Имя ключа"));
    dialog.setWindowIcon(QIcon(":/admin.png"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* edit = new QLineEdit;
    edit->setObjectName("keyName");
    // baseName() stops at the first dot, so both "work.key" and "work.old.key" suggest "work".
    edit->setPlaceholderText(QFileInfo(path).baseName());
    layout->addWidget(edit);
    auto* row = new QHBoxLayout;
    auto* ok = new QPushButton(okText());
    auto* cancel = new QPushButton(tr("Отмена"));
    row->addWidget(makeStretchLabel(), 1);
    row->addWidget(ok, 0, Qt::AlignRight);
    row->addWidget(cancel, 0, Qt::AlignRight);
    layout->addLayout(row);
    connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    dialog.adjustSize();
    // The size is fixed only after adjustSize() has fitted it to the contents.
    dialog.setFixedSize(dialog.size());
    // Cancelling or closing the window drops the key that was read, and nothing is sent.
    if (Interaction::current().runDialog(dialog) != QDialog::Accepted)
        return;
    // The suggestion is only placeholder text, so a field left empty has to be replaced by it
    // explicitly.
    const QString name = edit->text().isEmpty() ? edit->placeholderText() : edit->text();
    emit sendRequestImportKey(storage, importBody(name, key));
}

void ViewKeysList::responseImportKey(ReplyRecord response)
{
    // Without a usi in the reply no import is confirmed, so the table stays as it is and no
    // success is reported.
    if (!response.contains("usi"))
        return;
    // The whole list is loaded again, so the new key gets its row the same way as the others.
    table_->setRowCount(0);
    emit sendRequestGetKeys(storage);
    showResult(tr("Ключ ") + response.value("usi") + tr(" успешно импортирован"));
}

void ViewKeysList::_onSetPinBtn()
{
    const QString usi = selectedUsi();
    // No password passes through this page: the signal carries only the storage and the key, and
    // the reply is a plain yes or no.
    emit sendRequestSetKeyPin(storage, usi);
}

void ViewKeysList::responseSetKeyPin(bool v)
{
    showResult(v ? tr("Пароль успешно установлен!") : tr("Ошибка при установке пароля!"));
}

void ViewKeysList::_onDelBtn()
{
    // Both values are taken before the question, so the key deleted is the one the box named. The
    // row itself stays until responseDelKey receives the reply.
    const QString usi = selectedUsi();
    const QString name = table_->currentRowText(1);
    if (!confirmBox(tr("Талвекс"), tr("Удалить ключ ") + "\"" + name + "\"" + "?", tr("Удалить"),
                    tr("Отмена")))
        return;
    emit sendRequestDelKey(storage, usi);
}

void ViewKeysList::responseDelKey(ReplyRecord response)
{
    // The row of the key that was deleted, not the row current now.
    const QString usi = response.value("usi");
    removeRowOfUsi(table_, usi);
    showResult(tr("Ключ ") + usi + tr(" успешно удалён!"));
}
