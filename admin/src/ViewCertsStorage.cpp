/*
 * Builds the three-tab storage page and runs its certificate tab. The table fills in two steps: a
 * list request for the chosen storage, then one detail request per record, whose reply adds one
 * row. Requests and replies are signals of the shared Requester, while import and delete run an
 * outside command and then reload the table. Actions find their certificate by the usi in hidden
 * column 0 of the current row. storage(), worked out from the combo box text, names the storage
 * for list, view, export, import and delete alike.
 */
#include "ViewCertsStorage.h"

#include "DialogViewCertInfo.h"
#include "Interaction.h"
#include "PageTools.h"
#include "ViewCrlsList.h"
#include "ViewCsrsList.h"
#include "Vocabulary.h"
#include "Widgets.h"

#include <asn/CRL.h>


#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// The blocks of a file the add command left out, as its output names them
// ("[skipped] block 2 of 2 skipped (wrong storage): [1136] Self-signed …"):
// one sentence per block for the user, and the command's own lines.
QString skippedBlocks(const QByteArray& output, QString* details)
{
    // Static, so the pattern is built once. The groups are block number, block total, bracketed
    // code with its blanks, the code's digits and the message. "[skipped] block 2 of 2 skipped
    // (wrong storage): [1136] Self-signed" gives "2", "2", "[1136] ", "1136" and "Self-signed".
    // The bracketed code may be missing.
    static const QRegularExpression line(
        QStringLiteral("\\[skipped\\] block (\\d+) of (\\d+) skipped \\([^)]*\\): (\\[(\\d+)\\]\\s*)?(.*)$"));
    QStringList sentences;
    QStringList lines;
    for (const QString& row : QString::fromUtf8(output).split('\n')) {
        // Trimming also removes the carriage return that stays at the end of a row after splitting
        // Windows line ends at '\n'.
        const QString text = row.trimmed();
        const QRegularExpressionMatch m = line.match(text);
        if (!m.hasMatch())
            continue;
        // A row without a code leaves group 4 empty, which toInt() turns into 0. If no user text
        // comes back, the sentence below falls back to the code and message just as the command
        // printed them.
        const QString why = Requester::userFailureText(m.captured(4).toInt(), m.captured(5));
        sentences << QCoreApplication::translate("ViewCertsList", "Блок %1 из %2 пропущен: %3")
                         .arg(m.captured(1), m.captured(2), why.isEmpty() ? m.captured(3) + m.captured(5) : why);
        // The pattern is not tied to the start of the row, so other text may stand before
        // "[skipped]"; it is cut off here.
        lines << text.mid(m.capturedStart(0));
    }
    *details = lines.join('\n');
    // Empty when no row matched, which _onImpBtn takes as nothing to report. *details is
    // overwritten in either case, so the caller must pass a valid pointer.
    return sentences.join("\n\n");
}

}  // namespace

ViewCertsStorage::ViewCertsStorage(QWidget* parent) : ViewWidget(parent), tabs_(new WrappingTabWidget)
{
    auto* layout = new QVBoxLayout(this);
    tabs_->setStyleSheet(
        "::tab {border: 0px ; padding: 5px;} ::tab:selected{ background: lightgray; border-top: "
        "1px solid rgb(66,186,151)} ::tab:hover{border-top: 1px solid  rgb(66,186,151); "
        "background:  rgba(66,186,151, 35);}");
    // The lists are created without a parent; addTab makes them children of the tab widget, which
    // then deletes them with itself.
    tabs_->addTab(new ViewCertsList, tr("Список сертификатов"));
    tabs_->addTab(new ViewCsrsList, tr("Список запросов на сертификат"));
    tabs_->addTab(new ViewCrlsList, tr("Список отзыва сертификатов"));
    // Without this, a message about one tab's list would stay in view while another tab is open.
    connect(tabs_, &QTabWidget::currentChanged, this, [] { clearStatusMessage(); });
    layout->addWidget(tabs_);
}

