// The cache of opened keys with a clock the test sets.
#include <gtest/gtest.h>

#include <memory>

#include "Crypto/KeyCache.h"

namespace {

using Digest = std::vector<uint8_t>;

const Digest pinA = {1, 2, 3};
const Digest pinB = {1, 2, 4};
const int64_t second = 1000000000;

// A key object that is never dereferenced; the counter tells when the cache
// let go of its share.
crypto::Keys::Key fakeKey(int id, std::shared_ptr<int> released = nullptr)
{
    return crypto::Keys::Key(reinterpret_cast<_secretKey*>(static_cast<intptr_t>(id) * 16 + 16),
                             [released](_secretKey*) {
                                 if (released)
                                     ++*released;
                             });
}

class Cache : public ::testing::Test {
protected:
    int64_t now = 1000 * second;
    crypto::Keys keys{3600, [this] { return now; }};
};

}  // namespace

TEST_F(Cache, EmptyCacheFindsNothing)
{
    EXPECT_FALSE(keys.get("A", pinA));
    EXPECT_EQ(keys.size(), 0u);
}

TEST_F(Cache, RightDigestFindsTheKeyAndRefreshesItsLifetime)
{
    const crypto::Keys::Key key = fakeKey(1);
    keys.insert("A", key, pinA);
    now += 3000 * second;
    ASSERT_EQ(keys.get("A", pinA), key);
    // 3600 s after the get, not after the insert.
    now += 3600 * second;
    EXPECT_EQ(keys.get("A", pinA), key);
    now += 3600 * second + 1;
    EXPECT_FALSE(keys.get("A", pinA));
    EXPECT_EQ(keys.size(), 0u);
}

TEST_F(Cache, AnotherDigestMissesAndDropsTheEntry)
{
    auto released = std::make_shared<int>(0);
    keys.insert("A", fakeKey(1, released), pinA);
    EXPECT_FALSE(keys.get("A", pinB));
    EXPECT_EQ(*released, 1);
    EXPECT_FALSE(keys.get("A", pinA));
    EXPECT_EQ(keys.size(), 0u);
    // A digest of another length is another digest too.
    keys.insert("B", fakeKey(2), pinA);
    EXPECT_FALSE(keys.get("B", Digest{1, 2, 3, 0}));
}

TEST_F(Cache, ExpiredEntriesGoWithTheNextGetWhateverItAsks)
{
    keys.insert("old1", fakeKey(1), pinA);
    keys.insert("old2", fakeKey(2), pinA);
    now += 1800 * second;
    keys.insert("fresh", fakeKey(3), pinA);
    now += 1801 * second;  // old ones unused for 3601 s, fresh for 1801 s
    EXPECT_FALSE(keys.get("unknown", pinA));
    EXPECT_EQ(keys.size(), 1u);
    EXPECT_TRUE(keys.get("fresh", pinA));

    now += 3601 * second;
    keys.insert("other", fakeKey(4), pinA);
    now += 3601 * second;
    EXPECT_FALSE(keys.get("fresh", pinA));  // every entry expired
    EXPECT_EQ(keys.size(), 0u);
}

TEST_F(Cache, AtTheLimitTheLeastRecentlyUsedGoes)
{
    for (int i = 0; i < 1024; ++i) {
        keys.insert("K" + std::to_string(i), fakeKey(i), pinA);
        ++now;
    }
    // K0 is used again, so K1 is now the least recently used.
    ASSERT_TRUE(keys.get("K0", pinA));
    keys.insert("K1024", fakeKey(1024), pinA);
    EXPECT_EQ(keys.size(), 1024u);
    EXPECT_FALSE(keys.get("K1", pinA));
    EXPECT_EQ(keys.size(), 1024u);  // a miss without the USI removes nothing
    EXPECT_TRUE(keys.get("K0", pinA));
    EXPECT_TRUE(keys.get("K2", pinA));
    EXPECT_TRUE(keys.get("K1024", pinA));
}

TEST_F(Cache, EraseDropsOnlyTheFrontMostEntryOfTheUsi)
{
    const crypto::Keys::Key first = fakeKey(1);
    const crypto::Keys::Key second = fakeKey(2);
    keys.insert("A", first, pinA);
    keys.insert("A", second, pinB);
    keys.erase("unknown");
    EXPECT_EQ(keys.size(), 2u);
    keys.erase("A");
    EXPECT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys.get("A", pinA), first);
}

TEST_F(Cache, AKeyLeavingTheCacheStaysWithItsHolders)
{
    auto released = std::make_shared<int>(0);
    crypto::Keys::Key held = fakeKey(1, released);
    keys.insert("A", held, pinA);
    keys.erase("A");
    EXPECT_EQ(*released, 0);
    held.reset();
    EXPECT_EQ(*released, 1);
}
