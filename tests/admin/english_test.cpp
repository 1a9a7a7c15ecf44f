// The interface in English: every text of every page and dialog that the
// interface itself writes (labels, buttons, tooltips, titles, headers, tabs,
// menu entries, list entries, placeholders, accessible names), and the
// messages a page shows, hold no Cyrillic letter.
#include "EveryDialog.h"
#include "PageTestSupport.h"

#include "AdminGUI.h"
#include "Application.h"
#include "DialogCreateCsrs.h"
#include "DialogViewCertInfo.h"
#include "DialogViewCrlsInfo.h"
#include "ViewCertsStorage.h"
#include "ViewCrlsList.h"
#include "ViewInfo.h"
#include "Widgets.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>

#include <functional>

namespace {

// One letter from U+0400 to U+052F, the Cyrillic block and its supplement, is enough: a text
// holding "Ж" (U+0416) counts. An empty text holds none, so unset tooltips and names pass.
bool cyrillic(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x0400 && c.unicode() <= 0x052F)
            return true;
    return false;
}

// The language's own name in the language list stays as it is written.
const QStringList ownNames = {QString::fromUtf8("Русский")};

// What a widget shows that the interface wrote, each with where it is.
void collect(QWidget* widget, QStringList& out)
{
    const QString where = QString::fromLatin1(widget->metaObject()->className()) +
                          (widget->objectName().isEmpty() ? QString() : " \"" + widget->objectName() + "\"");
    // Every text goes through here, so the filter sits in one place. The exemption compares the
    // whole text: "Русский" alone is let through, but a longer sentence containing that word is
    // still reported.
    const auto add = [&](const QString& what, const QString& text) {
        if (cyrillic(text) && !ownNames.contains(text))
            out << where + " " + what + ": " + text;
    };
    // A child widget's title is not drawn, so only windows are asked for theirs.
    if (widget->isWindow())
        add("title", widget->windowTitle());
    add("tooltip", widget->toolTip());
    add("accessible name", widget->accessibleName());
    add("accessible description", widget->accessibleDescription());
    if (auto* label = qobject_cast<QLabel*>(widget))
        add("text", label->text());
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        add("text", button->text());
    if (auto* box = qobject_cast<QGroupBox*>(widget))
        add("title", box->title());
    if (auto* line = qobject_cast<QLineEdit*>(widget))
        add("placeholder", line->placeholderText());
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        for (int i = 0; i < combo->count(); ++i)
            add("entry", combo->itemText(i));
    if (auto* tabs = qobject_cast<QTabWidget*>(widget))
        for (int i = 0; i < tabs->count(); ++i) {
            add("tab", tabs->tabText(i));
            add("tab tooltip", tabs->tabToolTip(i));
        }
    // Only the headers are read, not the cells, because cells hold data rather than the
    // interface's own words. A column without a header item returns null and is skipped.
    if (auto* table = qobject_cast<QTableWidget*>(widget))
        for (int c = 0; c < table->columnCount(); ++c)
            if (table->horizontalHeaderItem(c))
                add("header", table->horizontalHeaderItem(c)->text());
    if (auto* tree = qobject_cast<QTreeWidget*>(widget); tree && tree->headerItem())
        for (int c = 0; c < tree->columnCount(); ++c)
            add("header", tree->headerItem()->text(c));
    // An action without a tooltip of its own returns its text instead, so one Russian menu entry
    // can give two lines here.
    for (QAction* action : widget->actions()) {
        add("action", action->text());
        add("action tooltip", action->toolTip());
    }
}

// findChildren descends through all levels but leaves out the root, which is why the root is
// collected first. Hidden widgets are included. Callers compare the list with an empty one, so a
// failure prints each leftover text with its place.
QStringList russianLeft(QWidget* root)
{
    QStringList out;
    collect(root, out);
    for (QWidget* child : root->findChildren<QWidget*>())
        collect(child, out);
    out.removeDuplicates();
    return out;
}

class English : public PageTest {
protected:
    // The cast is unchecked: the test program has to create an Application, not a plain
    // QApplication. The language is set before the test body builds its widgets, so their texts
    // are translated from the start.
    void SetUp() override
    {
        PageTest::SetUp();
        static_cast<Application*>(QCoreApplication::instance())->setTranslator("en_US");
    }
    // The language belongs to the whole process, so it goes back to Russian here; otherwise the
    // cases run afterwards in the same program would see English texts.
    void TearDown() override
    {
        static_cast<Application*>(QCoreApplication::instance())->setTranslator("ru_RU");
        PageTest::TearDown();
    }
};

TEST_F(English, EveryPageHoldsNoRussianText)
{
    AdminGUI window;
    window.connectionChanged(true);
    window.show();
    for (int page = 0; page < window.tabs()->count(); ++page) {
        window.tabs()->setCurrentIndex(page);
        auto* storage = qobject_cast<ViewCertsStorage*>(window.tabs()->currentWidget());
        // The certificate storage page has tabs of its own and is checked once for each of them;
        // any other page takes a single turn.
        for (int i = 0; i < (storage ? storage->tabs()->count() : 1); ++i) {
            if (storage)
                storage->tabs()->setCurrentIndex(i);
            SCOPED_TRACE(window.tabs()->tabText(page).toStdString());
            EXPECT_EQ(russianLeft(&window), QStringList());
        }
    }
}

TEST_F(English, EveryDialogHoldsNoRussianText)
{
    for (const DialogToOpen& d : everyDialog()) {
        SCOPED_TRACE(d.what);
        // The dialog is owned here and destroyed at the end of each turn, before the next one is
        // made.
        std::unique_ptr<QWidget> dialog(d.make());
        onEveryPage(dialog.get(), [&] { EXPECT_EQ(russianLeft(dialog.get()), QStringList()); });
    }
}

// The messages of the revocation list page's export.
TEST_F(English, TheRevocationListExportSaysItInEnglish)
{
    ViewCrlsList page;
    page.responseExportCrls(ReplyRecord());
    // An empty record must produce exactly one box. This is an assertion because the lines below
    // index the first box.
    ASSERT_EQ(desktop().boxes.size(), 1u);
    EXPECT_FALSE(cyrillic(desktop().boxes[0].title)) << desktop().boxes[0].title.toStdString();
    EXPECT_FALSE(cyrillic(desktop().boxes[0].text)) << desktop().boxes[0].text.toStdString();
}

}  // namespace