ViewCertsList::ViewCertsList(QWidget* parent)
    : QWidget(parent), table_(new TableWidget), combo_(new QComboBox)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(makePageTitle(tr("Сертификаты")));
    nameForReaders(table_, tr("Сертификаты"));

    QPushButton* load = makeIconButton(":/get.png", tr("Загрузить сертификаты из хранилища"));
    QPushButton* info = makeIconButton(":/info.png", tr("Просмотр информации о сертификате"));
    QPushButton* import = makeIconButton(":/import.png", tr("Импортировать сертификат"));
    QPushButton* exportButton = makeIconButton(":/export.png", tr("Экспортировать сертификат"));
    QPushButton* del = makeIconButton(":/close.png", tr("Удалить"));
    buttons_ = {load, info, import, exportButton, del};
    // Makes Qt open the choices as a scrolling drop-down list instead of a menu-like popup laid
    // over the box.
    combo_->setStyleSheet("QComboBox { combobox-popup: 0 }");
    nameForReaders(combo_, tr("Хранилище"));
    // The storage's name has a line of its own, wide enough for the longest
    // one; the certificate actions are on the line below.
    auto* row = new QHBoxLayout;
    row->addWidget(load, 0, Qt::AlignLeft);
    row->addWidget(combo_, 1);
    layout->addLayout(row);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    for (QPushButton* b : {info, import, exportButton, del})
        actions->addWidget(b, 0, Qt::AlignRight);
    layout->addLayout(actions);
    layout->addWidget(table_);

    table_->setColumnCount(6);
    table_->setHorizontalHeaderLabels({tr("Идентификатор"), tr("Закрытый ключ"), QString(),
                                       tr("Имя субъекта"), tr("Имя издателя"), tr("Срок действия")});
    // The hidden columns hold working data: 0 the usi that the row actions send, 1 the key name
    // that the information dialog gets. Cells are read by number throughout this class, so moving
    // a column means changing those numbers too.
    table_->setColumnHidden(0, true);
    table_->setColumnHidden(1, true);
    // Column 2 shows only the key icon. It gets a fixed width equal to the smallest row height, so
    // the cell is roughly square and the names keep the rest of the space.
    table_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Fixed);
    table_->horizontalHeader()->setMinimumSectionSize(table_->verticalHeader()->minimumSectionSize());
    table_->setColumnWidth(2, table_->verticalHeader()->minimumSectionSize());

    connect(load, &QPushButton::clicked, this, &ViewCertsList::_onGetBtn);
    // Also fires when the first name is added to the empty box, because Qt then makes it current.
    // The first storage is thus loaded without a click, provided this connection exists before the
    // names arrive.
    connect(combo_, &QComboBox::currentTextChanged, this, &ViewCertsList::_onGetBtn);
    connect(info, &QPushButton::clicked, this, &ViewCertsList::_onInfoBtn);
    connect(import, &QPushButton::clicked, this, &ViewCertsList::_onImpBtn);
    connect(exportButton, &QPushButton::clicked, this, &ViewCertsList::_onExpBtn);
    connect(del, &QPushButton::clicked, this, &ViewCertsList::_onDelBtn);
    connect(table_, &QTableWidget::itemDoubleClicked, this, &ViewCertsList::_tableItemDoubleClicked);
    // Only the buttons that act on a row are passed. Load and import work without one and are left
    // out.
    wireListTable(table_, this, {exportButton, info, del}, [this] { return contextMenu(); });

    Requester* r = Requester::instance();
    connect(this, &ViewCertsList::sendRequestGetCertsStorageNames, r,
            &Requester::sendRequestGetCertsStorageNames);
    connect(this, &ViewCertsList::sendRequestGetCerts, r, &Requester::sendRequestGetCerts);
    connect(this, &ViewCertsList::sendRequestGetCertInfo, r, &Requester::sendRequestGetCertInfo);
    connect(this, &ViewCertsList::sendRequestGetCertByUsi, r, &Requester::sendRequestGetCertByUsi);
    // Replies come back as signals, not as return values, so a slot can tell what a reply belongs
    // to only from the arguments it gets.
    connect(r, &Requester::sendResponseGetCertsStorageNames, this,
            &ViewCertsList::responseGetCertsStorageNames);
    connect(r, &Requester::sendResponseGetCerts, this, &ViewCertsList::responseGetCerts);
    connect(r, &Requester::sendResponseGetCertInfoToFillTable, this,
            &ViewCertsList::responseGetCertsInfoToFillTable);
    connect(r, &Requester::sendResponseGetCertByUsi, this, &ViewCertsList::responseGetCertByUsi);
}

