// The password and seed window bridge over the scripted window libraries.
#include <gtest/gtest.h>

#include <gostkern.h>

#include "CryptoTestSupport.h"
#include "LogCapture.h"
#include "Window/Window.h"
#include "exceptions/CryptoExceptions.h"
#include "exceptions/Exceptions.h"

namespace {

using crypto::window::Password;
using cryptotest::Scripted;
using cryptotest::caught;

// Puts scripted answers in place of the user and checks what the password and seed calls return,
// throw, log and show. answers() replaces the whole script, one line for each window, and calls()
// reads back the windows that were opened. Checker plays the password check and Failures the
// failure action, and both record what reaches them. The fixture owns the attempts counter, which
// ask() passes on to be changed in place: a wrong password lowers it and a right one sets it back
// to 10.
const char* const kRight = "right-password";

// A check that opens with kRight and keeps every candidate it saw.
struct Checker {
    std::vector<std::string> seen;
    std::optional<uint32_t> other;  // when set, answered for every candidate

    crypto::window::Check function()
    {
        // The function captures this, so the Checker has to outlive it. The candidate is recorded
        // before a status is chosen, so seen also counts the calls answered with a fixed status.
        return [this](std::string candidate, std::any& result) -> uint32_t {
            seen.push_back(candidate);
            if (other)
                return *other;
            // GK_ERROR_PIN is the status that means a wrong password and costs an attempt. Other
            // errors end the call and leave the counter alone.
            if (candidate != kRight)
                return GK_ERROR_PIN;
            // What the check stores here comes back as the return value of ask_existent(), which
            // is how the tests recognise a successful call.
            result = std::string("opened");
            return GK_SUCCESS;
        };
    }
};

struct Failures {
    std::vector<std::string> texts;
    crypto::Failure function()
    {
        // Captures this as well, so the object has to outlive the returned action.
        return [this](const std::string& text) { texts.push_back(text); };
    }
};

Password prompt(std::optional<std::string> given = std::nullopt, std::optional<std::string> container = std::nullopt)
{
    // 64 is the longest password accepted: a given one of 65 characters is refused before the
    // check. With given empty a window is opened, otherwise that text is used and no window
    // appears.
    return Password("Введите пароль ключа", "default", std::move(container), 64, std::move(given));
}

class Bridge : public Scripted {
protected:
    Checker checker;
    Failures failures;
    uint64_t attempts = 10;
    testsupport::LogCapture log;

    std::any ask(const Password& password, bool runAction = false)
    {
        // The word "signing" turns up again in the log lines and in the text handed to the failure
        // action.
        return password.ask_existent(checker.function(), attempts, "signing", failures.function(), runAction);
    }
};

}  // namespace

TEST_F(Bridge, TypedPasswordReachesTheCheckWithoutItsPadding)
{
    answers(std::string("pin ") + kRight + "\n");
    const std::any result = ask(prompt(std::nullopt, "key one"));
    EXPECT_EQ(std::any_cast<std::string>(result), "opened");
    ASSERT_EQ(checker.seen.size(), 1u);
    EXPECT_EQ(checker.seen[0], kRight);
    EXPECT_EQ(attempts, 10u);
    // This local list hides the fixture's log capture of the same name for the rest of the test.
    const std::vector<std::string> log = calls();
    ASSERT_EQ(log.size(), 1u);
    // The whole line is compared, so a new or reordered field breaks it. The name given to
    // prompt() appears as "containerText", while "container" stays null.
    EXPECT_EQ(log[0],
              "{\"call\":\"InitWindow_Password\",\"title\":\"Введите пароль\",\"text\":\"Введите пароль ключа\","
              "\"registryText\":\"Считыватель:\",\"registry\":\"Файл\",\"containerText\":\"key one\","
              "\"container\":null,\"error\":null,\"answer\":\"pin\"}");
}

