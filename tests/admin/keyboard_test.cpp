// The main window from the keyboard: Enter on a focused button, the page
// list by Up and Down with its focus mark, arrows on the settings page.
#include "PageTestSupport.h"

#include "AdminGUI.h"
#include "ViewSettings.h"
#include "Widgets.h"

#include <QComboBox>
#include <QImage>
#include <QSpinBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <string>
#include <utility>
#include <vector>

namespace {

QPushButton* buttonOf(QWidget* root, const char* text)
{
    for (QPushButton* b : root->findChildren<QPushButton*>()) {
        if (b->text() == QString::fromUtf8(text))
            return b;
    }
    return nullptr;
}

class Keyboard : public PageTest {
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        window = std::make_unique<AdminGUI>();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        settingsPage = qobject_cast<ViewSettings*>(window->tabs()->widget(window->tabs()->count() - 1));
        ASSERT_NE(settingsPage, nullptr);
    }
    void TearDown() override
    {
        window.reset();
        PageTest::TearDown();
    }
    std::unique_ptr<AdminGUI> window;
    ViewSettings* settingsPage = nullptr;
};

// Key presses on a focused button of the settings page: Enter and keypad
// Enter press it as Space does; with a modifier it is no press.
TEST_F(Keyboard, EnterPressesTheFocusedButton)
{
    const struct {
        const char* what;
        int key;
        Qt::KeyboardModifiers modifiers;
        int presses;
    } cases[] = {
        {"Enter", Qt::Key_Return, Qt::NoModifier, 1},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, 1},
        {"Space", Qt::Key_Space, Qt::NoModifier, 1},
        {"Ctrl+Enter", Qt::Key_Return, Qt::ControlModifier, 0},
        {"Escape", Qt::Key_Escape, Qt::NoModifier, 0},
    };
    QPushButton* check = buttonOf(settingsPage, "Проверить соединение");
    ASSERT_NE(check, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QSignalSpy asked(settingsPage, &ViewSettings::testConnection);
        check->setFocus();
        QTest::keyClick(check, Qt::Key(c.key), c.modifiers);
        EXPECT_EQ(asked.count(), c.presses);
    }
}

// The page list stands on the left, pages one under another: Up and Down
// move between the enabled pages; Left and Right as Qt's own.
TEST_F(Keyboard, UpAndDownMoveBetweenPages)
{
    TabWidget* tabs = window->tabs();
    const int last = tabs->count() - 1;
    const struct {
        const char* what;
        bool connected;
        int from;
        int key;
        int to;
    } cases[] = {
        {"Up from the last page", true, last, Qt::Key_Up, last - 1},
        {"Down from the first page", true, 0, Qt::Key_Down, 1},
        {"Up from the first page", true, 0, Qt::Key_Up, 0},
        {"Down from the last page", true, last, Qt::Key_Down, last},
        {"Up over disabled pages", false, last, Qt::Key_Up, last},
        {"Left still moves", true, 1, Qt::Key_Left, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        window->connectionChanged(c.connected);
        tabs->setCurrentIndex(c.from);
        tabs->tabBar()->setFocus();
        QTest::keyClick(tabs->tabBar(), Qt::Key(c.key));
        EXPECT_EQ(tabs->currentIndex(), c.to);
    }
}

// A page chosen with the mouse in the page list: the arrows go on from it
// to the next pages, as after choosing it from the keyboard.
TEST_F(Keyboard, ArrowsAfterAClickOnThePageListChangePages)
{
    TabWidget* tabs = window->tabs();
    window->connectionChanged(true);
    QTabBar* bar = tabs->tabBar();
    buttonOf(settingsPage, "Сохранить")->setFocus();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(1).center());
    ASSERT_EQ(tabs->currentIndex(), 1);
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(), Qt::Key_Down);
    EXPECT_EQ(tabs->currentIndex(), 2);
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(), Qt::Key_Up);
    EXPECT_EQ(tabs->currentIndex(), 1);
}

// The page list shows when it has the keyboard: its picture differs.
TEST_F(Keyboard, PageListShowsItsFocus)
{
    QTabBar* bar = window->tabs()->tabBar();
    buttonOf(settingsPage, "Сохранить")->setFocus();
    ASSERT_FALSE(bar->hasFocus());
    const QImage without = bar->grab().toImage();
    bar->setFocus();
    ASSERT_TRUE(bar->hasFocus());
    const QImage with = bar->grab().toImage();
    EXPECT_NE(with, without);
}

// Arrows on a focused control of the settings page leave its sections open
// (a combo box leaves Left and Right to its parents).
TEST_F(Keyboard, ArrowsOnTheSettingsPageKeepItsSectionsOpen)
{
    auto* sections = settingsPage->findChild<QTreeWidget*>();
    ASSERT_NE(sections, nullptr);
    const std::vector<std::pair<const char*, QWidget*>> targets = {
        {"language", settingsPage->findChild<QComboBox*>()},
        {"port", settingsPage->findChild<QSpinBox*>()},
        {"Сохранить", buttonOf(settingsPage, "Сохранить")},
        {"Проверить соединение", buttonOf(settingsPage, "Проверить соединение")},
    };
    for (const auto& target : targets) {
        for (int key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Minus, Qt::Key_Asterisk}) {
            SCOPED_TRACE(std::string(target.first) + " key " + std::to_string(key));
            ASSERT_NE(target.second, nullptr);
            // The first section current, as a click on its header leaves it.
            sections->setCurrentItem(sections->topLevelItem(0));
            target.second->setFocus();
            QTest::keyClick(target.second, Qt::Key(key));
            for (int i = 0; i < sections->topLevelItemCount(); ++i)
                EXPECT_TRUE(sections->topLevelItem(i)->isExpanded()) << i;
        }
    }
}

}  // namespace