// The layout made both widgets children of this one, so the QWidget destructor deletes them right
// after this body. Deleting an object drops its pending deleteLater(), so that does not lead to a
// second deletion.
ViewCertsList::~ViewCertsList()
{
    table_->clear();
    table_->setRowCount(0);
    table_->deleteLater();
    combo_->deleteLater();
}

// Builds the menu on the first call and returns the same one afterwards. This widget is its parent
// and deletes it, so callers must not.
QMenu* ViewCertsList::contextMenu()
{
    if (!menu_) {
        menu_ = new QMenu(this);
        menu_->addAction(tr("Информация о сертификате"), this, &ViewCertsList::_onInfoBtn);
        menu_->addAction(tr("Экспортировать сертификат"), this, &ViewCertsList::_onExpBtn);
        menu_->addSeparator();
        menu_->addAction(QIcon(":/close.png"), tr("Удалить"), this, &ViewCertsList::_onDelBtn);
    }
    return menu_;
}

// The box shows labels, but requests and commands need the key, such as "current" or "TrustedCA".
// This reverses the fieldLabel() step of responseGetCertsStorageNames.
QString ViewCertsList::storage() const { return fieldKeyByLabel(combo_->currentText()); }

// Asks only for what is still empty, so coming back to a filled tab sends nothing. A storage with
// no certificates is asked again at each showing.
void ViewCertsList::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (combo_->count() == 0)
        emit sendRequestGetCertsStorageNames();
    if (table_->rowCount() == 0)
        emit sendRequestGetCerts(storage());
}

// Disabling the widget, directly or through a parent, empties the table. That also makes showEvent
// load the list anew, since it asks only when there are no rows.
void ViewCertsList::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        table_->setRowCount(0);
}

// Names are appended to those already in the box, so a second request for them would give
// duplicates; showEvent therefore asks only while the box is empty.
void ViewCertsList::responseGetCertsStorageNames(ReplyList response)
{
    for (const ReplyRecord& record : response)
        combo_->addItem(fieldLabel(record.value("name")));
}

// Rows are only ever appended by the replies, so the old ones must go first or the list would show
// them beside the new ones.
void ViewCertsList::reload()
{
    table_->setRowCount(0);
    emit sendRequestGetCerts(storage());
}

void ViewCertsList::_onGetBtn() { reload(); }

// Second step of the fill: the list reply gives identifiers, and the table needs the details of
// each.
void ViewCertsList::responseGetCerts(ReplyList response)
{
    // Read once, so every detail request of this reply names the same storage.
    const QString name = storage();
    for (const ReplyRecord& record : response) {
        // A record without a usi cannot be asked about and gets no row. The request code passed
        // below marks the reply as one for the table, which responseGetCertsInfoToFillTable takes.
        if (record.contains("usi"))
            emit sendRequestGetCertInfo(name, record.value("usi"),
                                        RequestCode::GetCertInfoToFillTable);
    }
    table_->setResizeToContents({2, 5});
    table_->fitColumns();
    table_->toggleSort(-1);
}