TEST_F(Bridge, WrongTypedPasswordsCountDownInThePrompts)
{
    // Five windows in one call: wrong-one takes the counter from 10 to 9, the five-letter and the
    // empty password leave it, wrong-two takes it to 8, and the right one ends the call.
    answers("pin wrong-one\npin short\npin \npin wrong-two\npin right-password\n");
    ask(prompt());
    // Success restores the full count instead of leaving the 8 that was reached.
    EXPECT_EQ(attempts, 10u);
    // The short and the empty ones never reach the check and cost nothing:
    // the window comes again with the rule.
    EXPECT_EQ(checker.seen, (std::vector<std::string>{"wrong-one", "wrong-two", kRight}));
    const std::vector<std::string> prompts = calls();
    ASSERT_EQ(prompts.size(), 5u);
    const std::string rule = "\"Длина пароля должна быть не менее 8 символов\"";
    // Each window shows the outcome of the one before it, so the list runs one step behind the
    // script: nothing at first, 9 after wrong-one, the length rule twice, then 8 after wrong-two.
    const std::vector<std::string> errors = {"null", "\"Осталось попыток: 9\"", rule, rule,
                                             "\"Осталось попыток: 8\""};
    for (size_t i = 0; i < prompts.size(); ++i)
        EXPECT_NE(prompts[i].find("\"error\":" + errors[i] + ","), std::string::npos) << prompts[i];
    // Only the passwords that reached the check are logged, not the two refused for their length.
    const std::vector<std::string> lines = log.messages(el::Level::Error);
    EXPECT_EQ(lines, (std::vector<std::string>{"Invalid password entered while signing, attempts left: 9",
                                               "Invalid password entered while signing, attempts left: 8"}));
}

// A held Enter confirms empty windows one after another: none of them is a
// try, so the counter is whole when the password finally comes.
TEST_F(Bridge, EmptyConfirmationsNeverUseUpTheAttempts)
{
    // Far fewer attempts than the 25 refused windows, so the call would run out if even a few of
    // them counted.
    attempts = 3;
    std::string script;
    // Even rounds type seven digits, one short of the minimum of 8, and odd rounds confirm an
    // empty window: 13 short and 12 empty.
    for (int i = 0; i < 25; ++i)
        script += i % 2 ? "pin \n" : "pin 1234567\n";
    answers(script + "pin right-password\n");
    EXPECT_EQ(std::any_cast<std::string>(ask(prompt())), "opened");
    // The counter started at 3, so the 10 shows the reset made by the right password.
    EXPECT_EQ(attempts, 10u);
    EXPECT_EQ(checker.seen, (std::vector<std::string>{kRight}));
    EXPECT_EQ(calls().size(), 26u);
    EXPECT_TRUE(log.messages(el::Level::Error).empty());
}

TEST_F(Bridge, TheLastWrongTypedPasswordEndsTheAttempts)
{
    // The counter goes 2, 1, 0, and reaching 0 throws at once, so the third line of the script is
    // not read.
    attempts = 2;
    answers("pin wrong-one\npin wrong-two\npin right-password\n");
    const auto error = caught<exceptions::OverPasswordAttempts>([&] { ask(prompt()); });
    EXPECT_EQ(error.code(), 1024u);
    EXPECT_STREQ(error.what(), "getting password from user : ran out of password attempts");
    EXPECT_EQ(attempts, 0u);
    EXPECT_EQ(calls().size(), 2u);
    // At 0 nothing is shown any more.
    caught<exceptions::OverPasswordAttempts>([&] { ask(prompt()); });
    EXPECT_EQ(calls().size(), 2u);
    // The right password is still waiting in the script, which shows that neither call asked for
    // it.
    EXPECT_EQ(answersLeft(), "pin right-password\n");
}

TEST_F(Bridge, ClosedOrMissingWindowsLeaveTheCounter)
{
    attempts = 5;
    answers("close\n");
    const auto cancelled = caught<exceptions::Cancelled>([&] { ask(prompt()); });
    EXPECT_STREQ(cancelled.what(), "getting password from user : canceled");
    EXPECT_EQ(attempts, 5u);
    // A window that fails, and no answer left (the library answers as
    // without a display, and says so).
    answers("fail\n");
    struct Case {
        const char* what;
    };
    // Both rounds share the single "fail" line: the first uses it up and the second finds the
    // script empty.
    for (const Case& c : {Case{"Error dealing with window : returned FALSE"},
                          Case{"Error dealing with window : no display (the password window needs a desktop session)"}}) {
        const auto window = caught<exceptions::ErrorWindow>([&] { ask(prompt()); });
        EXPECT_STREQ(window.what(), c.what);
        EXPECT_EQ(attempts, 5u);
    }
    // ask_new() meets the same empty script and reports it with the same text.
    EXPECT_STREQ(caught<exceptions::ErrorWindow>([] { crypto::window::Password("t", "default", std::nullopt, 64,
                                                                               std::nullopt).ask_new(); })
                     .what(),
                 "Error dealing with window : no display (the password window needs a desktop session)");
}

