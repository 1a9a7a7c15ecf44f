// What a screen reader hears: every page, dialog and form walked through
// QAccessible, in Russian and in English; an interactive control that is
// shown and has no name fails.
#include "EveryDialog.h"
#include "PageTestSupport.h"
#include "PageTools.h"

#include "AdminGUI.h"
#include "Application.h"
#include "DialogCreateCsrs.h"
#include "DialogViewCertInfo.h"
#include "DialogViewCrlsInfo.h"
#include "ViewCertsStorage.h"
#include "ViewInfo.h"
#include "ViewSettings.h"
#include "Widgets.h"

#include <QAccessible>
#include <QAccessibleTableCellInterface>
#include <QStyledItemDelegate>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <functional>

namespace {

bool interactive(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::PageTab:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::Table:
    case QAccessible::Tree:
    case QAccessible::List:
        return true;
    default:
        return false;
    }
}

QString describe(QAccessibleInterface* node)
{
    QObject* object = node->object();
    QString where = object ? QString::fromLatin1(object->metaObject()->className()) : QString("?");
    if (object && !object->objectName().isEmpty())
        where += " \"" + object->objectName() + "\"";
    return where + " role " + QString::number(int(node->role())) + " value \"" +
           node->text(QAccessible::Value) + "\"";
}

// The shown interactive controls under `root` without a name, and (into
// `named`) the names of those that have one, by their objects.
QStringList unnamed(QWidget* root, QHash<QObject*, QString>* named = nullptr)
{
    QStringList out;
    std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* node, int depth) {
        if (!node || depth > 40 || node->state().invisible)
            return;
        if (interactive(node->role())) {
            const QString name = node->text(QAccessible::Name).trimmed();
            if (name.isEmpty())
                out << describe(node);
            else if (named && node->object())
                (*named)[node->object()] = name;
        }
        for (int i = 0; i < node->childCount(); ++i)
            walk(node->child(i), depth + 1);
    };
    walk(QAccessible::queryAccessibleInterface(root), 0);
    return out;
}

// As a screen reader's bridge does while it runs: a widget is asked for its
// interface while it is still being made (as soon as it gets a child, or
// enters its parent).
class EarlyReader : public QObject {
public:
    EarlyReader() { QCoreApplication::instance()->installEventFilter(this); }
    ~EarlyReader() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded) {
            for (QObject* made : {watched, static_cast<QChildEvent*>(event)->child()})
                if (made->isWidgetType())
                    QAccessible::queryAccessibleInterface(made);
        }
        return QObject::eventFilter(watched, event);
    }
};

// The control that has the keyboard focus: the focused widget, or the
// control it stands in for (a spin box's line edit).
QWidget* focusedControl()
{
    QWidget* focused = QApplication::focusWidget();
    while (focused && focused->parentWidget() && focused->parentWidget()->focusProxy() == focused)
        focused = focused->parentWidget();
    return focused;
}

// The interface's language switched, as the settings page switches it.
void useLanguage(const char* language)
{
    static_cast<Application*>(QCoreApplication::instance())->setTranslator(QString::fromLatin1(language));
}

class Accessibility : public PageTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        useLanguage(GetParam());
    }
    void TearDown() override
    {
        useLanguage("ru_RU");
        PageTest::TearDown();
    }
};

// Every page of the main window, every inner page of the storage page.
TEST_P(Accessibility, EveryControlOfEveryPageHasAName)
{
    AdminGUI window;
    window.connectionChanged(true);
    window.show();
    for (int page = 0; page < window.tabs()->count(); ++page) {
        window.tabs()->setCurrentIndex(page);
        SCOPED_TRACE(window.tabs()->tabText(page).toStdString());
        auto* storage = qobject_cast<ViewCertsStorage*>(window.tabs()->currentWidget());
        const int inner = storage ? storage->tabs()->count() : 1;
        for (int i = 0; i < inner; ++i) {
            if (storage)
                storage->tabs()->setCurrentIndex(i);
            SCOPED_TRACE(storage ? storage->tabs()->tabText(i).toStdString() : std::string());
            EXPECT_EQ(unnamed(&window), QStringList());
        }
    }
}

