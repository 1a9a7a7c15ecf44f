// Secret key objects: construction, shares, deletion, re-masking, lifetime.
#include <gtest/gtest.h>

#include <cstring>

#include "SymmetricTestSupport.h"

using namespace enginetest;
using testsupport::fromHex;

namespace {

// The key value of a symmetric key object in its byte form.
Bytes keyValue(const _secretKey* key)
{
    Bytes out(32);
    for (int i = 0; i < 8; ++i) {
        u32 w = key->share[i] + key->mask[i];
        for (int j = 0; j < 4; ++j) {
            // The byte order follows the type. Word 0x03020100 gives 00 01 02 03 for
            // KEY_TYPE_GOST28147_89, lowest byte first, and 03 02 01 00 for the other symmetric
            // type.
            int shift = key->type == KEY_TYPE_GOST28147_89 ? 8 * j : 24 - 8 * j;
            out[4 * i + j] = static_cast<uint8_t>(w >> shift);
        }
    }
    return out;
}

}  // namespace

TEST(Keys, CreateKeyGivesFreshSymmetricKeys)
{
    ReadyInstance ready;
    for (KeyTypes type : {KEY_TYPE_GOST28147_89, KEY_TYPE_GOSTR3412_2015}) {
        u32 error = 0;
        _secretKey* a = CreateKey(ready.get(), type, nullptr, &error);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(error, GK_SUCCESS);
        _secretKey* b = CreateKey(ready.get(), type, nullptr, &error);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(GetKeyType(a), type);
        EXPECT_EQ(GetKeySize(a), 8u);
        EXPECT_EQ(GetKeyCurve(a), nullptr);
        EXPECT_NE(GetKeyTime(a), nullptr);
        // Two keys made one after the other must differ in value and also in mask: a repeated mask
        // would let the difference of the shares give away the difference of the keys.
        EXPECT_NE(keyValue(a), keyValue(b));
        EXPECT_NE(memcmp(a->mask, b->mask, 32), 0);
        EXPECT_EQ(DeleteKey(ready.get(), a), GK_SUCCESS);
        EXPECT_EQ(DeleteKey(ready.get(), b), GK_SUCCESS);
    }
    u32 error = 0;
    EXPECT_EQ(CreateKey(ready.get(), static_cast<KeyTypes>(7), nullptr, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
    EXPECT_EQ(CreateKey(nullptr, KEY_TYPE_GOST28147_89, nullptr, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
}

TEST(Keys, SharesKeepTheByteFormInTheTypesWordOrder)
{
    ReadyInstance ready;
    Bytes value = fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    KeyHolder le(ready.get(), KEY_TYPE_GOST28147_89, value, 3);
    KeyHolder be(ready.get(), KEY_TYPE_GOSTR3412_2015, value, 4);
    ASSERT_NE(le.get(), nullptr);
    ASSERT_NE(be.get(), nullptr);
    // The first four bytes are 00 01 02 03. Read lowest byte first they are 0x03020100, read
    // highest byte first 0x00010203, so one byte string becomes different words for the two types.
    EXPECT_EQ(static_cast<u32>(le.get()->share[0] + le.get()->mask[0]), 0x03020100u);
    EXPECT_EQ(static_cast<u32>(be.get()->share[0] + be.get()->mask[0]), 0x00010203u);
    EXPECT_EQ(keyValue(le.get()), value);
    EXPECT_EQ(keyValue(be.get()), value);
}

TEST(Keys, CreateFromSharesRefusesBadArguments)
{
    ReadyInstance ready;
    Bytes v(32, 1), m(32, 2);
    struct Row {
        u32 type;
        u64 length;
        bool nullValue;
        u32 expected;
    } rows[] = {
        {KEY_TYPE_GOST28147_89, 16, false, GK_ERROR_BAD_ARGS},
        {KEY_TYPE_GOSTR3412_2015, 30, false, GK_ERROR_BAD_ARGS},  // not a multiple of 4
        {7, 32, false, GK_ERROR_BAD_ARGS},
        {KEY_TYPE_GOST28147_89, 32, true, GK_ERROR_BAD_ARGS},
    };
    for (const Row& r : rows) {
        u32 error = 0;
        EXPECT_EQ(CreateKeyFromShares(ready.get(), r.type, r.nullValue ? nullptr : v.data(), m.data(), r.length,
                                      nullptr, &error),
                  nullptr);
        EXPECT_EQ(error, r.expected) << r.type << " " << r.length;
    }
    // The other arguments are good, so the missing error pointer is what is refused; null is then
    // the sole answer the caller gets.
    EXPECT_EQ(CreateKeyFromShares(ready.get(), 1, v.data(), m.data(), 32, nullptr, nullptr), nullptr);
}

TEST(Keys, DeleteKeyNullAndBlockedInstance)
{
    ReadyInstance ready;
    // A null key is accepted, so callers may delete the result of a failed creation unchecked; a
    // null instance is not.
    EXPECT_EQ(DeleteKey(ready.get(), nullptr), GK_SUCCESS);
    EXPECT_EQ(DeleteKey(nullptr, nullptr), GK_ERROR_BAD_ARGS);
    _secretKey* key = makeKey(ready.get(), KEY_TYPE_GOSTR3412_2015, Bytes(32, 7));
    ASSERT_NE(key, nullptr);
    // A blocked instance must still release its keys, or they would stay in memory with no way
    // left to delete them. Deleting does not unblock it.
    BlockLibraryInstance(ready.get());
    EXPECT_EQ(DeleteKey(ready.get(), key), GK_SUCCESS);  // freed all the same
    EXPECT_EQ(IsLibraryInitialized(ready.get()), 0u);
}

TEST(Keys, RemoveOldMaskAddsTheStoredMask)
{
    ReadyInstance ready;
    Bytes s = fromHex("ffffffff000000010000000200000003000000040000000500000006fffffff0");
    Bytes m = fromHex("0000000100000001000000010000000100000001000000010000000100000020");
    KeyHolder key(ready.get(), KEY_TYPE_GOSTR3412_2015, s);
    ASSERT_NE(key.get(), nullptr);
    Bytes zero(32, 0);
    // Adding a mask of zeros must leave the key as it was.
    EXPECT_EQ(RemoveOldMask(ready.get(), key.get(), zero.data()), GK_SUCCESS);
    EXPECT_EQ(keyValue(key.get()), s);
    // Words are added separately and wrap at 32 bits: ffffffff + 1 gives 0 and passes no carry on,
    // so the second word is 1 + 1 = 2. The last word is fffffff0 + 20 = 10, in hex.
    EXPECT_EQ(RemoveOldMask(ready.get(), key.get(), m.data()), GK_SUCCESS);
    EXPECT_EQ(testsupport::toHex(keyValue(key.get())),
              "0000000000000002000000030000000400000005000000060000000700000010");
    EXPECT_EQ(RemoveOldMask(ready.get(), nullptr, m.data()), GK_ERROR_BAD_ARGS);
}

// Lifetime 15 months (the test globals): a key of 10 March 2026 12:00:00 is
// valid up to 10 June 2027 12:00:00 inclusive.
TEST(Keys, LifetimeToTheSecond)
{
    setGlobals();
    // The clock is set before the key is made, because the key takes its creation time from it.
    TestClock clock(localTime(2026, 3, 10, 12, 0, 0));
    ReadyInstance ready;
    KeyHolder key(ready.get(), KEY_TYPE_GOST28147_89, Bytes(32, 9));
    ASSERT_NE(key.get(), nullptr);
    struct Row {
        time_t now;
        // 0 stands for a key outside its lifetime, whether expired or created in a later month.
        // March 2026 to June 2027 is 12 + 3 = 15 months, so within that June the day and the time
        // of day decide.
        u32 expected;
    } rows[] = {
        {localTime(2026, 3, 10, 12, 0, 0), GK_SUCCESS},
        {localTime(2027, 5, 31, 23, 59, 59), GK_SUCCESS},  // the month before
        {localTime(2027, 6, 9, 23, 0, 0), GK_SUCCESS},
        {localTime(2027, 6, 10, 12, 0, 0), GK_SUCCESS},    // the creation second
        {localTime(2027, 6, 10, 12, 0, 1), 0},             // one second later
        {localTime(2027, 6, 11, 0, 0, 0), 0},
        {localTime(2027, 7, 1, 0, 0, 0), 0},
        {localTime(2026, 3, 10, 11, 59, 59), GK_SUCCESS},  // same month, earlier: months 0 < L
        {localTime(2026, 2, 28, 12, 0, 0), 0},             // creation month ahead
        {localTime(2025, 12, 1, 0, 0, 0), 0},              // creation year ahead
    };
    for (const Row& r : rows) {
        // Just the clock moves; the same key is judged at each time, so the rows need no order.
        TestClock::now = r.now;
        EXPECT_EQ(CheckKeyLifetime(key.get()), r.expected) << ctime(&r.now);
    }
    EXPECT_EQ(CheckKeyLifetime(nullptr), GK_ERROR_BAD_ARGS);
    // The two checks answer null differently: the one for keys reports bad arguments, this one the
    // plain 0 of an invalid lifetime.
    EXPECT_EQ(CheckLifetime(nullptr), 0u);
}
