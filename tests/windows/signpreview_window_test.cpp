// The sign preview window driven as a user would.
#include "SignPreviewWindow.h"
#include "WindowTestSupport.h"
#include "signpreview.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QAbstractTextDocumentLayout>
#include <QTextLayout>

#include <gtest/gtest.h>

using talvex::signpreview::SignPreviewWindow;
using windowtest::Drive;

namespace {

const char* const kTitle = "Проверьте подписываемые данные";
const char* const kXml = "<doc>\r\n  <amount>100</amount>\r\n  <to>Иванов</to>\r\n</doc>";

}  // namespace

// What the callback does to the window decides the value InitWindow returns, so the Drive has to
// exist before the call. Signing gives 1; cancelling and closing both give 0.
TEST(SignPreview, ButtonsAndCloseBoxGiveTheirResults)
{
    enum class Action { Sign, Cancel, CloseBox };
    const struct {
        Action action;
        int expected;
    } cases[] = {{Action::Sign, 1}, {Action::Cancel, 0}, {Action::Sign, 1}, {Action::CloseBox, 0}, {Action::Cancel, 0}};
    // The order matters: the expected results run 1, 0, 1, 0, 0, so the close box comes right
    // after a signing, and a 1 left over from that call would fail against its 0.
    for (const auto& c : cases) {
        Drive<SignPreviewWindow> drive([&](SignPreviewWindow& w) {
            switch (c.action) {
            case Action::Sign:
                QTest::mouseClick(w.signButton(), Qt::LeftButton);
                break;
            case Action::Cancel:
                QTest::mouseClick(w.cancelButton(), Qt::LeftButton);
                break;
            case Action::CloseBox:
                w.close();
                break;
            }
        });
        EXPECT_EQ(InitWindow(kTitle, kXml), c.expected) << static_cast<int>(c.action);
        // Three of the five rows expect 0, which alone would not tell a pressed button from a
        // window that was never driven.
        EXPECT_TRUE(drive.ran);
    }
}

