// What the list pages share: title, icon buttons, the button row, row
// lookup, the confirmation box, file-name cleaning and the save dialog; and
// the field tables of the viewers.
#ifndef TALVEX_ADMIN_PAGETOOLS_H
#define TALVEX_ADMIN_PAGETOOLS_H

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QString>

#include <functional>

class QHBoxLayout;
class QLabel;
class QMenu;
class QPoint;
class QTableWidgetItem;
class QPushButton;
class QTableWidget;
class QTextEdit;
class QVBoxLayout;
class TableWidget;
class QWidget;

// The page title: its own font family at 14 points, margins 0, 5, 0, 5.
QLabel* makePageTitle(const QString& text);
// An icon-only button with a tooltip.
QPushButton* makeIconButton(const QString& icon, const QString& toolTip);
// The stretching " " label of a button row.
QLabel* makeStretchLabel();

// The row whose column 0 holds usi; -1 when none does (or usi is empty).
int rowOfUsi(const QTableWidget* table, const QString& usi);
// The text of a cell; empty when the cell has no item.
QString cellText(const QTableWidget* table, int row, int column);

// Only digits, word characters, white space, "_", "+", "." and "-" stay;
// every other run becomes one "_".
QString cleanFileName(const QString& name);

// The deletion box: true for "Delete" (Ok).
bool confirmBox(const QString& title, const QString& text, const QString& acceptText,
                const QString& rejectText);

// How a save went.
struct SaveOutcome {
    enum Result { Saved, NoName, OpenFailed } result;
    QString path;
    int error = 0;  // errno of a failed write
};

// The save dialog under ExportPath with defaultName and filter, then the
// file written with content(path). An owner-only file gets mode 0600,
// also when it existed before. Logs "Can't open file" on failure.
SaveOutcome saveToFile(QWidget* parent, const QString& defaultName, const QString& filter,
                       const std::function<QByteArray(const QString&)>& content,
                       bool ownerOnly = false);

// After a save: saved in the status bar once the file is written (true); a
// box over parent naming the file and the reason when it could not be; nothing
// when the dialog was cancelled.
bool showSaveOutcome(QWidget* parent, const SaveOutcome& outcome, const QString& saved);
// Why a file could not be written, in the user's words.
QString writeFailureReason(int error);

// The open dialog in the folder of ExportPath; empty when cancelled.
QString openFromExportFolder(QWidget* parent);

// Cell (row, 0) current; a negative row clears the selection model.
void makeRowCurrent(QTableWidget* table, int row);
// The right click: the row under pos becomes current (or the selection is
// cleared), then the menu runs at the cursor.
void runContextMenu(QTableWidget* table, const QPoint& pos, QMenu* menu);
// The wiring every list table has: a click makes its row current, a right
// click runs menu() there (runContextMenu), and selectionButtons start
// disabled and are enabled only while a row is selected.
void wireListTable(QTableWidget* table, QWidget* page, const QList<QPushButton*>& selectionButtons,
                   const std::function<QMenu*()>& menu);
// The row whose column 0 holds usi removed, when there is one.
void removeRowOfUsi(QTableWidget* table, const QString& usi);
// "dd.MM.yyyy hh:mm:ss" as a date-time item, so sorting is chronological.
QTableWidgetItem* dateItem(const QString& text);

// A viewer's table: these headers, columns resized by hand, the last one
// stretching.
TableWidget* makeViewerTable(const QStringList& headers);
// A viewer's field pane, added to layout: a table with headers (column 0
// hidden) above a read-only text that shows column 0 of the current row
// (empty when there is none).
struct FieldPane {
    TableWidget* table;
    QTextEdit* value;
};
FieldPane addFieldPane(QVBoxLayout* layout, const QStringList& headers);
// A row appended to a field pane's table: the full value (column 0), the
// label's item (owned by the table), and the value as shown.
void addFieldRow(QTableWidget* table, const QString& full, QTableWidgetItem* label,
                 const QString& shown);

// The status bar for 60 s.
void showResult(const QString& text);

#endif
