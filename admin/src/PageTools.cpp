/*
 * Builds and wires the widgets that list pages and viewers share, and carries a save from the file
 * dialog to the disk and on to the user. Column 0 of a table holds its key: row lookup compares
 * it, a click makes its cell current, and a field pane hides it and shows its text below. A save
 * takes two calls: saveToFile asks for the name, fetches the content and writes it, and
 * showSaveOutcome turns the returned SaveOutcome into a box, a status message or nothing.
 */
#include "PageTools.h"

#include "Interaction.h"
#include "Settings.h"
#include "Widgets.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <QFile>
#include <QMenu>
#include <QPointer>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyledItemDelegate>
#include <QHeaderView>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The label has no parent yet; the caller's layout has to take it over.
QLabel* makePageTitle(const QString& text)
{
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setPointSize(14);
    label->setFont(font);
    label->setContentsMargins(0, 5, 0, 5);
    return label;
}

QPushButton* makeIconButton(const QString& icon, const QString& toolTip)
{
    auto* button = new QPushButton(QIcon(icon), QString());
    button->setToolTip(toolTip);
    // The button shows no text, so the tooltip's words are passed on as its name too.
    nameForReaders(button, toolTip);
    return button;
}

QLabel* makeStretchLabel() { return new QLabel(" "); }

int rowOfUsi(const QTableWidget* table, const QString& usi)
{
    // cellText reads a missing cell as empty text, so an empty usi would match a row that has no
    // item in column 0.
    if (usi.isEmpty())
        return -1;
    for (int row = 0; row < table->rowCount(); ++row) {
        if (cellText(table, row, 0) == usi)
            return row;
    }
    return -1;
}

QString cellText(const QTableWidget* table, int row, int column)
{
    // A negative row is what currentCellChanged reports when no cell is current; it reads as empty
    // text.
    const QTableWidgetItem* item = row < 0 ? nullptr : table->item(row, column);
    return item ? item->text() : QString();
}

