/*
 * Draws and lays out the program's tab bars, list table and collapsible sections, tells screen
 * readers how to see them, and fits windows to the screen. Both tab bars compute tab sizes in
 * tabSizeHint and paint the wrapped text themselves, so measuring and painting must be changed
 * together. The table keeps its own sort column and direction and shares spare width among its
 * columns at each resize. Reader interfaces come from a factory installed once, and an interface
 * cached too early is dropped so that the factory is asked again. The window helpers work from the
 * screen's available area and the window manager's frame.
 */
#include "Widgets.h"

#include <QApplication>
#include <QGuiApplication>
#include <QAbstractItemDelegate>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QFontInfo>
#include <QHeaderView>
#include <QScreen>
#include <QLabel>
#include <QPainter>
#include <QPen>
#include <QStyleOptionTab>
#include <QStylePainter>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QStyle>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int kSideTextLeft = 10;  // where a side tab's text starts
// A floor in pixels, so that a bar with only short words, or with no tabs yet, does not become a
// narrow strip.
constexpr int kSideMinimumLine = 120;
}  // namespace

// The widest single word over all tabs, but at least the minimum, so every tab wraps at the same
// width. With words of 80 and 150 pixels the line is 150 wide.
int TabBar::lineWidth() const
{
    // Labels break between words, never inside one.
    const QFontMetrics metrics(font());
    int widest = kSideMinimumLine;
    for (int i = 0; i < count(); ++i) {
        for (const QString& word : tabText(i).split(' ', Qt::SkipEmptyParts))
            widest = std::max(widest, metrics.horizontalAdvance(word));
    }
    return widest;
}

QRect TabBar::textRect(int index) const
{
    const QFontMetrics metrics(font());
    // The height of 10000 only leaves room for any number of lines; the rectangle returned is as
    // high as the wrapped text needs.
    return metrics.boundingRect(QRect(0, 0, lineWidth(), 10000), Qt::AlignLeft | Qt::TextWordWrap, tabText(index));
}

QSize TabBar::tabSizeHint(int index) const
{
    // For tabs on the west side QTabBar gives the size of a label turned on its side; swapping
    // width and height gives that of a horizontal one.
    QSize size = QTabBar::tabSizeHint(index);
    size.transpose();
    // The style's room around a one-line label, kept around the wrapped one.
    const QFontMetrics metrics(font());
    const int extraWidth = std::max(0, size.width() - metrics.horizontalAdvance(tabText(index)));
    const int extraHeight = std::max(0, size.height() - metrics.height());
    const QRect text = textRect(index);
    // Take a swapped hint of 180 by 32 for a text 150 wide and 16 high: 30 and 16 are the style's
    // room. Wrapped at 120 into two lines of 16, the tab becomes 150 by 48.
    return QSize(std::max(lineWidth(), text.width()) + extraWidth, text.height() + extraHeight);
}

// Only the tab's shape is left to the style, which would draw a west-side label rotated; the text
// is drawn here horizontally and wrapped.
void TabBar::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    for (int i = 0; i < count(); ++i) {
        QStyleOptionTab option;
        initStyleOption(&option, i);
        painter.setPen(isTabEnabled(i) ? Qt::black : Qt::gray);
        painter.drawControl(QStyle::CE_TabBarTabShape, option);
        const QRect place = option.rect.adjusted(kSideTextLeft, 0, 0, 0);
        painter.drawText(place, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, tabText(i));
        // The page the keyboard is on, whichever way the focus came (the
        // style marks only a focus that came by Tab).
        if (hasFocus() && i == currentIndex()) {
            painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
            // The right and bottom edges take 4 because drawRect with a one-pixel pen reaches one
            // pixel further there; the dotted frame ends up 3 pixels inside on every side.
            painter.drawRect(option.rect.adjusted(3, 3, -4, -4));
        }
    }
}

void TabBar::keyPressEvent(QKeyEvent* event)
{
    const int step = event->key() == Qt::Key_Up ? -1 : event->key() == Qt::Key_Down ? 1 : 0;
    // Other keys, and arrows pressed with a modifier, keep QTabBar's own handling.
    if (step == 0 || event->modifiers() != Qt::NoModifier) {
        QTabBar::keyPressEvent(event);
        return;
    }
    // Steps over disabled and hidden pages. If there is none further on, the current page stays;
    // the list does not wrap round.
    for (int i = currentIndex() + step; i >= 0 && i < count(); i += step) {
        if (isTabEnabled(i) && isTabVisible(i)) {
            setCurrentIndex(i);
            break;
        }
    }
    // The key counts as used even at the end of the list, so it does not go on to a parent widget.
    event->accept();
}