TEST_F(Bridge, GivenPasswordsGetOneTryEach)
{
    struct Case {
        std::string given;
        uint64_t before;
        // Whether the password got as far as the check, as opposed to being refused for its length
        // or for lack of attempts.
        bool checked;
        uint64_t after;
        std::string message;
    };
    // A given password of a wrong length costs an attempt without being checked, unlike a typed
    // one. From 1 the wrong try ends at 0 with the message about running out. From 0 the check is
    // not called and the counter stays at 0 instead of wrapping round.
    const std::vector<Case> cases = {
        {"1234567", 10, false, 9, "entering given password : password is incorrect, attempts left: 9"},
        {std::string(65, 'x'), 10, false, 9, "entering given password : password is incorrect, attempts left: 9"},
        {"wrong-password", 3, true, 2, "entering given password : password is incorrect, attempts left: 2"},
        {"wrong-password", 1, true, 0, "getting password from user : ran out of password attempts"},
        {"wrong-password", 0, false, 0, "getting password from user : ran out of password attempts"},
    };
    for (const Case& c : cases) {
        // The checker belongs to the fixture, so candidates of the previous round would otherwise
        // be counted again.
        checker.seen.clear();
        attempts = c.before;
        try {
            ask(prompt(c.given));
            ADD_FAILURE() << c.given;
        } catch (const exceptions::Base& error) {
            // The expected message is a std::string, so this compares the text and not the
            // pointers.
            EXPECT_EQ(error.what(), c.message) << c.given;
        }
        EXPECT_EQ(checker.seen.size(), c.checked ? 1u : 0u) << c.given;
        EXPECT_EQ(attempts, c.after) << c.given;
    }
    // None of the five rounds opened a window, even when the given password was wrong.
    EXPECT_TRUE(calls().empty());

    attempts = 4;
    EXPECT_EQ(std::any_cast<std::string>(ask(prompt(std::string(kRight)))), "opened");
    EXPECT_EQ(attempts, 10u);
}

TEST_F(Bridge, OtherCheckStatusesAreEngineErrorsAndKeepTheCounter)
{
    attempts = 7;
    checker.other = GK_ERROR_MEMORY;
    // The failure action is allowed here, so the empty list below shows that the status itself
    // decides whether it runs.
    const auto memory = caught<exceptions::crypto::Base>([&] { ask(prompt(std::string(kRight)), true); });
    EXPECT_EQ(memory.engineCode(), GK_ERROR_MEMORY);
    EXPECT_EQ(attempts, 7u);
    EXPECT_TRUE(failures.texts.empty());  // not a blocked instance

    // 0 from a check is a failed call, not a right password.
    checker.other = GK_FAIL;
    const auto zero = caught<exceptions::crypto::Base>([&] { ask(prompt(std::string(kRight))); });
    EXPECT_EQ(zero.engineCode(), GK_FAIL);
    EXPECT_EQ(attempts, 7u);

    // A blocked instance runs the failure action when asked to, and only then.
    checker.other = GK_ERROR_SELFTEST;
    // Same status twice, with only the flag changed, so the single text recorded afterwards
    // belongs to the second call.
    caught<exceptions::crypto::Base>([&] { ask(prompt(std::string(kRight)), false); });
    EXPECT_TRUE(failures.texts.empty());
    caught<exceptions::crypto::Base>([&] { ask(prompt(std::string(kRight)), true); });
    ASSERT_EQ(failures.texts.size(), 1u);
    // The action receives the message of the exception in quotes, including the purpose passed by
    // ask().
    EXPECT_EQ(failures.texts[0],
              "Executing action on exception \"entering existent password while signing : ERROR_SELFTEST\"");
}

TEST_F(Bridge, NewPasswordFromTheWindowOrGiven)
{
    answers("pin short\npin long-enough\n");
    // The five-letter password is refused and the window opens again, hence two calls for one
    // result.
    EXPECT_EQ(prompt().ask_new(), "long-enough");
    const std::vector<std::string> log = calls();
    ASSERT_EQ(log.size(), 2u);
    // The line for a new password has no "error" field, unlike the one for an existing password.
    EXPECT_EQ(log[0],
              "{\"call\":\"InitWindow_NewPassword\",\"title\":\"Создание нового пароля\","
              "\"text\":\"Введите пароль ключа\",\"registryText\":\"Считыватель:\",\"registry\":\"Файл\","
              "\"containerText\":null,\"container\":null,\"answer\":\"pin\"}");

    // Eight characters are just enough. With seven the call throws at once, since a given password
    // cannot be asked for again.
    EXPECT_EQ(prompt(std::string("12345678")).ask_new(), "12345678");
    const auto tooShort = caught<exceptions::crypto::Base>([] { prompt(std::string("1234567")).ask_new(); });
    EXPECT_EQ(tooShort.engineCode(), GK_ERROR_PIN);
    // Still the two windows from the start of the test: the given passwords opened none.
    EXPECT_EQ(calls().size(), 2u);
}

