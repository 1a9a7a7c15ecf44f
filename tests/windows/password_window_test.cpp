// The password windows driven as a user would: typing, buttons, keys, close.
#include "PasswordWindow.h"
#include "WindowTestSupport.h"
#include "password.h"

#include <QAccessible>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using talvex::password::PasswordWindow;
using windowtest::Drive;

namespace {

using Buffer = std::array<char, 64>;

// The presets differ from the results the tests expect (0 or 1, and 0 or 499), so a value the call
// never wrote shows up as a failure.
struct Outcome {
    int result = -1;
    int state = -7;
    Buffer password;
};

Buffer filled(char c)
{
    Buffer b;
    b.fill(c);
    return b;
}

// Builds the expected buffer: the text followed by zeros up to 64 bytes, so "abcdefgh" is followed
// by 56 zeros. The copy has no bound of its own, so the text must not be longer than 64
// characters.
Buffer padded(const std::string& text)
{
    Buffer b{};
    std::memcpy(b.data(), text.data(), text.size());
    return b;
}

// Opens the window and returns once it is closed, so the Drive that operates it has to be set up
// before this call. The buffer starts out as 0x5a bytes: a byte the library leaves unwritten then
// differs from the zeros the tests expect.
Outcome enterPassword(const char* errorText = nullptr)
{
    Outcome o;
    o.password = filled('\x5a');
    o.result = InitWindow_Password(&o.state, o.password.data(), "Ввод пароля", "Введите пароль ключа",
                                   "Считыватель:", "reader 1", "Контейнер:", "key-2024", errorText);
    return o;
}

// The counterpart of enterPassword for the window with a repeat field. This export takes no error
// text.
Outcome newPassword()
{
    Outcome o;
    o.password = filled('\x5a');
    o.result = InitWindow_NewPassword(&o.state, o.password.data(), "Новый пароль", "Задайте пароль",
                                      "Считыватель:", "reader 1", "Контейнер:", "key-2024");
    return o;
}

void clickOk(PasswordWindow& w)
{
    QTest::mouseClick(w.okButton(), Qt::LeftButton);
}

// Types text character by character, also characters QTest has no key for.
void typeText(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        // QTest maps ASCII characters to keys itself. For others, such as "ж", the event carries
        // only the text, with Qt::Key_unknown as its key.
        if (c.unicode() < 0x80)
            QTest::keyClick(widget, c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// The next widget that Tab reaches.
QWidget* nextTabStop(QWidget* w)
{
    // The focus chain is a ring that also holds widgets Tab passes over, such as plain labels. The
    // walk skips those and stops at the start, so a widget that is the only tab stop gets itself
    // back.
    QWidget* next = w->nextInFocusChain();
    while (next != w && !(next->focusPolicy() & Qt::TabFocus))
        next = next->nextInFocusChain();
    return next;
}

// Expects at least 64 readable bytes, the size of the password buffer.
bool allZero(const unsigned char* p)
{
    for (int i = 0; i < 64; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

}  // namespace

// Eight characters is the shortest password the window accepts. Comparing the whole array also
// checks that the 56 bytes behind them were overwritten with zeros.
TEST(EnterPassword, TypedPasswordFillsTheWhole64ByteBuffer)
{
    Drive<PasswordWindow> drive([](PasswordWindow& w) {
        QTest::keyClicks(w.passwordField(), "s3cr#t!~");
        clickOk(w);
    });
    const Outcome o = enterPassword();
    EXPECT_TRUE(drive.ran);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.state, 0);
    EXPECT_EQ(o.password, padded("s3cr#t!~"));
}

// Text that cannot be a password (empty, under 8 characters) is refused in
// the window with the rule, by the button, Enter and Alt+Enter alike, and
// never reaches the caller: a held Enter costs no attempt.
TEST(EnterPassword, RefusesTooShortInputWithTheRule)
{
    using Press = void (*)(PasswordWindow&);
    // The lambdas below capture nothing, so they convert to a plain function pointer.
    const struct {
        const char* how;
        Press press;
    } presses[] = {
        {"ОК", [](PasswordWindow& w) { clickOk(w); }},
        {"Enter", [](PasswordWindow& w) { QTest::keyClick(w.passwordField(), Qt::Key_Return); }},
        {"Alt+Enter", [](PasswordWindow& w) { QTest::keyClick(&w, Qt::Key_Return, Qt::AltModifier); }},
    };
    for (const auto& p : presses) {
        SCOPED_TRACE(p.how);
        Drive<PasswordWindow> drive([&p](PasswordWindow& w) {
            EXPECT_EQ(w.errorLabel()->text(), QStringLiteral("Осталось попыток: 3"));
            // Twenty presses stand for a held key. None may close the window, and the length rule
            // has to replace the error text the caller passed in.
            for (int i = 0; i < 20; ++i)
                p.press(w);
            EXPECT_TRUE(w.isVisible());
            EXPECT_EQ(w.errorLabel()->text(), QString::fromUtf8("Длина пароля должна быть не менее 8 символов"));
            // A refusal keeps what was typed: seven characters are refused, and adding "8" to them
            // makes "12345678", which the same press accepts.
            QTest::keyClicks(w.passwordField(), "1234567");
            p.press(w);
            EXPECT_TRUE(w.isVisible());
            // The window's own result buffer has to stay empty as long as the entry is refused.
            EXPECT_TRUE(allZero(w.newPassword()));
            QTest::keyClicks(w.passwordField(), "8");
            p.press(w);
            EXPECT_FALSE(w.isVisible());
        });
        const Outcome o = enterPassword("Осталось попыток: 3");
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.state, 0);
        EXPECT_EQ(o.password, padded("12345678"));
    }
}

TEST(EnterPassword, EnterInTheFieldConfirms)
{
    Drive<PasswordWindow> drive([](PasswordWindow& w) {
        QTest::keyClicks(w.passwordField(), "abcdefgh");
        QTest::keyClick(w.passwordField(), Qt::Key_Return);
        // Checked inside the driver, so it is the key press itself that must have closed the
        // window.
        EXPECT_FALSE(w.isVisible());
    });
    const Outcome o = enterPassword();
    EXPECT_EQ(o.state, 0);
    EXPECT_EQ(o.password, padded("abcdefgh"));
}

TEST(EnterPassword, AltEnterOnTheWindowConfirms)
{
    Drive<PasswordWindow> drive([](PasswordWindow& w) {
        QTest::keyClicks(w.passwordField(), "xyz12345");
        // The key goes to the window and not to the field, so the window has to handle it itself.
        QTest::keyClick(&w, Qt::Key_Return, Qt::AltModifier);
    });
    const Outcome o = enterPassword();
    EXPECT_EQ(o.state, 0);
    EXPECT_EQ(o.password, padded("xyz12345"));
}

TEST(EnterPassword, EnterOnAButtonPressesThatButton)
{
    Drive<PasswordWindow> drive([](PasswordWindow& w) {
        QTest::keyClicks(w.passwordField(), "abc");
        // "abc" is too short to confirm. Had Enter on this button acted as ОК, the window would
        // have stayed open with the length rule; state 499 and a zeroed buffer show that it closed
        // instead.
        QTest::keyClick(w.closeButton(), Qt::Key_Return);
    });
    const Outcome o = enterPassword();
    EXPECT_EQ(o.state, 499);
    EXPECT_EQ(o.password, Buffer{});
}

TEST(EnterPassword, OnlyPrintableAsciiWithoutBlanksCanBeTyped)
{
    Drive<PasswordWindow> drive([](PasswordWindow& w) {
        QLineEdit* field = w.passwordField();
        // The blank, the tab and both Cyrillic letters are dropped, which leaves "abcd".
        typeText(field, QString::fromUtf8("ab cЖd\tё"));
        EXPECT_EQ(field->text(), QStringLiteral("abcd"));
        QTest::keyClick(field, Qt::Key_Backspace);
        EXPECT_EQ(field->text(), QStringLiteral("abc"));
        QApplication::clipboard()->setText(QStringLiteral("pasted"));
        // Both paste shortcuts are tried with text made only of permitted characters, so it is
        // pasting itself that is refused and not what was pasted.
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Insert, Qt::ShiftModifier);
        EXPECT_EQ(field->text(), QStringLiteral("abc"));
        // Brings the text to "abcefghi", the eight characters that ОК needs.
        QTest::keyClicks(field, "efghi");
        clickOk(w);
    });
    const Outcome o = enterPassword();
    EXPECT_EQ(o.password, padded("abcefghi"));
}

// A letter of another layout is dropped and the window says at once what a
// password takes; a character it takes clears that line.
TEST(PasswordKeys, ALetterOfAnotherLayoutAsksToSwitchIt)
{
    // The steps build on each other in one field, so the second column is its whole content so
    // far. After "a", a blank is dropped and shows the hint, and "1" then gives "a1" and hides it
    // again.
    const struct {
        const char* typed;
        const char* field;  // what the field holds then
        bool hint;
    } steps[] = {
        {"ж", "", true}, {"a", "a", false}, {" ", "a", true}, {"1", "a1", false}, {"ё", "a1", true},
        {"€", "a1", true}, {"~", "a1~", false},
    };
    for (bool newWindow : {false, true}) {
        SCOPED_TRACE(newWindow ? "new password" : "enter password");
        Drive<PasswordWindow> drive([&](PasswordWindow& w) {
            ASSERT_NE(w.layoutHint(), nullptr);
            EXPECT_FALSE(w.layoutHint()->isVisible());
            // The new-password window is tested through its repeat field, so the hint is shown to
            // react to the second field too.
            QLineEdit* field = newWindow ? w.repeatField() : w.passwordField();
            field->setFocus();
            for (const auto& step : steps) {
                SCOPED_TRACE(step.typed);
                typeText(field, QString::fromUtf8(step.typed));
                EXPECT_EQ(field->text(), QString::fromUtf8(step.field));
                EXPECT_EQ(w.layoutHint()->isVisible(), step.hint);
                // True only for the first step, where a refused letter meets a still empty field,
                // so each window gives one picture.
                if (step.hint && field->text().isEmpty())
                    windowtest::screenshot(w, newWindow ? "new_password_layout_hint.png" : "password_layout_hint.png");
            }
            // The last step has hidden the hint again, but its text and geometry can still be
            // read.
            EXPECT_EQ(w.layoutHint()->text(),
                      QString::fromUtf8("Пароль набирается латинскими буквами, цифрами и знаками, без пробелов: "
                                        "переключите раскладку клавиатуры."));
            // The line lies in the window, clear of the fields and the error line.
            EXPECT_TRUE(w.rect().contains(w.layoutHint()->geometry()));
            EXPECT_FALSE(w.layoutHint()->geometry().intersects(w.errorLabel()->geometry()));
            EXPECT_FALSE(w.layoutHint()->geometry().intersects(field->geometry()));
            // Its whole text, wrapped, in every face a desktop may match for
            // it: the one matched now and each that holds Cyrillic letters.
            QLabel* hint = w.layoutHint();
            // Kept so that each trial font starts from the same settings and the label can be
            // given its own font back at the end.
            const QFont given = hint->font();
            QStringList faces{QFontInfo(given).family()};
            QFontDatabase fonts;
            // The list depends on the fonts installed on the machine that runs the test. The
            // matched family may appear twice, which only repeats a check.
            for (const QString& family : fonts.families(QFontDatabase::Cyrillic))
                faces << family;
            // A face's taller lines get their room too: the matched face
            // larger stands for one.
            std::vector<QFont> shown;
            for (const QString& family : faces) {
                shown.push_back(given);
                shown.back().setFamily(family);
            }
            shown.push_back(given);
            // pixelSize() is -1 for a font sized in points, so this step relies on the hint's font
            // being sized in pixels.
            shown.back().setPixelSize(given.pixelSize() + 6);
            for (const QFont& font : shown) {
                SCOPED_TRACE(font.toString().toStdString());
                hint->setFont(font);
                // The rectangle has the label's width and ample height, so the text wraps as in
                // the label and the result is the height it really needs. The label's geometry is
                // read after setFont, because it may change with the font; that is why the overlap
                // checks are repeated for every face.
                const QRect needed = QFontMetrics(hint->font()).boundingRect(
                    QRect(0, 0, hint->width(), 10000), Qt::TextWordWrap, hint->text());
                EXPECT_LE(needed.height(), hint->height());
                EXPECT_FALSE(hint->geometry().intersects(w.okButton()->geometry()));
                EXPECT_FALSE(hint->geometry().intersects(field->geometry()));
            }
            hint->setFont(given);
        });
        if (newWindow)
            newPassword();
        else
            enterPassword();
        // Without this check the test would pass even if no window had appeared, since the
        // expectations above sit inside the driver.
        EXPECT_TRUE(drive.ran);
    }
}

TEST(EnterPassword, OnlyTheFirst63CharactersAreReturned)
{
    // Of the 70 characters typed, 63 come back and the 64th byte stays zero, so the caller's
    // buffer always holds a terminated string here.
    const std::string typed(70, 'q');
    Drive<PasswordWindow> drive([&](PasswordWindow& w) {
        QTest::keyClicks(w.passwordField(), QString::fromStdString(typed));
        clickOk(w);
    });
    const Outcome o = enterPassword();
    EXPECT_EQ(o.password, padded(std::string(63, 'q')));
}

TEST(EnterPassword, CloseBoxAndCloseButtonGive499AndZeros)
{
    for (bool viaButton : {false, true}) {
        Drive<PasswordWindow> drive([viaButton](PasswordWindow& w) {
            // Long enough to be accepted, so the zeros in the buffer come from closing the window
            // and not from a refused entry.
            QTest::keyClicks(w.passwordField(), "typed-but-not-sent");
            if (viaButton)
                QTest::mouseClick(w.closeButton(), Qt::LeftButton);
            else
                w.close();
        });
        const Outcome o = enterPassword();
        // Closing the window still counts as a successful call: the result is 1, and only state
        // 499 tells the caller that no password was given.
        EXPECT_EQ(o.result, 1) << viaButton;
        EXPECT_EQ(o.state, 499) << viaButton;
        EXPECT_EQ(o.password, Buffer{}) << viaButton;
    }
}

// Escape wherever the focus is closes the window as "Закрыть" does.
TEST(PasswordKeys, EscapeClosesLikeTheCloseButton)
{
    const struct {
        const char* where;
        bool newWindow;
        // std::function lets the lambdas return different pointer types, such as a line edit, a
        // button or the window, each converted to QWidget*.
        std::function<QWidget*(PasswordWindow&)> target;
    } cases[] = {
        {"enter window, in the field", false, [](PasswordWindow& w) { return w.passwordField(); }},
        {"enter window, on ОК", false, [](PasswordWindow& w) { return w.okButton(); }},
        {"enter window, on Закрыть", false, [](PasswordWindow& w) { return w.closeButton(); }},
        {"enter window, on the window", false, [](PasswordWindow& w) { return &w; }},
        {"new window, in the repeat field", true, [](PasswordWindow& w) { return w.repeatField(); }},
        {"new window, on ОК", true, [](PasswordWindow& w) { return w.okButton(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        bool closedByKey = false;
        Drive<PasswordWindow> drive([&](PasswordWindow& w) {
            QTest::keyClicks(w.passwordField(), "typed-not-sent");
            // The window that asks for an existing password has no repeat field and returns null
            // here.
            if (w.repeatField())
                QTest::keyClicks(w.repeatField(), "typed-not-sent");
            QWidget* target = c.target(w);
            target->setFocus();
            QTest::keyClick(target, Qt::Key_Escape);
            // Recorded right after the key press, so a window closed later by other means does not
            // count.
            closedByKey = !w.isVisible();
        });
        const Outcome o = c.newWindow ? newPassword() : enterPassword();
        EXPECT_TRUE(closedByKey);
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.state, 499);
        EXPECT_EQ(o.password, Buffer{});
    }
}

TEST(EnterPassword, ShowsTheTextsAndTheRedErrorLine)
{
    Drive<PasswordWindow> drive([](PasswordWindow& w) {
        EXPECT_EQ(w.windowTitle(), QStringLiteral("Ввод пароля"));
        QStringList texts;
        for (QLabel* label : w.findChildren<QLabel*>())
            texts << label->text();
        // "Введите пароль:" is the window's own label; the other texts come from enterPassword.
        // Only their presence is checked, not their order or place.
        for (const char* expected : {"Введите пароль ключа", "Считыватель:", "reader 1", "Контейнер:",
                                     "key-2024", "Введите пароль:", "Осталось попыток: 2"})
            EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
        EXPECT_EQ(w.errorLabel()->text(), QStringLiteral("Осталось попыток: 2"));
        EXPECT_EQ(w.errorLabel()->palette().color(QPalette::WindowText), QColor(200, 0, 0));
        EXPECT_EQ(w.okButton()->text(), QStringLiteral("ОК"));
        EXPECT_EQ(w.closeButton()->text(), QStringLiteral("Закрыть"));
        EXPECT_EQ(w.passwordField()->echoMode(), QLineEdit::Password);
        clickOk(w);
    });
    enterPassword("Осталось попыток: 2");
}

// The error line shows its whole text, the last digit too; a container name
// too long for its place ends in "…" and is whole in the tool tip.
TEST(EnterPassword, OneLineTextsFitOrShowThatTheyGoOn)
{
    const QString error = QString::fromUtf8("Был введен неверный пароль. Осталось попыток:9");
    const QString container = QString::fromUtf8(
        "Ключ подписи главного бухгалтера ООО «Очень длинное название организации» 2026-12-15");
    Drive<PasswordWindow> drive([&](PasswordWindow& w) {
        auto* line = dynamic_cast<talvex::password::OneLineLabel*>(w.errorLabel());
        // A failed ASSERT leaves only this lambda, not the whole test.
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->text(), error);
        // The error line may not be shortened. To fit, its font may get smaller instead, but not
        // below 9 pixels.
        EXPECT_EQ(line->shownText(), error);
        EXPECT_LE(QFontMetrics(line->shownFont()).horizontalAdvance(error), line->contentsRect().width());
        EXPECT_GE(line->shownFont().pixelSize(), 9);
        talvex::password::OneLineLabel* name = nullptr;
        // The label is found by its full text, since text() keeps the whole name while shownText()
        // gives the shortened one.
        for (auto* label : w.findChildren<talvex::password::OneLineLabel*>())
            if (label->text() == container)
                name = label;
        ASSERT_NE(name, nullptr);
        EXPECT_TRUE(name->shownText().endsWith(QChar(0x2026))) << name->shownText().toStdString();
        // chopped(1) takes off the "…", and what remains has to be the unchanged beginning of the
        // name.
        EXPECT_TRUE(container.startsWith(name->shownText().chopped(1)));
        EXPECT_LE(QFontMetrics(name->shownFont()).horizontalAdvance(name->shownText()), name->contentsRect().width());
        // Unlike the error line, the name keeps its 12-pixel font and is cut instead.
        EXPECT_EQ(name->shownFont().pixelSize(), 12);
        name->grab();  // painted once
        EXPECT_EQ(name->toolTip(), container);
        windowtest::screenshot(w, "password-fitted.png");
        clickOk(w);
    });
    int state = -1;
    Buffer buffer{};
    // Called directly because enterPassword has a fixed container name. The temporaries from
    // toUtf8 live until the end of the whole expression, so their pointers stay valid while the
    // window is open.
    EXPECT_EQ(InitWindow_Password(&state, buffer.data(), "Ввод пароля", "Введите пароль ключа", "Считыватель:",
                                  "reader 1", "Контейнер:", container.toUtf8().constData(), error.toUtf8().constData()),
              1);
    EXPECT_TRUE(drive.ran);
}

TEST(EnterPassword, NullTextsShowEmptyLabelsAndPlainText)
{
    Drive<PasswordWindow> drive([](PasswordWindow& w) {
        EXPECT_TRUE(w.windowTitle().isEmpty());
        EXPECT_TRUE(w.errorLabel()->text().isEmpty());
        int empty = 0;
        for (QLabel* label : w.findChildren<QLabel*>()) {
            // Plain text keeps Qt from reading a caller's string as rich text if it happens to
            // contain tags.
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            empty += label->text().isEmpty();
        }
        // Seven texts are null. The title goes to the window frame, so six labels are empty; the
        // window's own labels have text and are not counted.
        EXPECT_EQ(empty, 6);  // five caller texts and the error line
        QTest::keyClicks(w.passwordField(), "password");
        clickOk(w);
    });
    int state = -1;
    Buffer buffer{};
    EXPECT_EQ(InitWindow_Password(&state, buffer.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              1);
    EXPECT_EQ(state, 0);
}

TEST(EnterPassword, LayoutFollowsTheClientArea)
{
    Drive<PasswordWindow> drive([](PasswordWindow& w) {
        // The divisions are integer ones, done from left to right. For a width of 401 the field
        // starts at 133 - 11 = 122 and is 802 / 3 = 267 wide, while 2 * (W / 3) would give 266.
        const int W = w.width(), H = w.height();
        EXPECT_FALSE(w.isSizeGripEnabled());
        EXPECT_EQ(w.minimumSize(), w.maximumSize());
        EXPECT_EQ(w.passwordField()->geometry(), QRect(W / 3 - 11, 146, 2 * W / 3, 24));
        EXPECT_EQ(w.errorLabel()->geometry(), QRect(W / 3 - 11, 178, 2 * W / 3, 16));
        // The buttons keep 11 pixels from the right and bottom edges: 86 - 75 and 34 - 23. Between
        // them lie 7 pixels, as ОК ends at W - 93 and Закрыть starts at W - 86.
        EXPECT_EQ(w.okButton()->geometry(), QRect(W - 168, H - 34, 75, 23));
        EXPECT_EQ(w.closeButton()->geometry(), QRect(W - 86, H - 34, 75, 23));
        EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_FALSE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
        clickOk(w);
    });
    enterPassword();
}

TEST(NewPassword, RefusesShortAndMismatchedEntriesUntilTheyAreRight)
{
    struct Step {
        const char* first;
        const char* second;
        const char* error;  // null: the window accepts
    };
    // The order of the checks matters: "short77" with an empty repeat breaks both rules, and the
    // length rule is the one reported. The accepted entry has to come last because it closes the
    // window.
    const Step steps[] = {
        {"short77", "short77", "Длина пароля должна быть не менее 8 символов"},
        {"short77", "", "Длина пароля должна быть не менее 8 символов"},
        {"password", "passwore", "Введенные пароли не совпадают!"},
        {"password", "", "Введенные пароли не совпадают!"},
        {"password", "password", nullptr},
    };
    Drive<PasswordWindow> drive([&](PasswordWindow& w) {
        ASSERT_NE(w.repeatField(), nullptr);
        for (const Step& step : steps) {
            // A refused entry stays in the fields, as checked below, so each step has to clear
            // them before typing.
            w.passwordField()->clear();
            w.repeatField()->clear();
            QTest::keyClicks(w.passwordField(), step.first);
            QTest::keyClicks(w.repeatField(), step.second);
            clickOk(w);
            if (step.error) {
                EXPECT_TRUE(w.isVisible()) << step.first << "/" << step.second;
                EXPECT_EQ(w.errorLabel()->text(), QString::fromUtf8(step.error));
                EXPECT_TRUE(allZero(w.newPassword()));
                EXPECT_EQ(w.passwordField()->text(), QString::fromUtf8(step.first));
            } else {
                EXPECT_FALSE(w.isVisible());
                // Accepting also removes the message the previous step left.
                EXPECT_TRUE(w.errorLabel()->text().isEmpty());
            }
        }
    });
    const Outcome o = newPassword();
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.state, 0);
    EXPECT_EQ(o.password, padded("password"));
}

TEST(NewPassword, StartsWithoutErrorAndTabsThroughFieldsAndButtons)
{
    Drive<PasswordWindow> drive([](PasswordWindow& w) {
        EXPECT_TRUE(w.errorLabel()->text().isEmpty());
        // The repeat field takes the row at 178 that holds the error line in the other window, so
        // the error line moves down by one 32-pixel step to 210.
        EXPECT_EQ(w.errorLabel()->geometry().top(), 210);
        EXPECT_EQ(w.repeatField()->geometry(), QRect(w.width() / 3 - 11, 178, 2 * w.width() / 3, 24));
        EXPECT_EQ(nextTabStop(w.passwordField()), w.repeatField());
        EXPECT_EQ(nextTabStop(w.repeatField()), w.okButton());
        EXPECT_EQ(nextTabStop(w.okButton()), w.closeButton());
        // The last stop leads back to the first, so Tab goes round these four widgets.
        EXPECT_EQ(nextTabStop(w.closeButton()), w.passwordField());
        w.close();
    });
    const Outcome o = newPassword();
    EXPECT_EQ(o.state, 499);
    EXPECT_EQ(o.password, Buffer{});
}

// A screen reader names each password field by the label beside it, in
// both windows.
TEST(PasswordWindows, EveryPasswordFieldIsNamedByItsLabel)
{
    const struct {
        const char* what;
        // enterPassword is wrapped in a lambda because a default argument is not part of a
        // function's type; newPassword has no parameters and can be stored directly.
        std::function<Outcome()> open;
        QStringList names;
    } rows[] = {
        {"enter", [] { return enterPassword(); }, {QString::fromUtf8("Введите пароль:")}},
        {"new", newPassword, {QString::fromUtf8("Новый пароль:"), QString::fromUtf8("Повторите ввод:")}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Drive<PasswordWindow> drive([&](PasswordWindow& w) {
            QStringList names;
            for (QLineEdit* field : w.findChildren<QLineEdit*>()) {
                QAccessibleInterface* node = QAccessible::queryAccessibleInterface(field);
                ASSERT_NE(node, nullptr);
                EXPECT_EQ(node->role(), QAccessible::EditableText);
                names << node->text(QAccessible::Name);
            }
            // The lists are compared in order, so findChildren has to yield the password field
            // before the repeat field.
            EXPECT_EQ(names, row.names);
            w.close();
        });
        EXPECT_EQ(row.open().state, 499);
    }
}

TEST(NewPassword, EnterInTheRepeatFieldConfirms)
{
    Drive<PasswordWindow> drive([](PasswordWindow& w) {
        QTest::keyClicks(w.passwordField(), "12345678");
        QTest::keyClicks(w.repeatField(), "12345678");
        // Key_Enter is the key on the number pad; the other tests use Key_Return, so both have to
        // confirm.
        QTest::keyClick(w.repeatField(), Qt::Key_Enter);
    });
    const Outcome o = newPassword();
    EXPECT_EQ(o.state, 0);
    EXPECT_EQ(o.password, padded("12345678"));
}

TEST(PasswordCall, NullOutputsShowNothing)
{
    // This driver must not get to run. It would click ОК if a window appeared, and drive.ran would
    // then fail the test.
    Drive<PasswordWindow> drive([](PasswordWindow& w) { clickOk(w); });
    Buffer buffer{};
    int state = 5;
    EXPECT_EQ(InitWindow_Password(nullptr, buffer.data(), "", "", "", "", "", "", ""), 0);
    EXPECT_EQ(InitWindow_NewPassword(&state, nullptr, "", "", "", "", "", ""), 0);
    EXPECT_FALSE(drive.ran);
    EXPECT_EQ(state, 5);
}

TEST(PasswordCall, MakesAnApplicationOnlyWhenTheCallerHasNone)
{
    {
        Drive<PasswordWindow> drive([](PasswordWindow& w) {
            EXPECT_NE(QCoreApplication::instance(), nullptr);
            clickOk(w);
        });
        // The first half needs a process without an application object, so no earlier test may
        // leave one behind.
        ASSERT_EQ(QCoreApplication::instance(), nullptr);
        EXPECT_EQ(enterPassword().result, 1);
        EXPECT_EQ(QCoreApplication::instance(), nullptr);
    }
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    // QApplication refers to argc and argv for its whole lifetime, so they are declared before it
    // and destroyed after it. The call has to use this object and leave it in place.
    QApplication app(argc, argv);
    Drive<PasswordWindow> drive([&](PasswordWindow& w) {
        EXPECT_EQ(QCoreApplication::instance(), &app);
        clickOk(w);
    });
    EXPECT_EQ(newPassword().state, 499);  // the empty entry is too short; closed
    EXPECT_EQ(QCoreApplication::instance(), &app);
}

TEST(PasswordCall, ServiceThreadWithoutApplicationShowsTheWindow)
{
    Drive<PasswordWindow> drive([](PasswordWindow& w) {
        QTest::keyClicks(w.passwordField(), "from-thread");
        clickOk(w);
    });
    Outcome o;
    std::thread worker([&] { o = enterPassword(); });
    // The outcome is written by the worker and read only after join, so the two threads do not
    // race for it.
    worker.join();
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.password, padded("from-thread"));
}

TEST(PasswordCall, FailsWhereTheCallersApplicationCannotShowWindows)
{
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    Drive<PasswordWindow> drive([](PasswordWindow& w) { clickOk(w); });
    Buffer buffer = filled('y');
    int state = 7;
    {
        // Only one application object may exist at a time, so each case has its own block that
        // destroys the object before the next is made.
        QCoreApplication console(argc, argv);  // no widgets in this process
        EXPECT_EQ(InitWindow_Password(&state, buffer.data(), "", "", "", "", "", "", ""), 0);
    }
    {
        QApplication gui(argc, argv);  // widgets belong to the main thread
        std::thread worker([&] {
            EXPECT_EQ(InitWindow_NewPassword(&state, buffer.data(), "", "", "", "", "", ""), 0);
        });
        worker.join();
    }
    EXPECT_FALSE(drive.ran);
    // Both failed calls must leave the caller's state and buffer as they were, unlike closing the
    // window, which sets 499 and zeros.
    EXPECT_EQ(state, 7);
    EXPECT_EQ(buffer, filled('y'));
}