TabWidget::TabWidget(QWidget* parent) : QTabWidget(parent)
{
    auto* bar = new TabBar;
    // A page chosen with the mouse leaves the keyboard on the page list, so
    // that the arrows go on from there.
    bar->setFocusPolicy(Qt::StrongFocus);
    bar->setStyleSheet(
        "::tab{border: 0px ; padding: 15px; } ::tab:selected{ background:  rgb(66,186,151); } "
        "::tab:hover{border-bottom: 1px solid  rgb(66,186,151); background:  rgba(66,186,151, "
        "35);}");
    // Qt requires the bar to be set before any page is added. The tab widget takes ownership of
    // it.
    setTabBar(bar);
    setTabPosition(QTabWidget::West);
    setStyleSheet("::pane{border: 0px;  background:white; }");
}

namespace {
constexpr int kTabPadding = 5;  // the inner tabs' style sheet padding
}

// The widths come from tabSizeHint alone: texts are not shortened with dots, no scroll arrows
// appear, and tabs are not stretched to fill the bar.
WrappingTabBar::WrappingTabBar(QWidget* parent) : QTabBar(parent)
{
    setElideMode(Qt::ElideNone);
    setUsesScrollButtons(false);
    setExpanding(false);
}

// Measures the tab widget, not the bar, since the bar's own width follows from the tab sizes that
// are being computed from this value.
int WrappingTabBar::room() const
{
    return parentWidget() ? parentWidget()->width() : width();
}

// The width of the text on one line plus 16 pixels: the padding on both sides and 6 to spare. A
// text of 84 pixels asks for 100.
int WrappingTabBar::naturalWidth(int index) const
{
    return fontMetrics().horizontalAdvance(tabText(index)) + 2 * kTabPadding + 6;
}

bool WrappingTabBar::crowded() const
{
    int total = 0;
    for (int i = 0; i < count(); ++i)
        total += naturalWidth(i);
    // Tabs that fill the room exactly still count as fitting.
    return total > room();
}

QSize WrappingTabBar::tabSizeHint(int index) const
{
    const int oneLine = fontMetrics().lineSpacing() + 2 * kTabPadding + 2;
    if (!crowded())
        return QSize(naturalWidth(index), oneLine);
    int total = 0;
    for (int i = 0; i < count(); ++i)
        total += naturalWidth(i);
    // Natural widths of 100, 200 and 300 in a room of 300 become 50, 100 and 150. Division rounds
    // down, so the shares never add up to more than the room; the 64-bit product keeps wide values
    // from overflowing.
    const int share = int(qint64(naturalWidth(index)) * room() / qMax(1, total));
    // While crowded, every tab gets the height of two lines, even one whose text fits on one, so
    // the row stays even.
    return QSize(share, oneLine + fontMetrics().lineSpacing());
}

// The same as the wanted size, so that Qt does not squeeze tabs below the shares worked out above.
QSize WrappingTabBar::minimumTabSizeHint(int index) const { return tabSizeHint(index); }

// The text is drawn here because the style's own tab label does not wrap. It stays inside the
// padding that naturalWidth counted.
void WrappingTabBar::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    for (int i = 0; i < count(); ++i) {
        QStyleOptionTab option;
        initStyleOption(&option, i);
        painter.drawControl(QStyle::CE_TabBarTabShape, option);
        painter.setPen(isTabEnabled(i) ? palette().color(QPalette::WindowText) : Qt::gray);
        painter.drawText(option.rect.adjusted(kTabPadding, kTabPadding, -kTabPadding, -kTabPadding),
                         Qt::AlignCenter | Qt::TextWordWrap, tabText(i));
    }
}

WrappingTabWidget::WrappingTabWidget(QWidget* parent) : QTabWidget(parent)
{
    setTabBar(new WrappingTabBar);
}

WrappingTabBar* WrappingTabWidget::wrappingBar() const
{
    // The cast holds because the constructor put a WrappingTabBar there; replacing the bar with
    // another type would break it.
    return static_cast<WrappingTabBar*>(tabBar());
}

// The elide mode does not change; setting it again is what makes QTabBar recompute its tab sizes.
// This comes before the base class places the bar and the pages.
void WrappingTabWidget::resizeEvent(QResizeEvent* event)
{
    // The tabs' sizes depend on this widget's width: lay them out again.
    tabBar()->setElideMode(Qt::ElideNone);
    QTabWidget::resizeEvent(event);
}