// The names are the labels beside the controls, in the interface's language.
TEST_P(Accessibility, SettingsPageControlsAreInTheTreeByTheirLabels)
{
    AdminGUI window;
    window.show();
    window.tabs()->setCurrentIndex(window.tabs()->count() - 1);
    QHash<QObject*, QString> named;
    EXPECT_EQ(unnamed(&window, &named), QStringList());
    QWidget* settings = window.tabs()->currentWidget();
    auto* port = settings->findChild<QSpinBox*>();
    auto* language = settings->findChild<QComboBox*>();
    ASSERT_TRUE(port && language);
    const bool english = QString::fromLatin1(GetParam()) == "en_US";
    EXPECT_EQ(named.value(static_cast<QObject*>(port)), english ? "Port number" : QString::fromUtf8("Номер порта"));
    EXPECT_EQ(named.value(static_cast<QObject*>(language)), english ? "Language" : QString::fromUtf8("Язык"));
}

// The language switched on the settings page while the window runs: the
// rebuilt page's controls are in the tree by their labels, in the new
// language, as in a window started in it.
TEST_P(Accessibility, SettingsPageControlsStayInTheTreeAfterALanguageSwitch)
{
    EarlyReader reader;
    const bool english = QString::fromLatin1(GetParam()) == "en_US";
    auto* app = static_cast<Application*>(QCoreApplication::instance());
    AdminGUI window;
    QObject::connect(&window, &AdminGUI::setTranslation, app, &Application::setTranslator);
    QObject::connect(app, &Application::translateAll, &window, &AdminGUI::translateAll);
    window.show();
    window.tabs()->setCurrentIndex(window.tabs()->count() - 1);
    auto* page = qobject_cast<ViewSettings*>(window.tabs()->currentWidget());
    ASSERT_NE(page, nullptr);
    // To the other language, and back.
    for (const char* to : {english ? "Русский" : "English", english ? "English" : "Русский"}) {
        SCOPED_TRACE(to);
        page->languageBox()->setCurrentText(QString::fromUtf8(to));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        const bool nowEnglish = QString::fromUtf8(to) == "English";
        window.tabs()->setCurrentIndex(window.tabs()->count() - 1);
        page = qobject_cast<ViewSettings*>(window.tabs()->currentWidget());
        ASSERT_NE(page, nullptr);
        // The section tree is heard as a group of its widgets, whatever was
        // asked of it while it was made.
        for (TreeWidget* tree : window.findChildren<TreeWidget*>())
            EXPECT_EQ(QAccessible::queryAccessibleInterface(tree)->role(), QAccessible::Grouping);
        QHash<QObject*, QString> named;
        EXPECT_EQ(unnamed(&window, &named), QStringList());
        EXPECT_EQ(named.value(static_cast<QObject*>(page->portBox())),
                  nowEnglish ? "Port number" : QString::fromUtf8("Номер порта"));
        EXPECT_EQ(named.value(static_cast<QObject*>(page->languageBox())),
                  nowEnglish ? "Language" : QString::fromUtf8("Язык"));
        QStringList buttons;
        for (QPushButton* button : page->findChildren<QPushButton*>())
            buttons << named.value(static_cast<QObject*>(button));
        buttons.sort();
        EXPECT_EQ(buttons, nowEnglish ? QStringList({"Check connection", "Save"})
                                      : QStringList({QString::fromUtf8("Проверить соединение"),
                                                     QString::fromUtf8("Сохранить")}));
    }
}

// The language switched on the settings page with the focus on one of its
// controls: after the rebuild the focus is on the same control of the new
// page, which a screen reader names, and Tab moves on from it to another
// named control.
TEST_P(Accessibility, AfterALanguageSwitchTheFocusIsBackOnTheControlThatHadIt)
{
    const bool english = QString::fromLatin1(GetParam()) == "en_US";
    const struct {
        const char* what;
        std::function<QWidget*(ViewSettings*)> control;
    } rows[] = {{"the language box", [](ViewSettings* p) -> QWidget* { return p->languageBox(); }},
                {"the port box", [](ViewSettings* p) -> QWidget* { return p->portBox(); }}};
    auto* app = static_cast<Application*>(QCoreApplication::instance());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        AdminGUI window;
        QObject::connect(&window, &AdminGUI::setTranslation, app, &Application::setTranslator);
        QObject::connect(app, &Application::translateAll, &window, &AdminGUI::translateAll);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        window.tabs()->setCurrentIndex(window.tabs()->count() - 1);
        auto* page = qobject_cast<ViewSettings*>(window.tabs()->currentWidget());
        ASSERT_NE(page, nullptr);
        row.control(page)->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(focusedControl(), row.control(page));
        for (const char* to : {english ? "Русский" : "English", english ? "English" : "Русский"}) {
            SCOPED_TRACE(to);
            page->languageBox()->setCurrentText(QString::fromUtf8(to));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
            // The window had the keyboard, and has it again.
            ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; }));
            page = qobject_cast<ViewSettings*>(window.tabs()->currentWidget());
            ASSERT_NE(page, nullptr);
            QWidget* focused = focusedControl();
            ASSERT_EQ(focused, row.control(page)) << (focused ? focused->metaObject()->className() : "nothing");
            QAccessibleInterface* node = QAccessible::queryAccessibleInterface(focused);
            ASSERT_NE(node, nullptr);
            EXPECT_TRUE(node->state().focused);
            EXPECT_FALSE(node->text(QAccessible::Name).trimmed().isEmpty());
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* next = focusedControl();
        ASSERT_NE(next, nullptr);
        EXPECT_NE(next, row.control(page));
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(next);
        ASSERT_NE(node, nullptr);
        // On the tab bar the reader hears its current tab.
        if (next == window.tabs())
            node = QAccessible::queryAccessibleInterface(window.tabs()->tabBar())->child(window.tabs()->currentIndex());
        ASSERT_NE(node, nullptr);
        EXPECT_TRUE(interactive(node->role())) << next->metaObject()->className();
        EXPECT_FALSE(node->text(QAccessible::Name).trimmed().isEmpty()) << next->metaObject()->className();
    }
}

