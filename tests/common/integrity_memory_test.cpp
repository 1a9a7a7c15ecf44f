// The integrity storage over file stores (GOST R 34.11-2012 digests) and the memory storage.
#include <gtest/gtest.h>

#include "Crypto/Digest.h"
#include "MessageOf.h"
#include "StoreTestSupport.h"
#include "hoardix/IntegrityStorage.h"
#include "hoardix/MemoryStorage.h"

namespace {

using hoardix::FileStorage;
using hoardix::IntegrityStorage;
using hoardix::Usi;
using testsupport::messageOf;
using testsupport::Note;
using testsupport::readText;
using testsupport::TempFolder;
using testsupport::writeText;
using Bytes = std::vector<uint8_t>;

// Empty input skips update and goes straight to finalize, which gives the digest of an empty
// message. The expected values in the tests come from here as well.
Bytes gost(const Bytes& bytes)
{
    crypto::Digest digest;
    if (!bytes.empty())
        digest.update(bytes);
    return digest.finalize();
}

// Supplies the two hash functions that IntegrityStorage leaves to its subclass. They must agree:
// digest of an object has to equal digestRaw of the bytes stored for it, or get and raw would
// judge the same file differently.
template <class T>
class GostStore : public IntegrityStorage<T> {
public:
    using IntegrityStorage<T>::IntegrityStorage;
    Bytes digest(const T& object) override
    {
        // Bytes are stored as they are and hashed as they are. Other types are hashed over their
        // JSON text, which must be the very text that the file storage writes.
        if constexpr (std::is_same_v<T, Bytes>) {
            return gost(object);
        } else {
            const std::string text = hoardix::Json::dump(object);
            return gost(Bytes(text.begin(), text.end()));
        }
    }
    Bytes digestRaw(const Bytes& bytes) override { return gost(bytes); }
};

// Keeps both file stores reachable beside the integrity storage built on them. Members are
// initialised in the order of declaration, so store has to stay after data and digests.
struct Pair {
    std::shared_ptr<FileStorage<Note>> data;
    std::shared_ptr<FileStorage<Bytes>> digests;
    GostStore<Note> store;
    Pair(const std::filesystem::path& folder)
        : data(std::make_shared<FileStorage<Note>>(folder, ".json", false)),
          digests(std::make_shared<FileStorage<Bytes>>(folder, ".json.digest", false)), store(data, digests)
    {
    }
};

TEST(IntegrityStorage, SetGetTamperRestore)
{
    TempFolder temp;
    Pair pair(temp.path());
    auto& store = pair.store;
    const Usi usi("ABC");
    store.set(usi, Note("abc", 1));
    EXPECT_TRUE(store.has(usi));
    EXPECT_EQ(store.get(usi), Note("abc", 1));
    EXPECT_EQ(store.part(usi, 0), Note("abc", 1));
    EXPECT_EQ(store.list(), std::vector<Usi>{usi});
    const std::string text = readText(temp.path() / "ABC.json");
    EXPECT_EQ(readText(temp.path() / "ABC.json.digest").size(), 32u);
    // The digest file holds the 32 raw bytes of the hash, taken over the exact content of
    // ABC.json.
    EXPECT_EQ(pair.digests->get(usi), gost(Bytes(text.begin(), text.end())));
    EXPECT_EQ(store.raw(usi), Bytes(text.begin(), text.end()));

    const std::string refused = "Can not load object with usi `ABC`: integrity check failed";
    // Still a valid record, one byte changed.
    std::string tampered = text;
    // The first abc in the text is the title's value, which becomes xbc. The record still decodes,
    // so nothing but the digest can reveal the change.
    tampered[tampered.find("abc")] = 'x';
    writeText(temp.path() / "ABC.json", tampered);
    EXPECT_EQ(messageOf([&] { store.get(usi); }), refused);
    EXPECT_EQ(messageOf([&] { store.raw(usi); }), refused);
    EXPECT_EQ(messageOf([&] { store.part(usi, 0); }), refused);
    // Broken JSON: the decoder speaks first, raw still refuses.
    writeText(temp.path() / "ABC.json", text.substr(0, text.size() - 1));
    // get needs the decoded object for its check, so a missing closing brace fails in the decoder.
    // raw compares bytes without decoding and reports the integrity failure.
    EXPECT_EQ(messageOf([&] { store.get(usi); }), "Can not decode JSON");
    EXPECT_EQ(messageOf([&] { store.raw(usi); }), refused);
    // Putting the old bytes back is enough; the digest file was not touched by the refused reads.
    writeText(temp.path() / "ABC.json", text);
    EXPECT_EQ(store.get(usi), Note("abc", 1));
    // An empty or shortened digest file.
    writeText(temp.path() / "ABC.json.digest", "");
    // An empty digest counts as a mismatch, not as an object without a digest.
    EXPECT_EQ(messageOf([&] { store.get(usi); }), refused);
}

TEST(IntegrityStorage, MissingFilesAndRemove)
{
    TempFolder temp;
    Pair pair(temp.path());
    auto& store = pair.store;
    store.set(Usi("D"), Note("d", 1));
    std::filesystem::remove(temp.path() / "D.json.digest");
    // An object exists for this storage when both of its files do. Whichever is missing, has says
    // no and the message of get names that file.
    EXPECT_FALSE(store.has(Usi("D")));
    EXPECT_EQ(messageOf([&] { store.get(Usi("D")); }),
              "Can not read file `" + (temp.path() / "D.json.digest").string() + "`");

    store.set(Usi("E"), Note("e", 1));
    std::filesystem::remove(temp.path() / "E.json");
    EXPECT_FALSE(store.has(Usi("E")));
    EXPECT_EQ(messageOf([&] { store.get(Usi("E")); }), "Can not read file `" + (temp.path() / "E.json").string() + "`");

    store.set(Usi("F"), Note("f", 1));
    store.remove(Usi("F"));
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "F.json"));
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "F.json.digest"));
}