TableWidget::TableWidget(QWidget* parent) : QTableWidget(parent)
{
    // Qt's automatic sorting would move rows while a list is being filled, cell by cell. Sorting
    // is done on request through toggleSort instead.
    setSortingEnabled(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setShowGrid(false);
    // One line per cell: a text too long is cut at its end, not after its
    // first word ("Тестовый …" for every "Тестовый …" name).
    setWordWrap(false);
    verticalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setAlternatingRowColors(true);
    setMouseTracking(true);
    setStyleSheet(
        "::item{border-right: 1px solid lightgrey;} ::item:selected{selection-color: black; "
        "background-color: rgb(125, 209, 185);} *{ alternate-background-color:rgb(229, 229, 229); "
        "background-color: white; }");
    // With Qt's sorting off, this connection is what makes a click on a header sort.
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &TableWidget::headerClicked);
}

bool TableWidget::textCut(const QTableWidgetItem* cell) const
{
    if (!cell || cell->text().isEmpty())
        return false;
    // The width the cell asks for, as its delegate draws it.
    const QModelIndex index = indexFromItem(cell);
    const QStyleOptionViewItem option = viewOptions();
    // The delegate's size hint includes its margins, so a text that would only just fit by its
    // font metrics is still recognised as cut.
    return itemDelegate(index)->sizeHint(option, index).width() > visualRect(index).width();
}

// Tool tip events reach the viewport, and their position is in the coordinates itemAt expects. A
// cell with a tool tip of its own is left to the base class.
bool TableWidget::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QTableWidgetItem* cell = itemAt(help->pos());
        if (cell && cell->toolTip().isEmpty()) {
            if (textCut(cell))
                QToolTip::showText(help->globalPos(), cell->text(), viewport(), visualItemRect(cell));
            else
                QToolTip::hideText();
            return true;
        }
    }
    return QTableWidget::viewportEvent(event);
}

// Gives an empty string when there is no current cell, the column is out of range or the cell has
// no item, so callers cannot tell these from an empty text.
QString TableWidget::currentRowText(int column) const
{
    const QTableWidgetItem* current = currentItem();
    if (!current || column < 0)
        return QString();
    const QTableWidgetItem* cell = item(current->row(), column);
    return cell ? cell->text() : QString();
}