void ViewCertsList::responseGetCertsInfoToFillTable(ReplyRecord response)
{
    // An empty reply would otherwise add a blank row with no usi, which no action could use.
    if (response.isEmpty())
        return;
    _addTableRow(response);
}

void ViewCertsList::_addTableRow(const ReplyRecord& record)
{
    const int row = table_->rowCount();
    table_->insertRow(row);
    table_->setItem(row, 0, new QTableWidgetItem(record.value("usi")));
    auto* keyItem = new QTableWidgetItem;
    // The icon needs both fields: a key named in the record and one present in the storage.
    // Without them the cell still gets an item, just with no icon, and column 1 stays unset.
    if (!record.value("key").isEmpty() && !record.value("hasKeyInStorage").isEmpty()) {
        keyItem->setIcon(QIcon(":/key.png"));
        if (!record.value("keyName").isEmpty())
            table_->setItem(row, 1, new QTableWidgetItem(record.value("keyName")));
    }
    table_->setItem(row, 2, keyItem);
    // Only the CN part of the full name is shown. Column 3 is used again as the proposed file name
    // on export and in the delete question.
    table_->setItem(row, 3, new QTableWidgetItem(extractCN(record.value("subjectName"))));
    table_->setItem(row, 4, new QTableWidgetItem(extractCN(record.value("issuerName"))));
    // The date is read back from the item as a QDateTime, so the comparison does not depend on how
    // it is shown. An end date of yesterday turns red; one of tomorrow keeps the normal colour.
    QTableWidgetItem* date = dateItem(record.value("notAfter"));
    if (date->data(Qt::DisplayRole).toDateTime() < QDateTime::currentDateTime())
        date->setForeground(QBrush(Qt::red));
    table_->setItem(row, 5, date);
}

// The first click of a double click has already made the row current, so the item itself is not
// needed.
void ViewCertsList::_tableItemDoubleClicked(QTableWidgetItem*) { _onInfoBtn(); }

void ViewCertsList::_onInfoBtn()
{
    // Without a current row there is nothing to look at.
    const QString usi = table_->currentRowText(0);
    if (usi.isEmpty())
        return;
    // The last argument comes back with the reply as exportCert; false opens the dialog, true
    // saves a file.
    emit sendRequestGetCertByUsi(storage(), usi, false);
}

void ViewCertsList::_onExpBtn()
{
    if (!table_->currentItem()) {
        showResult(QString());
        return;
    }
    emit sendRequestGetCertByUsi(storage(), table_->currentRowText(0), true);
}

// Serves both viewing and exporting, since both send the same request and differ only in
// exportCert.
void ViewCertsList::responseGetCertByUsi(ReplyRecord response, bool exportCert,
                                         std::shared_ptr<CertsChain> chain)
{
    if (response.isEmpty()) {
        Interaction::current().messageBox(Interaction::Box::Information, this, tr("Сообщение"),
                                          tr("Сертификат не найден"));
        return;
    }
    // The row of the certificate the reply is for, whatever row is current now.
    const int row = rowOfUsi(table_, response.value("usi"));
    if (exportCert) {
        // The value is base64 text, which is plain ASCII, so toLatin1() loses nothing. The decoded
        // bytes are what goes into the file.
        const QByteArray bytes = QByteArray::fromBase64(response.value("value").toLatin1());
        // The lambda refers to the local bytes, so it may be called only while saveToFile is
        // running, not kept for later.
        const SaveOutcome saved = saveToFile(this, cleanFileName(cellText(table_, row, 3)),
                                             "Certificate File(*.cer)",
                                             [&](const QString&) { return bytes; });
        showSaveOutcome(this, saved, tr("Сертификат ") + saved.path + tr(" экспортирован"));
        return;
    }
    // Column 1 supplies the key name; it is filled only for certificates whose key is in the
    // storage.
    auto* dialog = new DialogViewCertInfo(response.value("usi"), response.value("value"),
                                          response.value("verificationStatus"),
                                          cellText(table_, row, 1), chain, this);
    // deleteLater() waits for the event loop, so the dialog is not destroyed while its own
    // finished signal is still being handled.
    connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    // The dialog can ask for another certificate by usi. That reply returns to this same slot with
    // export off and opens one more dialog.
    connect(dialog, &DialogViewCertInfo::onShowCertBtnClicked, this,
            [this](const QString& usi) { emit sendRequestGetCertByUsi(QString(), usi, false); });
    Interaction::current().runDialog(*dialog);
}

