// Known-answer self-tests: every group passes, every corrupted answer fails and blocks.
#include <gtest/gtest.h>

#include "CryptoLibrary/Kernel/KnownAnswerTests.h"
#include "EngineTestSupport.h"

using namespace enginetest;
using namespace gostkern_internal;

namespace {

// Looks for the text inside each collected line, so anything the logger puts around it does not
// matter, nor do other messages before or after it.
bool HasLog(const char* text)
{
    for (const std::string& line : logLines()) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Holds one corrupted answer for the length of a scope. The setting is global, so the destructor
// must restore it, or later tests would fail on a fault they did not ask for.
struct FaultSeam {
    explicit FaultSeam(SelftestAnswer answer) { SetSelftestFault(answer); }
    ~FaultSeam() { SetSelftestFault(SelftestAnswerNone); }
};

// The shared signature of the group functions, which lets the tables below name the group to call.
typedef uint32_t (*Group)(_cryptoLibraryInstance*);

}  // namespace

TEST(Selftest, EveryGroupPasses)
{
    ReadyInstance ready;
    // Cleared after the instance is built, so the emptiness check below covers only the
    // self-tests.
    logLines().clear();
    EXPECT_EQ(SelftestGostR3412_64(ready.get()), GK_SUCCESS);
    EXPECT_EQ(SelftestGostR3411(ready.get()), GK_SUCCESS);
    EXPECT_EQ(SelftestGostR3410(ready.get()), GK_SUCCESS);
    EXPECT_EQ(SelftestCryptoLibrary(ready.get()), GK_SUCCESS);
    // Takes no instance, so it neither needs nor changes the state of the one above.
    EXPECT_EQ(Selftest_HW(), GK_SUCCESS);
    // front() is evaluated only when the check fails, that is when there is at least one line.
    EXPECT_TRUE(logLines().empty()) << logLines().front();
    EXPECT_EQ(IsLibraryInitialized(ready.get()), GK_SUCCESS);
}

TEST(Selftest, CorruptedAnswerFailsItsGroupAndBlocks)
{
    struct Row {
        // Each row pairs one corrupted answer with the group that owns it and the message of that
        // one comparison. Finding the exact text proves that the intended check failed and not
        // another one in the same group.
        SelftestAnswer answer;
        Group group;
        const char* log;
    } rows[] = {
        {SelftestAnswerCfbEncrypt, SelftestGostR3412_64, "Selftest gostR 3412 64 CFB encrypt result error\n"},
        {SelftestAnswerCfbDecrypt, SelftestGostR3412_64, "Selftest gostR 3412 64 CFB decrypt result error\n"},
        {SelftestAnswerCtrEncrypt, SelftestGostR3412_64, "Selftest gostR 3412 64 CTR encrypt result error\n"},
        {SelftestAnswerCtrDecrypt, SelftestGostR3412_64, "Selftest gostR 3412 64 CTR decrypt result error\n"},
        {SelftestAnswerCtrAcpkmEncrypt, SelftestGostR3412_64,
         "Selftest gostR 3412 64 CTR_ACPKM encrypt result error\n"},
        {SelftestAnswerCtrAcpkmDecrypt, SelftestGostR3412_64,
         "Selftest gostR 3412 64 CTR_ACPKM decrypt result error\n"},
        {SelftestAnswerOmacAcpkm, SelftestGostR3412_64, "Selftest gostR 3412 64 OMAC_ACPKM decrypt result error\n"},
        {SelftestAnswerKExp15, SelftestGostR3412_64, "Selftest gostR 3412 64 import/export export result error\n"},
        {SelftestAnswerKImp15, SelftestGostR3412_64, "Selftest gostR 3412 64 import/export import result error\n"},
        {SelftestAnswerGost94, SelftestGostR3411, "Selftest gostR 3411 hash 94 result error\n"},
        {SelftestAnswerStreebog, SelftestGostR3411, "Selftest gostR 3411 hash 2012 result error\n"},
        {SelftestAnswerHmac, SelftestGostR3411, "Selftest gostR 3411 hmac result error\n"},
        {SelftestAnswerPbkdf2, SelftestGostR3411, "Selftest pbkdf2 result error\n"},
        {SelftestAnswerKdfTree, SelftestGostR3411, "Selftest gostR 3411 kdf tree result error\n"},
        {SelftestAnswerSign, SelftestGostR3410, "Selftest gostR 3410 sign hash result error\n"},
        {SelftestAnswerVerify, SelftestGostR3410, "Selftest gostR 3410 verify hash result error\n"},
        {SelftestAnswerVko, SelftestGostR3410, "Selftest gostR 3410 VKO result error\n"},
    };
    for (const Row& row : rows) {
        // Lives for one pass of the loop, so the next row starts with its own fault only.
        FaultSeam fault(row.answer);
        // A new instance for each row, because the full self-test at the end of the row blocks it.
        ReadyInstance ready;
        logLines().clear();
        // The group runs by itself first. The order matters: after the full run the instance is
        // blocked, and the group would refuse it before reaching the comparison.
        EXPECT_EQ(row.group(ready.get()), GK_FAIL) << row.log;
        EXPECT_TRUE(HasLog(row.log)) << row.log;
        EXPECT_EQ(IsLibraryInitialized(ready.get()), GK_SUCCESS) << "a group alone blocks nothing: " << row.log;

        // The same fault through the full self-test. This call, unlike the single group, is the
        // one that blocks the instance.
        EXPECT_EQ(SelftestCryptoLibrary(ready.get()), GK_FAIL) << row.log;
        EXPECT_EQ(IsLibraryInitialized(ready.get()), 0u) << row.log;
        uint8_t byte;
        // Shows that the block has an effect: random bytes are refused, and the key counter check
        // below answers 0.
        EXPECT_EQ(GetRandomBytes(ready.get(), &byte, 1), GK_ERROR_LIBRARY) << row.log;
        EXPECT_EQ(CheckNumberOfGeneratedKeys(ready.get()), 0u) << row.log;
    }
}

TEST(Selftest, NullOrUnreadyInstanceIs17)
{
    ReadyInstance ready;
    // Blocked once for all rows. The groups only refuse it, so its state stays the same throughout
    // the loop.
    BlockLibraryInstance(ready.get());
    struct Row {
        Group group;
        // Null and blocked instances return the same status, so only the two messages tell the
        // cases apart.
        const char* badArgs;
        const char* libraryInit;
    } rows[] = {
        {SelftestGostR3412_64, "Selftest gostR 3412 64 CFB bad args error\n",
         "Selftest gostR 3412 64 CFB library init error\n"},
        {SelftestGostR3411, "Selftest gostR 3411 bad args error\n", "Selftest gostR 3411 library init error\n"},
        {SelftestGostR3410, "Selftest gostR 3410 bad args error\n", "Selftest gostR 3410 library init error\n"},
    };
    for (const Row& row : rows) {
        logLines().clear();
        EXPECT_EQ(row.group(nullptr), GK_ERROR_BAD_ARGS);
        EXPECT_TRUE(HasLog(row.badArgs));
        // PrngRegControl answers GK_ERROR_LIBRARY for a blocked instance, but the groups answer
        // GK_ERROR_BAD_ARGS. Callers that look at the code must expect this difference.
        EXPECT_EQ(row.group(ready.get()), GK_ERROR_BAD_ARGS) << "17, not 16";
        EXPECT_TRUE(HasLog(row.libraryInit));
    }
    // The full self-test does not pass on the status of the groups: both bad instances give plain
    // GK_FAIL.
    EXPECT_EQ(SelftestCryptoLibrary(ready.get()), GK_FAIL);
    EXPECT_EQ(SelftestCryptoLibrary(nullptr), GK_FAIL);
}