TEST(IntegrityStorage, ControlCharactersInRecordsReadBack)
{
    TempFolder temp;
    Pair pair(temp.path());
    // The digest for get is made from a new dump of the decoded object, so escaping must survive
    // the round trip: a newline or tab written differently the second time would make a good
    // record fail.
    pair.store.set(Usi("N"), Note("line 1\nline 2\ttab", 2));
    EXPECT_EQ(pair.store.get(Usi("N")), Note("line 1\nline 2\ttab", 2));
    EXPECT_NO_THROW(pair.store.raw(Usi("N")));
}

TEST(IntegrityStorage, OneByteStoreKeepsDigestsBesideTheData)
{
    TempFolder temp;
    auto bytes = std::make_shared<FileStorage<Bytes>>(temp.path(), ".bin", false);
    // The same store is passed for data and digests, so both kinds of object share one folder and
    // one extension.
    GostStore<Bytes> store(bytes, bytes);
    store.set(Usi("ABC"), Bytes{1, 2, 3});
    // In a shared store the digest needs its own usi, or it would overwrite the data: ABC gets
    // ABC_digest.
    EXPECT_EQ(store.digestUsi(Usi("ABC")), Usi("ABC_digest"));
    EXPECT_EQ(bytes->get(Usi("ABC_digest")), gost(Bytes{1, 2, 3}));
    EXPECT_EQ(store.get(Usi("ABC")), (Bytes{1, 2, 3}));
    // The digests are no items of their own: they have no digest.
    EXPECT_EQ(store.list(), (std::vector<Usi>{Usi("ABC")}));

    // With a second store the extension already keeps the files apart, ABC.bin and ABC.bin.digest,
    // so the usi stays unchanged.
    auto digests = std::make_shared<FileStorage<Bytes>>(temp.path(), ".bin.digest", false);
    GostStore<Bytes> separate(bytes, digests);
    EXPECT_EQ(separate.digestUsi(Usi("ABC")), Usi("ABC"));
}

TEST(MemoryStorage, Operations)
{
    hoardix::MemoryStorage<Note> store;
    EXPECT_FALSE(store.has(Usi("U")));
    EXPECT_EQ(messageOf([&] { store.get(Usi("U")); }), "invalid unordered_map<K, T> key");
    EXPECT_THROW(store.get(Usi("U")), std::out_of_range);
    // Unlike the file storage, removing an unknown usi is an error here.
    EXPECT_EQ(messageOf([&] { store.remove(Usi("U")); }), "No object with usi `U`");
    EXPECT_EQ(messageOf([&] { store.raw(Usi("U")); }), "Method `raw` not implemented for class `MemoryStorage`");
    store.set(Usi("U"), Note("first", 1));
    // A second set under the same usi replaces the object.
    store.set(Usi("U"), Note("second", 2));
    EXPECT_EQ(store.get(Usi("U")), Note("second", 2));
    EXPECT_EQ(store.part(Usi("U"), 0), Note("second", 2));
    store.set(Usi("V"), Note("v", 3));
    // Only the count is compared, so the test asks for no order of the items.
    EXPECT_EQ(store.list().size(), 2u);
    store.remove(Usi("U"));
    EXPECT_FALSE(store.has(Usi("U")));
    store.clear();
    EXPECT_TRUE(store.list().empty());
}

}  // namespace