TEST_F(Bridge, NoGuiDescriptionsAreExact)
{
    // The fixture's TearDown resets this flag, so it does not reach the next test.
    globalContext()->noGui = true;
    const Password prng("Введите пароль датчика случайных чисел", "default");
    // With the full 10 attempts the last argument is null. The text about the attempts left
    // appears only below that, as the next call at 9 shows.
    EXPECT_STREQ(caught<exceptions::NoGui>([&] { prng.ask_existent(checker.function(), attempts, "x",
                                                                   failures.function(), false); })
                     .what(),
                 "{\"arguments\":[\"Введите пароль\",\"Введите пароль датчика случайных чисел\",\"Считыватель:\","
                 "\"Файл\",\"null\",\"null\",\"null\"],\"left\":10,\"type\":\"existent password\"}");
    attempts = 9;
    // The quotes in the container name have to come out escaped, or the description would not be
    // valid JSON.
    const auto nine = caught<exceptions::NoGui>([&] { ask(prompt(std::nullopt, "Ключ \"1\"")); });
    EXPECT_EQ(nine.code(), 1167u);
    EXPECT_STREQ(nine.what(),
                 "{\"arguments\":[\"Введите пароль\",\"Введите пароль ключа\",\"Считыватель:\",\"Файл\","
                 "\"Ключ \\\"1\\\"\",\"null\",\"Осталось попыток: 9\"],\"left\":9,\"type\":\"existent password\"}");
    // A new password has no attempts to count, which the description gives as -1.
    EXPECT_STREQ(caught<exceptions::NoGui>([] { prompt().ask_new(); }).what(),
                 "{\"arguments\":[\"Создание нового пароля\",\"Введите пароль ключа\",\"Считыватель:\",\"Файл\","
                 "\"null\",\"null\"],\"left\":-1,\"type\":\"new password\"}");
    EXPECT_STREQ(caught<exceptions::NoGui>([] { crypto::window::random_sequence(32); }).what(),
                 "{\"arguments\":[],\"type\":\"biorng\"}");
    // Describing a window neither opens it nor costs an attempt.
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(attempts, 9u);
    // A given password needs no window.
    EXPECT_EQ(std::any_cast<std::string>(ask(prompt(std::string(kRight)))), "opened");
}

TEST_F(Bridge, SeedFromTheWindow)
{
    // One line for each of the first three calls below; the fourth finds the script used up.
    answers("seed 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\nseed-cancel\nseed-bad\n");
    const std::vector<uint8_t> seed = crypto::window::random_sequence(32);
    ASSERT_EQ(seed.size(), 32u);
    // The scripted bytes count up from 00 to 1f, so byte i equals i and a shifted or reversed seed
    // would show.
    for (size_t i = 0; i < seed.size(); ++i)
        EXPECT_EQ(seed[i], i);
    // A cancelled seed window is reported as a window error, not as Cancelled as for the password
    // window.
    EXPECT_STREQ(caught<exceptions::ErrorWindow>([] { crypto::window::random_sequence(32); }).what(),
                 "Error dealing with window : generating random sequence (was cancelled by user or got error)");
    EXPECT_STREQ(caught<exceptions::ErrorWindow>([] { crypto::window::random_sequence(32); }).what(),
                 "Error dealing with window : generating random sequence (zero BioRNG result)");
    // No answer left: as without a display.
    EXPECT_STREQ(caught<exceptions::ErrorWindow>([] { crypto::window::random_sequence(32); }).what(),
                 "Error dealing with window : generating random sequence (no display: the seed window needs a "
                 "desktop session)");
}

TEST(Attempts, NamesStartAtTenAndKeepTheirCount)
{
    // get() returns a reference and starts an unknown name at 10, so assigning to its result
    // changes the table, and "b" is not touched by the change to "a".
    crypto::window::Attempts table;
    EXPECT_EQ(table.get("a"), 10u);
    table.get("a") = 3;
    EXPECT_EQ(table.get("a"), 3u);
    EXPECT_EQ(table.get("b"), 10u);
    // It has to be a reference: a plain uint64_t would be a copy, and the 4 would not reach the
    // table. The name is this test's own because the table is shared by the whole process and
    // keeps the 4 afterwards.
    uint64_t& shared = crypto::window::attempts.get("window_test");
    shared = 4;
    EXPECT_EQ(crypto::window::attempts.get("window_test"), 4u);
}
