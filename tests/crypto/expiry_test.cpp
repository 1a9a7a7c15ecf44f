// Status 29 as the service answers it, with the engine's key lifetime set to
// zero months: a key is past its lifetime from the second after it was made.
// A key's age is the request's error; a clock the instance cannot trust still
// runs the failure action.
#include <gtest/gtest.h>

#include <gostkern.h>

#include <chrono>
#include <thread>

#include "Crypto/Engine.h"
#include "EngineFixture.h"
#include "exceptions/CryptoExceptions.h"

namespace {

using cryptotest::caught;
using namespace std::chrono_literals;

class Expiry : public cryptotest::EngineHome {
protected:
    void SetUp() override
    {
        // Before the fixture's own globals: only the first call counts.
        CryptoLibrarySetGlobalVariables(crypto::handleLog, 1, 0);
        EngineHome::SetUp();
    }
    // The engine's start-up self-test makes keys of its own, which are past
    // a lifetime of zero months once the second turns: it starts just after
    // a second has begun.
    std::unique_ptr<crypto::Engine> freshEngine()
    {
        const auto next = std::chrono::ceil<std::chrono::seconds>(std::chrono::system_clock::now());
        std::this_thread::sleep_until(next + 10ms);
        return makeEngine();
    }
};

TEST_F(Expiry, AKeyPastItsLifetimeIsAnsweredAndStopsNothing)
{
    auto engine = freshEngine();
    const crypto::Engine::Key key = engine->composeSecretKey(KEY_TYPE_GOSTR3410_2012_256_SIGN, "1.2.643.7.1.2.1.1.1",
                                                             false);
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (CheckKeyLifetime(key.get()) == GK_SUCCESS && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    ASSERT_NE(CheckKeyLifetime(key.get()), GK_SUCCESS);

    const auto error =
        caught<exceptions::crypto::ErrorExpired>([&] { engine->composeHashSign(crypto::Engine::Bytes(32, 7), key); });
    EXPECT_EQ(error.engineCode(), GK_ERROR_TIME);
    EXPECT_EQ(error.code(), GK_ERROR_TIME);
    EXPECT_NE(std::string(error.what()).find("expired"), std::string::npos) << error.what();
    EXPECT_TRUE(failures.empty());
    // The instance stays ready for keys within their lifetime.
    EXPECT_EQ(IsLibraryInitialized(engine->instance()), GK_SUCCESS);
}

TEST_F(Expiry, TwentyNineWithoutAReadyInstanceStillRunsTheFailureAction)
{
    auto engine = freshEngine();
    EXPECT_THROW(engine->check(GK_ERROR_TIME, std::string("an age")), exceptions::crypto::ErrorExpired);
    EXPECT_TRUE(failures.empty());

    // A clock that cannot be read or was set back leaves no ready instance.
    engine->setInstance(nullptr);
    const auto error = caught<exceptions::crypto::Base>([&] { engine->check(GK_ERROR_TIME, std::string("a clock")); });
    EXPECT_EQ(error.engineCode(), GK_ERROR_TIME);
    EXPECT_EQ(std::string(error.what()).find("expired"), std::string::npos) << error.what();
    EXPECT_EQ(failures.size(), 1u);
}

}  // namespace
