// The engine-status check: which statuses pass, which throw, and which run
// the failure action first.
#include <gtest/gtest.h>

#include <gostkern.h>

#include "Crypto/Check.h"
#include "exceptions/CryptoExceptions.h"

TEST(StatusCheck, ZeroFailsUnlessItMeansNo)
{
    struct Case {
        uint32_t status;
        crypto::Zero zero;
        bool throws;
        bool answer;
        int actions;
    };
    const std::vector<Case> cases = {
        {GK_SUCCESS, crypto::Zero::Fails, false, true, 0},
        {GK_SUCCESS, crypto::Zero::MeansNo, false, true, 0},
        {GK_FAIL, crypto::Zero::MeansNo, false, false, 0},
        {GK_FAIL, crypto::Zero::Fails, true, false, 0},
        // Statuses a client causes never stop the service.
        {GK_ERROR_BAD_ARGS, crypto::Zero::Fails, true, false, 0},
        {GK_ERROR_PIN, crypto::Zero::MeansNo, true, false, 0},
        {GK_ERROR_POINT_NOT_ON_CURVE, crypto::Zero::MeansNo, true, false, 0},
        {GK_REG_CONTROL_PIRRSON_BORDER, crypto::Zero::Fails, true, false, 0},
        // A blocked or faulty instance does, once.
        {GK_ERROR_LIBRARY, crypto::Zero::Fails, true, false, 1},
        {GK_ERROR_CALCULATION, crypto::Zero::Fails, true, false, 1},
        {GK_ERROR_PRNG, crypto::Zero::Fails, true, false, 1},
        {GK_ERROR_SELFTEST, crypto::Zero::MeansNo, true, false, 1},
        {GK_ERROR_TIME, crypto::Zero::Fails, true, false, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> texts;
        const crypto::Failure action = [&](const std::string& text) { texts.push_back(text); };
        try {
            EXPECT_EQ(crypto::check(c.status, std::string("doing it"), &action, c.zero), c.answer) << c.status;
            EXPECT_FALSE(c.throws) << c.status;
        } catch (const exceptions::crypto::Base& error) {
            EXPECT_TRUE(c.throws) << c.status;
            EXPECT_EQ(error.engineCode(), c.status);
        }
        ASSERT_EQ(texts.size(), static_cast<size_t>(c.actions)) << c.status;
        if (c.actions) {
            EXPECT_EQ(texts[0].rfind("Executing action on exception \"doing it : ", 0), 0u) << texts[0];
        }
    }
    // Without an action nothing runs, and the status is thrown all the same.
    EXPECT_THROW(crypto::check(GK_ERROR_SELFTEST, std::nullopt), exceptions::crypto::Base);
}