TEST(SignPreview, ShowsTheTextReadOnly)
{
    Drive<SignPreviewWindow> drive([](SignPreviewWindow& w) {
        EXPECT_EQ(w.windowTitle(), QString::fromUtf8(kTitle));
        QPlainTextEdit* view = w.textView();
        EXPECT_TRUE(view->isReadOnly());
        // toPlainText joins the document's blocks with one LF, so a CR LF taken as two breaks
        // would show here as an empty line between the elements.
        EXPECT_EQ(view->toPlainText(), QString::fromUtf8("<doc>\n  <amount>100</amount>\n  <to>Иванов</to>\n</doc>"));
        EXPECT_EQ(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        view->setFocus();
        // If the view took edits, a change at the start of the text would spoil its first five
        // characters, and typing elsewhere would leave "typed" in it; the two checks after the
        // keys cover both.
        QTest::keyClicks(view, "typed");
        QTest::keyClick(view, Qt::Key_Delete);
        QTest::keyClick(view, Qt::Key_Backspace);
        EXPECT_EQ(view->toPlainText().left(5), QStringLiteral("<doc>"));
        EXPECT_FALSE(view->toPlainText().contains(QStringLiteral("typed")));
        EXPECT_EQ(w.signButton()->text(), QStringLiteral("Подписать"));
        EXPECT_EQ(w.cancelButton()->text(), QStringLiteral("Отмена"));
        QTest::mouseClick(w.cancelButton(), Qt::LeftButton);
    });
    EXPECT_EQ(InitWindow(kTitle, kXml), 0);
}

// Each line of the data is a line of the view, whatever break ends it.
TEST(SignPreview, LineBreaksShowAsLineBreaks)
{
    // A CR LF pair counts as one break, so the second row gives five lines, the fourth empty
    // because two pairs stand together. A break at the very end opens one more, empty line: the
    // third row expects two.
    const struct {
        const char* text;
        QStringList lines;
    } cases[] = {
        {"<p>Счёт № 5 от 15.12.2026\r\nПлательщик: Иванов</p>", {"<p>Счёт № 5 от 15.12.2026", "Плательщик: Иванов</p>"}},
        {"один\nдва\rтри\r\n\r\nпять", {"один", "два", "три", "", "пять"}},
        {"конец\r\n", {"конец", ""}},
        // As the service hands over a signed document whose text has lines.
        {"<doc id=\"d1\">\r\n\t<p>Счёт № 5 от 15.12.2026\r\nПлательщик: Иванов И. И.\r\nСумма: 100,00</p>\r\n</doc>\r\n",
         {"<doc id=\"d1\">", "\t<p>Счёт № 5 от 15.12.2026", "Плательщик: Иванов И. И.", "Сумма: 100,00</p>", "</doc>", ""}},
    };
    for (const auto& c : cases) {
        Drive<SignPreviewWindow> drive([&](SignPreviewWindow& w) {
            QTextDocument* document = w.textView()->document();
            QStringList lines;
            // Blocks are compared, not toPlainText, because that text has an LF for a line
            // separator inside a block too and would hide the difference.
            for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
                lines << block.text();
            EXPECT_EQ(lines, c.lines) << c.text;
            // c is a reference into the array, so the pointer difference is its index and the
            // pictures are numbered 0 to 3; a copy in the loop would break this.
            windowtest::screenshot(w, QString("signpreview-lines-%1.png").arg(&c - cases));
            QTest::mouseClick(w.cancelButton(), Qt::LeftButton);
        });
        EXPECT_EQ(InitWindow(kTitle, c.text), 0);
        EXPECT_TRUE(drive.ran);
    }
}

// Key presses and what they decide: Escape cancels as "Отмена" does, Enter
// presses the focused button and nothing in the text.
TEST(SignPreview, KeysDecideAsTheButtonsDo)
{
    enum Target { text, sign, cancel, window };
    const struct {
        const char* what;
        Target target;
        int key;
        int result;  // -1: the window stays open
    } cases[] = {
        {"Enter in the text", text, Qt::Key_Return, -1},
        {"keypad Enter in the text", text, Qt::Key_Enter, -1},
        {"Enter on the window", window, Qt::Key_Return, -1},
        {"Enter on Подписать", sign, Qt::Key_Return, 1},
        {"Enter on Отмена", cancel, Qt::Key_Return, 0},
        {"Escape in the text", text, Qt::Key_Escape, 0},
        {"Escape on Подписать", sign, Qt::Key_Escape, 0},
        {"Escape on the window", window, Qt::Key_Escape, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set inside the callback, since the window is closed by the time InitWindow returns. It
        // starts false, so a callback that never ran fails the rows expecting an open window.
        bool open = false;
        Drive<SignPreviewWindow> drive([&](SignPreviewWindow& w) {
            QWidget* target = c.target == text   ? static_cast<QWidget*>(w.textView())
                              : c.target == sign ? static_cast<QWidget*>(w.signButton())
                              : c.target == cancel ? static_cast<QWidget*>(w.cancelButton())
                                                   : static_cast<QWidget*>(&w);
            target->setFocus();
            QTest::keyClick(target, Qt::Key(c.key));
            open = w.isVisible();
            // Left open: "Отмена" ends it, a result that no key gave.
            if (open)
                QTest::mouseClick(w.cancelButton(), Qt::LeftButton);
        });
        const int result = InitWindow(kTitle, kXml);
        // Enter in the text, marked -1, must leave open true, and its return value is not compared
        // since the mouse click produced it. Enter on the sign button must leave open false and
        // return 1.
        EXPECT_EQ(open, c.result == -1);
        if (c.result != -1) {
            EXPECT_EQ(result, c.result);
        }
    }
}

TEST(SignPreview, EmptyAndNullTextsCanStillBeSigned)
{
    for (const char* text : {"", static_cast<const char*>(nullptr)}) {
        Drive<SignPreviewWindow> drive([](SignPreviewWindow& w) {
            EXPECT_TRUE(w.textView()->toPlainText().isEmpty());
            EXPECT_TRUE(w.textView()->isReadOnly());
            QTest::mouseClick(w.signButton(), Qt::LeftButton);
        });
        // The null text goes with a null title, so one call passes null for both arguments, while
        // the empty text keeps the real title.
        EXPECT_EQ(InitWindow(text ? kTitle : nullptr, text), 1);
    }
}

TEST(SignPreview, ResizingKeepsButtonsAtTheRightAndTheTextAbove)
{
    Drive<SignPreviewWindow> drive([](SignPreviewWindow& w) {
        EXPECT_TRUE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
        EXPECT_TRUE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
        for (const QSize size : {w.size(), QSize(800, 500), QSize(300, 150)}) {
            w.resize(size);
            // Read back after the resize, because a minimum size can leave the window larger than
            // asked.
            const int W = w.width(), H = w.height();
            // At 800 x 500 the view is 789 x 443 from (11, 11), so it reaches the right edge of
            // the window and ends at y 454. The buttons start at x 628 and 714 and y 466, 11
            // pixels apart and 11 from the right and bottom edges.
            EXPECT_EQ(w.textView()->geometry(), QRect(11, 11, W - 11, H - 57)) << W << "x" << H;
            EXPECT_EQ(w.signButton()->geometry(), QRect(W - 172, H - 34, 75, 23));
            EXPECT_EQ(w.cancelButton()->geometry(), QRect(W - 86, H - 34, 75, 23));
        }
        w.close();
    });
    EXPECT_EQ(InitWindow(kTitle, kXml), 0);
}

// A signed element nested a few levels deep reads in the window's own size:
// each of its lines stands on one line of the view, closing tags included.
TEST(SignPreview, NestedElementsFitTheWindowWithoutBreaks)
{
    const char* const text =
        "Подписывается элемент <order> с id=\"o1\":\r\n<order id=\"o1\">\r\n\t<items>\r\n\t\t<item>\r\n"
        "\t\t\t<product>\r\n\t\t\t\t<details>\r\n\t\t\t\t\t<name>Бумага офисная</name>\r\n"
        "\t\t\t\t\t<price>100,00</price>\r\n\t\t\t\t</details>\r\n\t\t\t</product>\r\n\t\t</item>\r\n"
        "\t</items>\r\n</order>\r\n";
    Drive<SignPreviewWindow> drive([](SignPreviewWindow& w) {
        QPlainTextEdit* view = w.textView();
        for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
            // Lays out the block, also below the visible part.
            view->document()->documentLayout()->blockBoundingRect(block);
            ASSERT_NE(block.layout(), nullptr);
            // A block is one line of the data; wrapping would split it into several layout lines,
            // so a count of 2 would mean the window is too narrow for it.
            EXPECT_EQ(block.layout()->lineCount(), 1) << block.text().toStdString();
        }
        windowtest::screenshot(w, QStringLiteral("signpreview-nested.png"));
        QTest::mouseClick(w.cancelButton(), Qt::LeftButton);
    });
    EXPECT_EQ(InitWindow(kTitle, text), 0);
    EXPECT_TRUE(drive.ran);
}