namespace {

// Whether the file holds a revocation list (DER or PEM).
bool isRevocationList(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened counts as not a list, so the import goes on and the add command
    // gets to report on it.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    // Parsing is the test: the list object is dropped at once, and only whether its constructor
    // throws matters.
    try {
        CRL list(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        return true;
    } catch (const std::exception&) {
        // Not a list: the service program judges the file.
        return false;
    }
}

}  // namespace

void ViewCertsList::_onImpBtn()
{
    const QString path = openFromExportFolder(this);
    if (path.isEmpty())
        return;
    // Checked before any command runs, so a revocation list never reaches the add-certificate
    // commands and the user is pointed to the right tab.
    if (isRevocationList(path)) {
        Interaction::current().messageBox(
            Interaction::Box::Information, this, tr("Сообщение"),
            tr("Файл является списком отзыва сертификатов (CRL), а не сертификатом. Импортируйте его на "
               "вкладке «%1».")
                .arg(QCoreApplication::translate("ViewCertsStorage", "Список отзыва сертификатов")));
        return;
    }
    // Argument lists: a path with blanks stays one argument, unquoted.
    const QString name = storage();
    QByteArray output;
    bool added = false;
    // The storage decides both the program and the command. With any other key nothing runs, added
    // stays false and only the reload below follows.
    if (name == "current")
        added = Requester::instance()->runProcess("Talvex", {"add-certificate", path}, 30000, {}, &output);
    else if (name == "TrustedCA")
        added = Requester::instance()->runProcess("runas", {"add-root-certificate", path}, 30000, {}, &output);
    // Done whatever runProcess returned, and before the message, so the refresh does not wait for
    // the user to close the box.
    reload();
    // What was added is in the list; what the file held besides is said here.
    QString details;
    // The output is searched only after success. If block 2 of 2 was skipped, the box shows one
    // sentence and details holds that one line; if none was, no box appears.
    const QString skipped = added ? skippedBlocks(output, &details) : QString();
    if (!skipped.isEmpty())
        Interaction::current().detailedBox(
            Interaction::Box::Information, this, tr("Сообщение"),
            tr("Не все сертификаты файла добавлены в хранилище.") + "\n\n" + skipped, details);
}

void ViewCertsList::_onDelBtn()
{
    // Throwing leaves the slot before the question is asked or any command is run.
    if (!table_->selectionModel()->hasSelection())
        throw ExceptionBox(tr("Необходимо выбрать сертификат!"));
    // Both texts are read before the question, so a change of current row while it is open cannot
    // change which certificate is removed. The usi names the certificate to the command; the CN is
    // only for the user.
    const QString usi = table_->currentRowText(0);
    const QString cn = table_->currentRowText(3);
    if (!confirmBox(tr("Талвекс"), tr("Удалить сертификат ") + "\"" + "CN=" + cn + "\"" + "?",
                    tr("Удалить"), tr("Отмена")))
        return;
    const QString name = storage();
    // As with import, a storage other than these two runs no command, and the table is reloaded
    // all the same.
    if (name == "current")
        Requester::instance()->runProcess("Talvex", {"remove-certificate-by-usi", usi}, 30000);
    else if (name == "TrustedCA")
        Requester::instance()->runProcess("runas", {"remove-root-certificate-by-usi", usi}, 30000);
    showResult(QString());
    reload();
}