// The columns must already exist, since indexes outside the table are skipped. Those named here
// keep the width of their contents, and fitColumns divides what is left among the others.
void TableWidget::setResizeToContents(const QList<int>& columns)
{
    for (int column : columns) {
        if (column >= 0 && column < columnCount())
            horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
}

void TableWidget::fitColumns()
{
    if (columnCount() == 0)
        return;
    QHeaderView* header = horizontalHeader();
    // A header of 600 with one content-sized column of 100 and two others gives each of the two
    // 250. Hidden columns neither use width nor get a share.
    int width = header->width();
    int flexible = 0;
    for (int c = 0; c < columnCount(); ++c) {
        if (isColumnHidden(c))
            continue;
        if (header->sectionResizeMode(c) == QHeaderView::ResizeToContents)
            width -= columnWidth(c);
        else
            ++flexible;
    }
    if (flexible == 0)
        return;
    const int share = width / flexible;
    // The content-sized columns already need more than the header has; the other widths are left
    // as they are.
    if (share < 0)
        return;
    for (int c = 0; c < columnCount(); ++c) {
        if (!isColumnHidden(c) && header->sectionResizeMode(c) != QHeaderView::ResizeToContents)
            setColumnWidth(c, share);
    }
}

void TableWidget::headerClicked(int column)
{
    // The choice is dropped before the rows move, so after a header click currentRowText is empty
    // until a row is chosen again.
    clearSelection();
    setCurrentItem(nullptr);
    toggleSort(column);
}

// Passing -1 sorts again by the same column and direction, for instance after a refill. A new
// column keeps the last direction: clicking 2, 2, then 0 sorts by 2 ascending, 2 descending, then
// 0 descending.
void TableWidget::toggleSort(int column)
{
    if (column != -1) {
        if (sortedColumn == column)
            descending = !descending;
        else
            sortedColumn = column;
    }
    sortRows();
}

void TableWidget::sortRows()
{
    // Until a column has been chosen, the rows stay in the order they were filled in.
    if (sortedColumn < 0)
        return;
    sortItems(sortedColumn, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void TableWidget::resizeEvent(QResizeEvent* event)
{
    // The base class goes first because it gives the header its new width, which fitColumns then
    // reads.
    QTableWidget::resizeEvent(event);
    fitColumns();
}

namespace {

// A section tree is a group of the widgets it shows: screen readers reach
// them as they reach any other, where a tree view offers only its cells.
// A combo box is heard by the name it was given; Qt on Linux names every
// combo box by its current text, which is its value, as it does here for
// one without a name.
// Marks the interfaces made here.
class ReaderInterface {
public:
    // A tag with nothing else in it: useReaderInterface looks for it with dynamic_cast to tell
    // these interfaces from Qt's own.
    virtual ~ReaderInterface() = default;
};

class SectionTreeAccessible : public QAccessibleWidget, public ReaderInterface {
public:
    explicit SectionTreeAccessible(QWidget* tree) : QAccessibleWidget(tree, QAccessible::Grouping) {}
};

class NamedComboAccessible : public QAccessibleWidget, public ReaderInterface {
public:
    explicit NamedComboAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    // A box named "Port" that shows "A" is read as name "Port" and value "A"; without a name, both
    // are "A".
    QString text(QAccessible::Text t) const override
    {
        const auto* box = static_cast<const QComboBox*>(widget());
        if (t == QAccessible::Name && !box->accessibleName().isEmpty())
            return box->accessibleName();
        if (t == QAccessible::Name)
            return box->currentText();
        if (t == QAccessible::Value)
            return box->currentText();
        return QAccessibleWidget::text(t);
    }
    // Offers opening the list next to the actions any widget has; doAction must handle each name
    // added here.
    QStringList actionNames() const override
    {
        return QStringList(showMenuAction()) + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override
    {
        if (action == showMenuAction())
            static_cast<QComboBox*>(widget())->showPopup();
        else
            QAccessibleWidget::doAction(action);
    }
};

// Qt asks with the object's class name and then with those of its base classes, so subclasses are
// served too. The strings must equal the names in the meta-objects: renaming TreeWidget without
// changing them would lose its interface. A null answer lets Qt look elsewhere.
QAccessibleInterface* readerInterface(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String("TreeWidget"))
        return new SectionTreeAccessible(widget);
    if (className == QLatin1String("QComboBox"))
        return new NamedComboAccessible(static_cast<QComboBox*>(widget));
    return nullptr;
}

}  // namespace

void installReaderInterfaces()
{
    // A function-local static runs its initialiser once, so each caller may call this without
    // installing the factory again.
    static const bool installed = (QAccessible::installFactory(readerInterface), true);
    Q_UNUSED(installed);
}

void useReaderInterface(QWidget* widget)
{
    // A screen reader's bridge asks for a widget's interface while the widget
    // is still being made (a model set in a base class's constructor), and the
    // cache keeps what the base class got then: a tree of cells, a combo box
    // named by its value. It goes, so that the next question makes ours.
    installReaderInterfaces();
    QAccessibleInterface* cached = QAccessible::queryAccessibleInterface(widget);
    // The query above makes an interface if none was cached, and with the factory in place that
    // one is ours and stays. Only one without the tag is deleted.
    if (cached && !dynamic_cast<ReaderInterface*>(cached))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(cached));
}

void nameForReaders(QWidget* control, const QString& label)
{
    installReaderInterfaces();
    QString name = label.trimmed();
    // Marks are removed one at a time with the blanks before them: "Port: *" becomes "Port:" and
    // then "Port".
    while (name.endsWith(':') || name.endsWith('*'))
        name = name.left(name.size() - 1).trimmed();
    control->setAccessibleName(name);
    if (auto* combo = qobject_cast<QComboBox*>(control)) {
        // The drop-down list is a widget of its own and does not take over the box's name.
        combo->view()->setAccessibleName(name);
        useReaderInterface(combo);
    }
}

TreeWidget::TreeWidget(QWidget* parent) : QTreeWidget(parent)
{
    // Must run in this constructor's body: by then the object reports itself as a TreeWidget, so
    // the factory recognises it.
    useReaderInterface(this);
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setStyleSheet("QTreeView{ border: none; background: transparent; outline:none; }");
}

void TreeWidget::keyPressEvent(QKeyEvent* event) { event->ignore(); }

// A section is a top-level item showing a header widget, with one child item holding the content.
// The header is given its item so that a click can open it. The tree takes ownership of both
// widgets, and each item is inserted before its widget is set.
void TreeWidget::addSection(const QString& title, QWidget* content)
{
    auto* section = new QTreeWidgetItem(this);
    setItemWidget(section, 0, new Widget(section, title, QString()));
    auto* child = new QTreeWidgetItem(section);
    setItemWidget(child, 0, content);
}

void TreeWidget::addInfoSection(const QString& title, const QString& description, QWidget* content)
{
    auto* section = new QTreeWidgetItem(this);
    setItemWidget(section, 0, new Widget(section, title, description));
    auto* child = new QTreeWidgetItem(section);
    // A null content means the information could not be had; the child then shows a message, so
    // the section does not open on nothing.
    if (content)
        setItemWidget(child, 0, content);
    else
        child->setText(0, tr("Не удалось загрузить информацию"));
}

// Keeps a pointer to the item without owning it; the item belongs to the tree. An empty
// description adds no label, so the title stands alone.
Widget::Widget(QTreeWidgetItem* item, const QString& title, const QString& description,
               QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), item(item)
{
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignVCenter);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* titleLabel = new QLabel(title);
    QFont font = titleLabel->font();
    font.setPointSize(12);
    titleLabel->setFont(font);
    layout->addWidget(titleLabel);
    if (!description.isEmpty()) {
        auto* descriptionLabel = new QLabel(description);
        descriptionLabel->setWordWrap(true);
        descriptionLabel->setMargin(0);
        layout->addWidget(descriptionLabel);
    }
}

void Widget::mouseReleaseEvent(QMouseEvent* event)
{
    // An item taken out of its tree has nothing to expand. The labels let mouse events through, so
    // a click on the text counts too.
    if (item && item->treeWidget())
        item->setExpanded(!item->isExpanded());
    QWidget::mouseReleaseEvent(event);
}

namespace {

// The frame a window manager puts around a window: the window's own once
// known, else that of its parent window or of another window of ours.
QMargins frameOf(const QWidget* window)
{
    const auto margins = [](const QWidget* w) {
        const QRect outer = w->frameGeometry();
        const QRect inner = w->geometry();
        return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                        outer.bottom() - inner.bottom());
    };
    // A window just shown may still report no frame, because the window manager adds it later; the
    // next steps then borrow one.
    if (window->isVisible() && !margins(window).isNull())
        return margins(window);
    if (const QWidget* parent = window->parentWidget()) {
        if (parent->window()->isVisible())
            return margins(parent->window());
    }
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        if (other != window && other->isVisible() && !margins(other).isNull())
            return margins(other);
    }
    // No window has a known frame yet, as when the first one opens.
    return QMargins();
}

}  // namespace

