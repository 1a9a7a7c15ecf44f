// Proxy<crypto::Engine> over the folders of a user, with the scripted windows:
// filled once by a log-in, reused, replaced by the next log-in, and left as it
// was by a log-in whose engine cannot be built.
#include <gtest/gtest.h>

#include <gostkern.h>

#include <fstream>
#include <iterator>

#include "Crypto/Engine.h"
#include "FixedSeed.h"
#include "GlobalContext.h"
#include "LogCapture.h"
#include "Proxy.h"
#include "TemporaryHome.h"
#include "User.h"
#include "exceptions/Exceptions.h"

namespace {

namespace fs = std::filesystem;

// The log-in's argument as the engine factory reads it: PRNG password and new-PRNG flag.
using Argument = std::pair<std::optional<std::string>, bool>;

const char* const prngPassword = "prng-password";

class EngineProxy : public ::testing::Test {
protected:
    void SetUp() override
    {
        static bool globals = false;
        if (!globals) {
            CryptoLibrarySetGlobalVariables(crypto::handleLog, 1, 15);
            globals = true;
        }
        home = std::make_unique<testsupport::TemporaryHome>();
        windows = home->root / "windows";
        fs::create_directories(windows);
        ::setenv("TALVEX_FAKE_WINDOWS", windows.c_str(), 1);
        globalContext()->noGui = false;
        user = std::make_unique<commands::User>("ivan");
        registry = commands::storages(*user);
    }

    void TearDown() override
    {
        globalContext()->noGui.reset();
        ::unsetenv("TALVEX_FAKE_WINDOWS");
        home.reset();
    }

    // The service's generator: the engine of the user's folders.
    Proxy<crypto::Engine>::Generator factory()
    {
        return [this](const std::optional<std::any>& argument) {
            const auto& [password, newPrng] = std::any_cast<const Argument&>(argument.value());
            ++generated;
            return std::make_shared<crypto::Engine>(
                user->directory / "crypto_storage" / "default", "default",
                crypto::Engine::Metastorages{registry->get("current"), registry->get("TrustedCA")},
                [this](const std::string& text) { failures.push_back(text); }, user->directory / "init_files",
                password, newPrng, commands::stopSignal(*user).path());
        };
    }

    void answers(const std::string& text) { std::ofstream(windows / "answers", std::ios::trunc) << text; }

    // A log-in with the windows answering from the script.
    std::shared_ptr<crypto::Engine> logIn(Proxy<crypto::Engine>& holder, const Argument& argument,
                                          const std::string& script)
    {
        answers(script);
        return holder.get(std::any(argument), true);
    }

    std::unique_ptr<testsupport::TemporaryHome> home;
    fs::path windows;
    std::unique_ptr<commands::User> user;
    std::shared_ptr<Storages> registry;
    std::vector<std::string> failures;
    int generated = 0;
    testsupport::LogCapture log;
};

TEST_F(EngineProxy, FilledOnceReusedThenReplaced)
{
    Proxy<crypto::Engine> holder(factory());
    EXPECT_FALSE(holder.filled());
    EXPECT_THROW(holder.get(), std::bad_optional_access);

    const auto first = logIn(holder, {std::nullopt, false}, testsupport::seedLine() + "pin " + prngPassword + "\n");
    EXPECT_TRUE(holder.filled());
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first->instance(), nullptr);
    EXPECT_TRUE(fs::exists(user->directory / "init_files" / "keyBoxPrng"));
    const int afterFirst = generated;
    EXPECT_EQ(holder.get(), first);
    EXPECT_EQ(holder.get(), first);
    EXPECT_EQ(generated, afterFirst);

    // The next log-in opens the key box with its password and replaces the engine.
    globalContext()->noGui = true;
    const auto second = logIn(holder, {std::string(prngPassword), false}, "");
    EXPECT_NE(second, first);
    EXPECT_EQ(holder.get(), second);
    EXPECT_NE(first->instance(), nullptr);  // a handler holding the first keeps it
    EXPECT_TRUE(failures.empty());

    // The user's folders and what the service writes into them are the user's only
    // (the PRNG key box is the engine library's own file).
    commands::stopSignal(*user).write("stopped using command");
    for (const auto& entry : fs::recursive_directory_iterator(user->directory)) {
        if (entry.path().parent_path().filename() == "init_files")
            continue;
        EXPECT_EQ(testsupport::TemporaryHome::mode(entry.path()), entry.is_directory() ? 0700u : 0600u)
            << entry.path();
    }
}

TEST_F(EngineProxy, FailingFillLeavesItAsItWas)
{
    Proxy<crypto::Engine> holder(factory());
    // No key box, no windows allowed: no engine can be made.
    globalContext()->noGui = true;
    answers("");
    try {
        holder.get(std::any(Argument{std::nullopt, false}), true);
        ADD_FAILURE() << "an engine was made without a seed";
    } catch (const exceptions::Base& error) {
        EXPECT_EQ(error.code(), 1167u) << error.what();  // the no-GUI error
    }
    EXPECT_FALSE(holder.filled());
    EXPECT_THROW(holder.get(std::any(std::string("not the log-in's argument")), true), std::bad_any_cast);
    EXPECT_FALSE(holder.filled());

    globalContext()->noGui = false;
    const auto kept = logIn(holder, {std::nullopt, false}, testsupport::seedLine() + "pin " + prngPassword + "\n");
    globalContext()->noGui = true;
    EXPECT_ANY_THROW(holder.get(std::any(Argument{std::string("wrong password"), false}), true));
    EXPECT_TRUE(holder.filled());
    EXPECT_EQ(holder.get(), kept);
}

TEST(CommandProxy, NeverFilled)
{
    Proxy<crypto::Engine> holder;
    EXPECT_FALSE(holder.filled());
    EXPECT_THROW(holder.get(), Proxy<crypto::Engine>::Error);
}

}  // namespace
