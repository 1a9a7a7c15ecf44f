// The window bridge over the real password windows (offscreen, driven
// through the libraries' test hook): what it reads is what they write.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include <gostkern.h>

#include "PasswordWindow.h"
#include "Window/Window.h"
#include "WindowTestSupport.h"
#include "exceptions/Exceptions.h"

using talvex::password::PasswordWindow;
using windowtest::Drive;

namespace {

crypto::window::Password prompt()
{
    return crypto::window::Password("Введите пароль ключа", "default", std::string("Ключ 1"), 64, std::nullopt);
}

// Enters the password and presses OK. The repeat field is filled only if the window has one, so
// the same helper serves both existing and new passwords. keyClicks adds to the text already in a
// field and does not replace it.
void type(PasswordWindow& w, const char* password)
{
    QTest::keyClicks(w.passwordField(), password);
    if (w.repeatField())
        QTest::keyClicks(w.repeatField(), password);
    w.okButton()->click();
}

}  // namespace

TEST(RealPasswordWindow, TheTypedCharactersComeBackWithoutThePadding)
{
    // Copied out inside the callback, before OK is clicked, so the checks after show do not need
    // the window.
    QString title, error;
    Drive<PasswordWindow> drive([&](PasswordWindow& w) {
        title = w.windowTitle();
        error = w.errorLabel()->text();
        type(w, "s3cr#t!~");
    });
    const std::string password = prompt().show(crypto::window::Password::Existent, std::string("Осталось попыток: 9"));
    // Proves that the callback ran, so the result came from the driven window.
    EXPECT_TRUE(drive.ran);
    EXPECT_EQ(password, "s3cr#t!~");
    EXPECT_EQ(title, QString::fromUtf8("Введите пароль"));
    EXPECT_EQ(error, QString::fromUtf8("Осталось попыток: 9"));
}

TEST(RealPasswordWindow, ClosingIsCancelled)
{
    Drive<PasswordWindow> drive([](PasswordWindow& w) { w.closeButton()->click(); });
    // Closing has to surface as this exception type with this text, and not as an empty password.
    try {
        prompt().show(crypto::window::Password::Existent);
        ADD_FAILURE() << "no exception";
    } catch (const exceptions::Cancelled& error) {
        EXPECT_STREQ(error.what(), "getting password from user : canceled");
    }
    EXPECT_TRUE(drive.ran);
}

// An empty or short entry stays in the window with the rule: it reaches
// neither the check nor the counter.
TEST(RealPasswordWindow, AShortTypedPasswordStaysInTheWindow)
{
    uint64_t attempts = 4;
    int shown = 0;
    QString rule;
    std::vector<std::string> checked;
    Drive<PasswordWindow> drive([&](PasswordWindow& w) {
        ++shown;
        type(w, "");
        type(w, "short");
        // Read while the refused entry is still in the window, before the next typing can change
        // the label.
        rule = w.errorLabel()->text();
        // Without this, text left from the refused entry would be joined to the next one, giving
        // "shortright-password", which is long enough for the rule but is refused by the check.
        w.passwordField()->clear();
        type(w, "right-password");
    });
    const std::any result = prompt().ask_existent(
        [&](std::string candidate, std::any& out) -> uint32_t {
            checked.push_back(candidate);
            out = 1;
            return candidate == "right-password" ? GK_SUCCESS : GK_ERROR_PIN;
        },
        attempts, "signing", [](const std::string&) {}, false);
    // One window handled all three entries, and only the last reached the callback.
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(rule, QString::fromUtf8("Длина пароля должна быть не менее 8 символов"));
    EXPECT_EQ(checked, std::vector<std::string>{"right-password"});
    // The accepted password leaves the counter at 10, although it started at 4.
    EXPECT_EQ(attempts, 10u);
}

// The helper fills both fields with the same text, and ask_new returns it once. The title differs
// from that of the window for an existing password.
TEST(RealPasswordWindow, ANewPasswordTypedTwice)
{
    QString title;
    Drive<PasswordWindow> drive([&](PasswordWindow& w) {
        title = w.windowTitle();
        type(w, "new-password");
    });
    EXPECT_EQ(prompt().ask_new(), "new-password");
    EXPECT_EQ(title, QString::fromUtf8("Создание нового пароля"));
}