QRect availableScreenArea(const QWidget* widget)
{
    const QWidget* anchor = widget;
    if (!widget->isVisible() && widget->parentWidget())
        anchor = widget->parentWidget()->window();
    const QScreen* screen = anchor->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // The fixed size is a last resort when Qt knows no screen at all, so callers need not check
    // for an empty area.
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

QSize fontSized(const QWidget* widget, const QSize& base)
{
    // The font's points at the screen's dpi against 10 points at 96 dpi; a
    // screen of a few dpi more (100) keeps the laid-out size.
    qreal scale = QFontInfo(widget->font()).pointSizeF() * widget->logicalDpiY() / 960.0;
    // 960 is 10 points times 96 dpi. 10 points at 100 dpi gives 1.04 and counts as 1; 15 points at
    // 96 dpi gives 1.5, so 400 by 300 becomes 600 by 450. A smaller font never shrinks the window.
    if (scale < 1.1)
        scale = 1.0;
    const QRect area = availableScreenArea(widget);
    // The screen limits only the growth: the result is never below the base size, even on a
    // smaller screen. Shrinking to fit is left to keepInsideScreen.
    return QSize(std::min(qRound(base.width() * scale), std::max(base.width(), area.width() - 20)),
                 std::min(qRound(base.height() * scale), std::max(base.height(), area.height() - kFrameRoom)));
}

void keepInsideScreen(QWidget* window)
{
    const QRect area = availableScreenArea(window);
    const QMargins frame = frameOf(window);
    QRect client = window->geometry();
    const int widest = area.width() - frame.left() - frame.right();
    const int tallest = area.height() - frame.top() - frame.bottom();
    // Shrinking comes before moving, since a window larger than the area could not be brought
    // inside by moving alone. A frame that takes up the whole area leaves the size untouched.
    if (widest > 0 && client.width() > widest)
        client.setWidth(widest);
    if (tallest > 0 && client.height() > tallest)
        client.setHeight(tallest);
    // The far edges first, so that the title bar and the left edge win.
    if (client.right() + frame.right() > area.right())
        client.moveRight(area.right() - frame.right());
    if (client.bottom() + frame.bottom() > area.bottom())
        client.moveBottom(area.bottom() - frame.bottom());
    if (client.left() - frame.left() < area.left())
        client.moveLeft(area.left() + frame.left());
    if (client.top() - frame.top() < area.top())
        client.moveTop(area.top() + frame.top());
    // Without a change the geometry is not set again, which spares the window manager a needless
    // request.
    if (client != window->geometry())
        window->setGeometry(client);
}