QString cleanFileName(const QString& name)
{
    // \w and \d of every script, as a user's names are written.
    static const QRegularExpression outside(QStringLiteral("[^\\d\\w\\s_+.-]+"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    QString cleaned = name;
    // A slash is replaced too, so the result is a single path component: "a/b: c*?.csr" becomes
    // "a_b_ c_.csr".
    cleaned.replace(outside, QStringLiteral("_"));
    return cleaned;
}

bool confirmBox(const QString& title, const QString& text, const QString& acceptText,
                const QString& rejectText)
{
    return Interaction::current().question(title, text, acceptText, rejectText);
}

namespace {

// On false, errno still holds the cause for writeFile to read. A short write is continued: if 4 of
// 10 bytes went out, the next round starts at the fifth with 6 left.
bool writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0) {
            // A signal came before any byte was written, so the same call is simply repeated.
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

// 0, or the errno of the call that failed.
int writeFile(const QString& path, const QByteArray& bytes, bool ownerOnly)
{
    const QByteArray name = QFile::encodeName(path);
    // The mode counts only for a file that open() creates, and the umask is taken off it: 0666
    // under umask 022 gives 0644.
    const mode_t mode = ownerOnly ? 0600 : 0666;
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return errno;
    // A file that was there keeps its mode unless we narrow it.
    int error = 0;
    // Narrowed before the first byte goes in; if that fails, nothing is written.
    if (ownerOnly && ::fchmod(fd, 0600) != 0)
        error = errno;
    if (!error && !writeAll(fd, bytes))
        error = errno;
    // close() can report a write error that was held back until then. An earlier error is the
    // cause and is kept.
    if (::close(fd) != 0 && !error)
        error = errno;
    return error;
}

}  // namespace

SaveOutcome saveToFile(QWidget* parent, const QString& defaultName, const QString& filter,
                       const std::function<QByteArray(const QString&)>& content, bool ownerOnly)
{
    // Joined without a separator, so the folder has to end in "/": "/tmp/out/" and "a.csr" give
    // "/tmp/out/a.csr".
    const QString start = (Settings::instance() ? Settings::instance()->exportPath() : QString()) +
                          defaultName;
    // A name with none of the filter's extensions is saved with the first one's.
    const QString path =
        withFilterSuffix(Interaction::current().saveFileName(parent, QString(), start, filter), filter);
    if (path.isEmpty())
        return {SaveOutcome::NoName, path};
    // content is called only once a name is chosen, with the final path, and before the file is
    // opened and truncated.
    if (const int error = writeFile(path, content(path), ownerOnly)) {
        writeLog(logPath(), "Can't open file: \"" + path + "\": " + QString::fromLocal8Bit(std::strerror(error)),
                 ERROR);
        return {SaveOutcome::OpenFailed, path, error};
    }
    return {SaveOutcome::Saved, path, 0};
}

QString writeFailureReason(int error)
{
    switch (error) {
    case ENOENT:
        return QCoreApplication::translate("PageTools", "папка не существует");
    case EACCES:
    case EPERM:
        return QCoreApplication::translate("PageTools", "нет прав на запись");
    case EISDIR:
        return QCoreApplication::translate("PageTools", "это папка");
    case ENOTDIR:
        return QCoreApplication::translate("PageTools", "часть пути не является папкой");
    case ENOSPC:
    case EDQUOT:
        return QCoreApplication::translate("PageTools", "на диске нет места");
    case EROFS:
        return QCoreApplication::translate("PageTools", "диск только для чтения");
    case ENAMETOOLONG:
        return QCoreApplication::translate("PageTools", "слишком длинное имя");
    default:
        // Causes without a sentence of ours get the system's text, which comes in the locale's
        // encoding.
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

bool showSaveOutcome(QWidget* parent, const SaveOutcome& outcome, const QString& saved)
{
    switch (outcome.result) {
    case SaveOutcome::NoName:
        return false;
    case SaveOutcome::OpenFailed:
        Interaction::current().messageBox(
            Interaction::Box::Warning, parent, QCoreApplication::translate("PageTools", "Ошибка"),
            QCoreApplication::translate("PageTools", "Не удалось сохранить файл") + "\n" + outcome.path + "\n" +
                QCoreApplication::translate("PageTools", "Причина: ") + writeFailureReason(outcome.error));
        return false;
    case SaveOutcome::Saved:
        break;
    }
    showResult(saved);
    return true;
}

QString openFromExportFolder(QWidget* parent)
{
    // path() drops what follows the last slash: "/tmp/out/" gives "/tmp/out", while "/tmp/out"
    // would give "/tmp".
    const QString folder =
        Settings::instance() ? QFileInfo(Settings::instance()->exportPath()).path() : QString();
    return Interaction::current().openFileName(parent, QString(), folder, QString());
}

void makeRowCurrent(QTableWidget* table, int row)
{
    if (row < 0) {
        // Clears the current cell along with the selection, so a field pane's text empties too.
        table->selectionModel()->clear();
        return;
    }
    table->setCurrentCell(row, 0);
}

void runContextMenu(QTableWidget* table, const QPoint& pos, QMenu* menu)
{
    const QModelIndex index = table->indexAt(pos);
    if (index.isValid())
        table->setCurrentCell(index.row(), 0);
    else
        table->selectionModel()->clear();
    // Returns once the menu has closed; the menu is not deleted here.
    menu->exec(QCursor::pos());
}

void wireListTable(QTableWidget* table, QWidget* page, const QList<QPushButton*>& selectionButtons,
                   const std::function<QMenu*()>& menu)
{
    for (QPushButton* button : selectionButtons)
        button->setEnabled(false);
    // page is the context object, so these connections end when it is destroyed.
    QObject::connect(table, &QTableWidget::cellClicked, page,
                     [table](int row, int) { makeRowCurrent(table, row); });
    // The signal comes only from a table whose policy is Qt::CustomContextMenu, which is not set
    // here. menu() is evaluated before runContextMenu moves the current row, so whatever depends
    // on the row belongs in the menu's actions, not in building it.
    QObject::connect(table, &QWidget::customContextMenuRequested, page,
                     [table, menu](const QPoint& pos) { runContextMenu(table, pos, menu()); });
    // Guarded: the buttons may go before the table while the page is torn down.
    QList<QPointer<QPushButton>> buttons;
    for (QPushButton* button : selectionButtons)
        buttons.append(button);
    QObject::connect(table, &QTableWidget::itemSelectionChanged, page, [table, buttons] {
        // selectedItems() lists only cells that have an item; a selected row without items leaves
        // the buttons disabled.
        const bool selected = !table->selectedItems().isEmpty();
        for (const QPointer<QPushButton>& button : buttons) {
            if (button)
                button->setEnabled(selected);
        }
    });
}

void removeRowOfUsi(QTableWidget* table, const QString& usi)
{
    const int row = rowOfUsi(table, usi);
    if (row >= 0)
        table->removeRow(row);
}

namespace {

// A date-time cell: a screen reader reads the text its table shows, not
// the date's ISO form.
class DateItem : public QTableWidgetItem {
public:
    // Only the accessible text differs; the other roles, and with them sorting, keep the
    // QDateTime.
    QVariant data(int role) const override
    {
        if (role != Qt::AccessibleTextRole)
            return QTableWidgetItem::data(role);
        const QVariant value = QTableWidgetItem::data(Qt::DisplayRole);
        const QTableWidget* table = tableWidget();
        // The table's delegate formats the date as the view does. An item not yet in a table, or
        // under another kind of delegate, falls back to the locale's short format.
        if (auto* delegate = table ? qobject_cast<QStyledItemDelegate*>(table->itemDelegate()) : nullptr)
            return delegate->displayText(value, table->locale());
        return QLocale().toString(value.toDateTime(), QLocale::ShortFormat);
    }
    // Without this, a clone would be a plain QTableWidgetItem and lose the text made above.
    QTableWidgetItem* clone() const override { return new DateItem(*this); }
};

}  // namespace

QTableWidgetItem* dateItem(const QString& text)
{
    auto* item = new DateItem;
    // Stored as a date, "31.01.2024 09:00:00" sorts before "01.02.2024 09:00:00"; as text it would
    // come after. Text in another form gives an invalid date.
    item->setData(Qt::DisplayRole, QDateTime::fromString(text, "dd.MM.yyyy hh:mm:ss"));
    return item;
}

TableWidget* makeViewerTable(const QStringList& headers)
{
    auto* table = new TableWidget;
    table->setColumnCount(headers.size());
    table->setHorizontalHeaderLabels(headers);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

// headers needs three entries, in the order addFieldRow fills the columns: full value, label,
// value as shown.
FieldPane addFieldPane(QVBoxLayout* layout, const QStringList& headers)
{
    FieldPane pane{makeViewerTable(headers), new QTextEdit};
    pane.table->setColumnHidden(0, true);
    // The field names are read whole; the values take the rest.
    pane.table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    pane.value->setReadOnly(true);
    nameForReaders(pane.table, headers.value(1));
    nameForReaders(pane.value, headers.value(2));
    layout->addWidget(pane.table);
    layout->addWidget(pane.value);
    // The lambda copies the two pointers, and the connection ends with the text widget. Row -1
    // empties the text through cellText.
    QObject::connect(pane.table, &QTableWidget::currentCellChanged, pane.value,
                     [pane](int row) { pane.value->setPlainText(cellText(pane.table, row, 0)); });
    return pane;
}

void addFieldRow(QTableWidget* table, const QString& full, QTableWidgetItem* label,
                 const QString& shown)
{
    // Sorting must be off while rows are added: setting an item in the sort column would move the
    // row between these calls.
    const int row = table->rowCount();
    table->insertRow(row);
    table->setItem(row, 0, new QTableWidgetItem(full));
    table->setItem(row, 1, label);
    table->setItem(row, 2, new QTableWidgetItem(shown));
}

void showResult(const QString& text) { showStatusMessage(text); }
