// The GUI's own widgets: the west-side tab widget, the list table and the
// tree of collapsible sections.
#ifndef TALVEX_ADMIN_WIDGETS_H
#define TALVEX_ADMIN_WIDGETS_H

#include <QList>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QWidget>

class TabBar : public QTabBar {
    Q_OBJECT
public:
    using QTabBar::QTabBar;

protected:
    // Long labels take two lines rather than the pages' width.
    QSize tabSizeHint(int index) const override;
    void paintEvent(QPaintEvent* event) override;
    // The pages stand one under another: Up and Down move between them.
    void keyPressEvent(QKeyEvent* event) override;

private:
    int lineWidth() const;
    QRect textRect(int index) const;
};

class TabWidget : public QTabWidget {
    Q_OBJECT
public:
    explicit TabWidget(QWidget* parent = nullptr);
};

// The tab bar of a page's inner tabs: where the texts do not fit side by
// side, the tabs share the width of their tab widget in proportion to their
// texts, and each text wraps onto a second line.
class WrappingTabBar : public QTabBar {
    Q_OBJECT
public:
    explicit WrappingTabBar(QWidget* parent = nullptr);

    // True while the tabs share the width and their texts wrap.
    bool crowded() const;

protected:
    QSize tabSizeHint(int index) const override;
    QSize minimumTabSizeHint(int index) const override;
    void paintEvent(QPaintEvent* event) override;

private:
    int room() const;
    int naturalWidth(int index) const;
};

// A tab widget with a WrappingTabBar, laid out anew at each resize.
class WrappingTabWidget : public QTabWidget {
    Q_OBJECT
public:
    explicit WrappingTabWidget(QWidget* parent = nullptr);
    WrappingTabBar* wrappingBar() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

class TableWidget : public QTableWidget {
    Q_OBJECT
public:
    explicit TableWidget(QWidget* parent = nullptr);

    QString currentRowText(int column) const;
    void setResizeToContents(const QList<int>& columns);
    void fitColumns();
    void toggleSort(int column);

    int sortColumn() const { return sortedColumn; }
    bool sortDescending() const { return descending; }

    // Whether the cell's text is wider than its place (it is shown cut).
    bool textCut(const QTableWidgetItem* item) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    // A cut text without a tool tip of its own is read whole in one.
    bool viewportEvent(QEvent* event) override;

private:
    void headerClicked(int column);
    void sortRows();

    int sortedColumn = -1;
    bool descending = false;
};

class TreeWidget : public QTreeWidget {
    Q_OBJECT
public:
    explicit TreeWidget(QWidget* parent = nullptr);

    void addSection(const QString& title, QWidget* content);
    void addInfoSection(const QString& title, const QString& description, QWidget* content);

protected:
    // Keys its widgets leave go on to the page: the tree itself takes none
    // (Left would close a section under a focused button).
    void keyPressEvent(QKeyEvent* event) override;
};

// The header of one section of a TreeWidget.
class Widget : public QWidget {
    Q_OBJECT
public:
    Widget(QTreeWidgetItem* item, const QString& title, const QString& description,
           QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QTreeWidgetItem* item;
};

// How screen readers see our widgets (named combo boxes, section trees as
// groups); done once, before any widget is made.
void installReaderInterfaces();
// Drops an interface of `widget` that was asked for while the widget was
// still being made, so that screen readers get the one made for it.
void useReaderInterface(QWidget* widget);

// A control's name for screen readers: its label (or tool tip) without the
// closing colon, mark and blanks. A combo box's list gets it too.
void nameForReaders(QWidget* control, const QString& label);

// What a window manager's frame may take of a screen's height (title bar
// and borders), left free when a window is sized from the screen.
constexpr int kFrameRoom = 60;

// The available area (less panels) of the screen the widget is on, or will
// open on: its parent window's screen for a window not shown yet.
QRect availableScreenArea(const QWidget* widget);
// A window's size laid out for the program's font (10 points at 96 dpi),
// grown with the font the widget has (a larger font or a higher dpi) and
// kept within the available area, less the room of a frame.
QSize fontSized(const QWidget* widget, const QSize& base);

// A top-level window moved, and shrunk where it is larger, so that all of it,
// the title bar its window manager adds included, lies inside that area.
void keepInsideScreen(QWidget* window);

#endif
