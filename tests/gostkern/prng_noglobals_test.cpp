// PRNG, routine test and self-test exports before the globals are set.
#include <gtest/gtest.h>

#include "CryptoLibrary/Kernel/Library.h"
#include "CryptoLibrary/Kernel/Prng.h"

// Calls the exports while the globals are not set and pins down how they refuse. Functions that
// return a pointer give null and leave the caller's error value as it was, while those that return
// a status give GK_ERROR_SET_GLOBAL_VARS even for null arguments. Selftest_HW succeeds all the
// same.
TEST(NoGlobals, PrngAndSelftestExports)
{
    // Stops here if anything earlier in this process has set the globals, since the checks below
    // would then mean nothing.
    ASSERT_NE(GetGlobalVarsSetup(), GK_SUCCESS);
    uint32_t error = 1234;
    const uint8_t pin[] = "12345678";
    const uint8_t seed[32] = {1};
    EXPECT_EQ(CreatePrngInitData(PRNG_INIT_SEED, pin, 8, seed, nullptr, &error), nullptr);
    EXPECT_EQ(PrngInitAdvanced(nullptr, nullptr, &error), nullptr);
    EXPECT_EQ(error, 1234u) << "pointer functions leave the error untouched";
    uint8_t out[8];
    EXPECT_EQ(GetRandomBytesAdvanced(nullptr, out, sizeof(out)), GK_ERROR_SET_GLOBAL_VARS);
    EXPECT_EQ(GetRandomBytesSelftest(nullptr, out, sizeof(out)), GK_ERROR_SET_GLOBAL_VARS);
    EXPECT_EQ(IncrementNumberOfGeneratedKeys(nullptr, nullptr, pin, 8), GK_ERROR_SET_GLOBAL_VARS);
    EXPECT_EQ(PrngStep(nullptr), GK_ERROR_SET_GLOBAL_VARS);
    EXPECT_EQ(PrngRegControl(nullptr), GK_ERROR_SET_GLOBAL_VARS);
    EXPECT_EQ(SelftestGostR3412_64(nullptr), GK_ERROR_SET_GLOBAL_VARS);
    EXPECT_EQ(SelftestGostR3411(nullptr), GK_ERROR_SET_GLOBAL_VARS);
    EXPECT_EQ(SelftestGostR3410(nullptr), GK_ERROR_SET_GLOBAL_VARS);
    EXPECT_EQ(Selftest_HW(), GK_SUCCESS);
}
