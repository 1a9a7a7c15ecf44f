// Digest and key-derivation exports before the global variables are set:
// status functions answer 32 (the TLS PRF 0), pointer functions null with
// the error variable untouched.
#include <gtest/gtest.h>

#include "gostkern.h"

// Calls the digest, HMAC, key tree, PBKDF2 and TLS PRF exports with null instances and contexts
// while the global variables are unset. Once they are set, the digest calls answer a null handle
// with a bad-arguments status, so the values expected here also show that the setup check comes
// first.
TEST(DigestNoGlobals, EveryExportRefuses)
{
    // Precondition for the rest: if the globals were already set in this process, the calls would
    // reach their ordinary argument checks.
    ASSERT_EQ(GetGlobalVarsSetup(), 0u);
    // A sentinel that must survive the four pointer calls.
    uint32_t error = 1234;
    uint8_t buffer[64] = {};
    EXPECT_EQ(DigestGostR3411_2012Init(nullptr, 1, &error), nullptr);
    EXPECT_EQ(DigestGostR3411_94Init(nullptr, nullptr, nullptr, &error), nullptr);
    EXPECT_EQ(HMACGostR3411_2012Init(nullptr, buffer, 32, 1, &error), nullptr);
    EXPECT_EQ(GostR3411_2012_256_KDF_TREE(nullptr, buffer, 32, buffer, 4, buffer, 4, 1, 256, &error), nullptr);
    EXPECT_EQ(error, 1234u);
    EXPECT_EQ(DigestGostR3411_2012Update(nullptr, buffer, 1), GK_ERROR_SET_GLOBAL_VARS);
    EXPECT_EQ(DigestGostR3411_2012DoFinal(nullptr, buffer), GK_ERROR_SET_GLOBAL_VARS);
    EXPECT_EQ(DigestGostR3411_2012DoPartFinal(nullptr, buffer), GK_ERROR_SET_GLOBAL_VARS);
    EXPECT_EQ(DigestGostR3411_94Update(nullptr, buffer, 1), GK_ERROR_SET_GLOBAL_VARS);
    EXPECT_EQ(DigestGostR3411_94DoFinal(nullptr, buffer), GK_ERROR_SET_GLOBAL_VARS);
    EXPECT_EQ(HMACGostR3411_2012Update(nullptr, buffer, 1), GK_ERROR_SET_GLOBAL_VARS);
    EXPECT_EQ(HMACGostR3411_2012DoFinal(nullptr, buffer), GK_ERROR_SET_GLOBAL_VARS);
    EXPECT_EQ(PBKDF2(nullptr, buffer, 8, buffer, 4, buffer, 1, 1), GK_ERROR_SET_GLOBAL_VARS);
    EXPECT_EQ(PRF_TLS_GostR3411_2012(nullptr, buffer, 32, buffer, 4, buffer, 4, buffer, 8, 1), 0u);
}