// A date cell of a list is read as it is shown, not as the date's ISO text.
TEST_P(Accessibility, DateCellsAreReadAsShown)
{
    std::unique_ptr<TableWidget> table(makeViewerTable({"usi", "date"}));
    table->setRowCount(2);
    table->setItem(0, 1, dateItem("18.12.2026 05:18:07"));
    table->setItem(1, 1, dateItem(""));
    table->show();
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(table.get());
    ASSERT_NE(node, nullptr);
    QAccessibleTableInterface* cells = node->tableInterface();
    ASSERT_NE(cells, nullptr);
    auto* delegate = qobject_cast<QStyledItemDelegate*>(table->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        QAccessibleInterface* cell = cells->cellAt(row, 1);
        ASSERT_NE(cell, nullptr);
        const QString shown = delegate->displayText(table->item(row, 1)->data(Qt::DisplayRole), table->locale());
        EXPECT_EQ(cell->text(QAccessible::Name), shown);
    }
}

TEST_P(Accessibility, EveryControlOfEveryDialogHasAName)
{
    std::vector<DialogToOpen> dialogs = everyDialog();
    dialogs.push_back({"certificate picker", [] {
                           auto* d = new SelectionDialog(true);
                           d->setWindowTitle(QString::fromUtf8("Выбрать сертификат"));
                           return d;
                       }});
    for (const DialogToOpen& d : dialogs) {
        SCOPED_TRACE(d.what);
        std::unique_ptr<QWidget> dialog(d.make());
        onEveryPage(dialog.get(), [&] { EXPECT_EQ(unnamed(dialog.get()), QStringList()); });
    }
}

// The request form's fields by their row labels.
TEST_P(Accessibility, RequestFormFieldsAreNamedByTheirLabels)
{
    DialogCreateCsrs form;
    form.show();
    QHash<QObject*, QString> named;
    unnamed(&form, &named);
    const bool english = QString::fromLatin1(GetParam()) == "en_US";
    EXPECT_EQ(named.value(static_cast<QObject*>(form.line("commonName"))), english ? "Name" : QString::fromUtf8("Имя"));
    EXPECT_EQ(named.value(static_cast<QObject*>(form.line("extKeyUsage"))),
              english ? "Extended key usage" : QString::fromUtf8("Расширенное использование ключа"));
    EXPECT_EQ(named.value(static_cast<QObject*>(form.keyTypeBox())), english ? "Key type" : QString::fromUtf8("Тип ключа"));
}

// The request form opens with the focus on a control a screen reader names:
// the first field.
TEST_P(Accessibility, RequestFormOpensOnANamedField)
{
    DialogCreateCsrs form;
    form.show();
    form.activateWindow();
    QCoreApplication::processEvents();
    QWidget* focused = form.focusWidget();
    ASSERT_NE(focused, nullptr);
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(focused);
    ASSERT_NE(node, nullptr);
    EXPECT_FALSE(node->text(QAccessible::Name).trimmed().isEmpty())
        << focused->metaObject()->className() << " \"" << focused->objectName().toStdString() << "\"";
    EXPECT_TRUE(interactive(node->role())) << int(node->role());
}

INSTANTIATE_TEST_SUITE_P(Languages, Accessibility, ::testing::Values("ru_RU", "en_US"));

}  // namespace
