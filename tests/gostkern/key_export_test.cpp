// Export records of secret keys and the KExp15 / KImp15 wrap with Magma.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "CryptoLibrary/GostR3412/KeyExport.h"
#include "CryptoLibrary/Keys.h"
#include "EngineTestSupport.h"
#include "Hex.h"
#include "KeyTestSupport.h"
#include "Vectors.h"

using testsupport::Bytes;
using testsupport::fromHex;
using testsupport::toHex;
using namespace enginetest;

namespace {

// Exports secret keys into records protected by a PIN, imports them back, and checks which PINs,
// records, arguments and key ages are refused. PIN and salt yield an encryption key and a MAC key;
// KExp15 wraps the plain record under them, and the result follows a 4-byte IV. Some tests take
// the whole PIN path, while others derive the two wrapping keys once through PinKeys and call the
// ExternalPinKey functions. Records sealed by hand carry a valid MAC, so the import gets as far as
// judging their contents.
const Bytes PIN = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
const Bytes SALT = fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

// A type-2 key with the given value under a random mask.
_secretKey* symmetricKey(_cryptoLibraryInstance* instance, const Bytes& value, u32 type = KEY_TYPE_GOSTR3412_2015)
{
    Bytes mask = systemRandomBytes(32);
    u32 error = 0;
    _secretKey* key = CreateKeyFromShares(instance, type, value.data(), mask.data(), 32, nullptr, &error);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so cannot
    // be used in a function that returns one.
    EXPECT_EQ(error, GK_SUCCESS);
    return key;
}

// Copies the exported record into a byte vector and frees the original. A failed export gives an
// empty vector, and its cause is available through the optional status.
Bytes exportKey(_cryptoLibraryInstance* instance, _secretKey* key, const Bytes& pin = PIN, const Bytes& salt = SALT,
                u32* status = nullptr)
{
    u64 length = 0;
    u32 error = 0;
    u8* record = ExportSecretKey(instance, key, pin.data(), pin.size(), salt.data(), salt.size(), &length, &error);
    if (status != nullptr) {
        *status = error;
    }
    if (record == nullptr) {
        return Bytes();
    }
    Bytes out(record, record + length);
    free(record);
    return out;
}

// The caller owns the returned key and has to pass it to DeleteKey. Null means a refusal, with the
// reason in error.
_secretKey* importKey(_cryptoLibraryInstance* instance, const Bytes& record, u32* error, const Bytes& pin = PIN,
                      const Bytes& salt = SALT)
{
    return ImportSecretKey(instance, pin.data(), pin.size(), salt.data(), salt.size(), record.data(), record.size(),
                           error);
}

// Holds the two wrapping keys for the default PIN and SALT, so a test can open or seal many
// records after one derivation. The destructor needs the instance to delete them, so declare the
// ReadyInstance first; it is then destroyed last.
struct PinKeys {
    _cryptoLibraryInstance* instance;
    _secretKey* encryption = nullptr;
    _secretKey* mac = nullptr;
    explicit PinKeys(_cryptoLibraryInstance* i) : instance(i)
    {
        EXPECT_EQ(DerivePinKeys(i, PIN.data(), PIN.size(), SALT.data(), SALT.size(), &encryption, &mac, "test "),
                  GK_SUCCESS);
    }
    ~PinKeys()
    {
        DeleteKey(instance, encryption);
        DeleteKey(instance, mac);
    }
};

// A record made by hand: IV || KExp15(plain record).
Bytes sealRecord(_cryptoLibraryInstance* instance, const PinKeys& keys, const Bytes& plain)
{
    // 4 bytes of IV, the encrypted plain record and 8 bytes of MAC: a 74-byte plain record gives
    // 86.
    Bytes record(4 + plain.size() + 8);
    Bytes iv = systemRandomBytes(4);
    memcpy(record.data(), iv.data(), 4);
    // Works in both directions: on entry it is the offset at which KExp15 starts writing, on
    // return the end of the written data. Starting at 4 keeps the IV in front.
    u64 written = 4;
    EXPECT_EQ(KExp15(instance, keys.encryption, keys.mac, plain.data(), plain.size(), iv.data(), record.data(),
                     &written),
              GK_SUCCESS);
    EXPECT_EQ(written, record.size());
    return record;
}

// A plain key record: type, time (year 2026 - 1900 unless given), share, mask, curve text.
Bytes plainRecord(u8 type, const Bytes& share, const Bytes& mask, const std::string& curve, i32 year = 126)
{
    // A 10-byte header: the type, the year as four big-endian bytes, then five single bytes that
    // start with month 2 and day 10. Year 126 becomes 00 00 00 7e.
    Bytes plain = {type, static_cast<u8>(year >> 24), static_cast<u8>(year >> 16), static_cast<u8>(year >> 8),
                   static_cast<u8>(year), 2, 10, 12, 0, 0};
    plain.insert(plain.end(), share.begin(), share.end());
    plain.insert(plain.end(), mask.begin(), mask.end());
    // The curve text has neither a length nor a terminator; it runs to the end of the record.
    plain.insert(plain.end(), curve.begin(), curve.end());
    return plain;
}

}  // namespace

// The KExp15 example of R 1323565.1.017 with Magma, and KImp15 back.
TEST(KExp15, MagmaExample)
{
    enginetest::ReadyInstance ready;
    auto v = testsupport::findVector(testsupport::readVectors("kexp15.txt"), "kexp15-magma");
    _secretKey* enc = symmetricKey(ready.get(), fromHex(v.at("k_exp_enc")));
    _secretKey* mac = symmetricKey(ready.get(), fromHex(v.at("k_exp_mac")));
    Bytes key = fromHex(v.at("key"));
    Bytes iv = fromHex(v.at("iv"));
    // The wrap of a 32-byte key takes 32 + 8 = 40 bytes. The other 8 keep 0xAA, so that an overrun
    // can be seen.
    Bytes out(48, 0xAA);
    u64 written = 0;
    ASSERT_EQ(KExp15(ready.get(), enc, mac, key.data(), key.size(), iv.data(), out.data(), &written), GK_SUCCESS);
    ASSERT_EQ(written, 40u);
    EXPECT_EQ(toHex(out.data(), 40), v.at("kexp"));
    EXPECT_EQ(out[40], 0xAA) << "nothing written past the wrap";

    // In place, after a prefix.
    Bytes inPlace(4 + 40);
    memcpy(inPlace.data() + 4, key.data(), 32);
    written = 4;
    // Source and destination are the same bytes here, since output starts at offset 4, where the
    // key lies. The wrap must equal the one made in separate buffers, and written moves from 4 to
    // 44.
    ASSERT_EQ(KExp15(ready.get(), enc, mac, inPlace.data() + 4, 32, iv.data(), inPlace.data(), &written),
              GK_SUCCESS);
    EXPECT_EQ(written, 44u);
    EXPECT_EQ(toHex(inPlace.data() + 4, 40), v.at("kexp"));

    Bytes wrapped = fromHex(v.at("kexp"));
    Bytes back(32);
    u64 got = 0;
    ASSERT_EQ(KImp15(ready.get(), enc, mac, wrapped.data(), wrapped.size(), iv.data(), back.data(), &got),
              GK_SUCCESS);
    EXPECT_EQ(got, 32u);
    EXPECT_EQ(back, key);
    // The first and last bytes of the encrypted key, then of the encrypted MAC. Each change is
    // made on a new copy, so a refusal belongs to one byte.
    for (size_t at : {0u, 31u, 32u, 39u}) {
        Bytes changed = wrapped;
        changed[at] ^= 0x01;
        EXPECT_EQ(KImp15(ready.get(), enc, mac, changed.data(), changed.size(), iv.data(), back.data(), &got),
                  GK_ERROR_PIN)
            << "byte " << at;
    }
    // The IV takes part in the check too: an untouched wrap under another IV is refused just like
    // a changed one.
    Bytes otherIv = iv;
    otherIv[3] ^= 0x80;
    EXPECT_EQ(KImp15(ready.get(), enc, mac, wrapped.data(), wrapped.size(), otherIv.data(), back.data(), &got),
              GK_ERROR_PIN);
    // Eight bytes have room for the MAC but not for a key, so the length is refused as an argument
    // instead of being reported as a wrong PIN.
    EXPECT_EQ(KImp15(ready.get(), enc, mac, wrapped.data(), 8, iv.data(), back.data(), &got), GK_ERROR_BAD_ARGS);
    EXPECT_EQ(KExp15(ready.get(), enc, mac, key.data(), 0, iv.data(), out.data(), &written), GK_ERROR_BAD_ARGS);
    EXPECT_EQ(KExp15(ready.get(), enc, nullptr, key.data(), 32, iv.data(), out.data(), &written), GK_ERROR_BAD_ARGS);
    DeleteKey(ready.get(), enc);
    DeleteKey(ready.get(), mac);
}

TEST(ExportSecretKey, RoundTripsKeepTypeValueAndTime)
{
    enginetest::ReadyInstance ready;
    // The sizes follow from the layout: 10 header bytes, share, mask, 4 for the IV and 8 for the
    // MAC. That is 10 + 32 + 32 + 12 = 86, or 10 + 64 + 64 + 12 = 150 for 512-bit keys. An EC key
    // adds its curve text, 19 characters for 1.2.643.7.1.2.1.1.1.
    struct Row {
        KeyTypes type;
        const char* curve;
        size_t size;
    } rows[] = {
        {KEY_TYPE_GOST28147_89, nullptr, 86},
        {KEY_TYPE_GOSTR3412_2015, nullptr, 86},
        {KEY_TYPE_GOSTR3410_2012_256_SIGN, "1.2.643.7.1.2.1.1.1", 86 + 19},
        {KEY_TYPE_GOSTR3410_2001, "1.2.643.2.2.35.1", 86 + 16},
        {KEY_TYPE_GOSTR3410_2012_512, "1.2.643.7.1.2.1.2.1", 150 + 19},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        u32 error = 0;
        _secretKey* key = CreateKey(ready.get(), r.type, r.curve, &error);
        ASSERT_NE(key, nullptr) << error;
        Bytes record = exportKey(ready.get(), key, PIN, SALT, &error);
        ASSERT_EQ(error, GK_SUCCESS);
        EXPECT_EQ(record.size(), r.size);
        EXPECT_NE(exportKey(ready.get(), key), record) << "a fresh IV every time";

        _secretKey* back = importKey(ready.get(), record, &error);
        ASSERT_NE(back, nullptr) << error;
        EXPECT_EQ(back->type, key->type);
        EXPECT_EQ(back->words, key->words);
        EXPECT_EQ(memcmp(back->time, key->time, sizeof(KeyTime)), 0) << "creation time kept";
        // The import has to put the key under a new mask, so the stored words differ while the key
        // value stays the same. The length is in bytes, four per word.
        EXPECT_NE(memcmp(back->mask, key->mask, 4 * key->words), 0) << "a fresh mask";
        if (r.curve == nullptr) {
            EXPECT_EQ(back->curve, nullptr);
            EXPECT_EQ(valueOf(back), valueOf(key));
        } else {
            EXPECT_STREQ(back->curve, r.curve);
            // On one curve, equal public keys mean equal private keys, so the EC rows need no look
            // at the private value itself.
            EXPECT_EQ(publicKeyOf(ready.get(), back), publicKeyOf(ready.get(), key)) << "same private key";
        }
        DeleteKey(ready.get(), back);
        DeleteKey(ready.get(), key);
    }
}

TEST(ExportSecretKey, WrongPinSaltOrRecordGive26)
{
    enginetest::ReadyInstance ready;
    _secretKey* key = symmetricKey(ready.get(), systemRandomBytes(32));
    Bytes record = exportKey(ready.get(), key);
    ASSERT_EQ(record.size(), 86u);
    u32 error = 0;
    Bytes otherPin = PIN;
    // Keeps the length at 9, so the PIN passes the length check and the refusal comes from the
    // failed MAC.
    otherPin.back() ^= 1;
    Bytes otherSalt = SALT;
    otherSalt[0] ^= 1;
    EXPECT_EQ(importKey(ready.get(), record, &error, otherPin), nullptr);
    EXPECT_EQ(error, GK_ERROR_PIN);
    EXPECT_EQ(importKey(ready.get(), record, &error, PIN, otherSalt), nullptr);
    EXPECT_EQ(error, GK_ERROR_PIN);

    // Every single changed byte, IV included (the wrapping keys made once).
    PinKeys keys(ready.get());
    // Changes in the type or time bytes must also end in GK_ERROR_PIN. This shows that the MAC is
    // checked before the contents are read, as a bad type under a valid MAC gives
    // GK_ERROR_BAD_ARGS.
    for (size_t at = 0; at < record.size(); ++at) {
        Bytes changed = record;
        changed[at] ^= 0x20;
        _secretKey* got = ImportKeysExternalPinKey(ready.get(), keys.encryption, keys.mac, changed.data(),
                                                   changed.size(), &error);
        EXPECT_EQ(got, nullptr) << "byte " << at;
        EXPECT_EQ(error, GK_ERROR_PIN) << "byte " << at;
    }
    // The control case: the same keys open the unchanged record, so the refusals above were due to
    // the changed byte.
    _secretKey* same = ImportKeysExternalPinKey(ready.get(), keys.encryption, keys.mac, record.data(),
                                                record.size(), &error);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(valueOf(same), valueOf(key));
    DeleteKey(ready.get(), same);
    DeleteKey(ready.get(), key);
}

TEST(ExportSecretKey, RefusedArguments)
{
    enginetest::ReadyInstance ready;
    _secretKey* key = symmetricKey(ready.get(), systemRandomBytes(32));
    Bytes record = exportKey(ready.get(), key);
    u32 error = 0;
    // Seven bytes are too few for a PIN on export and import alike. The right length is needed
    // before the record is looked at, hence GK_ERROR_BAD_ARGS and not GK_ERROR_PIN.
    Bytes shortPin(PIN.begin(), PIN.begin() + 7);
    exportKey(ready.get(), key, shortPin, SALT, &error);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
    EXPECT_EQ(importKey(ready.get(), record, &error, shortPin), nullptr);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
    exportKey(ready.get(), key, PIN, Bytes(), &error);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
    // One byte below the 86 bytes of the smallest record, a symmetric key without curve text. The
    // length check comes before the MAC, which would have given GK_ERROR_PIN.
    Bytes cut(record.begin(), record.begin() + 85);
    EXPECT_EQ(importKey(ready.get(), cut, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS) << "85 bytes";
    u64 length = 0;
    // Without an error pointer the null result is the whole answer, so no status can be compared.
    EXPECT_EQ(ExportSecretKey(ready.get(), key, PIN.data(), PIN.size(), SALT.data(), SALT.size(), &length, nullptr),
              nullptr);
    EXPECT_EQ(ExportSecretKey(ready.get(), nullptr, PIN.data(), PIN.size(), SALT.data(), SALT.size(), &length,
                              &error),
              nullptr);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);

    // Wrapping keys must be of type 2.
    PinKeys keys(ready.get());
    // A key of the other symmetric type, placed first as the encryption key on export and then as
    // the MAC key on import, so both positions are tested.
    _secretKey* gost89 = symmetricKey(ready.get(), systemRandomBytes(32), KEY_TYPE_GOST28147_89);
    EXPECT_EQ(ExportKeysExternalPinKey(ready.get(), key, gost89, keys.mac, &length, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
    EXPECT_EQ(ImportKeysExternalPinKey(ready.get(), keys.encryption, gost89, record.data(), record.size(), &error),
              nullptr);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
    DeleteKey(ready.get(), gost89);
    DeleteKey(ready.get(), key);
}

// Records sealed by hand under valid MACs: what the plain record may and may not hold.
TEST(ExportSecretKey, PlainRecordContents)
{
    enginetest::ReadyInstance ready;
    PinKeys keys(ready.get());
    Bytes share = systemRandomBytes(32), mask = systemRandomBytes(32);
    u32 error = 0;

    // Extra bytes after the mask of a symmetric key are ignored.
    Bytes plain = plainRecord(2, share, mask, "extra bytes");
    Bytes record = sealRecord(ready.get(), keys, plain);
    _secretKey* key = ImportKeysExternalPinKey(ready.get(), keys.encryption, keys.mac, record.data(), record.size(),
                                               &error);
    ASSERT_NE(key, nullptr) << error;
    Bytes expected(32);
    // Builds the expected value word by word: share and mask are read as big-endian 32-bit words
    // and added modulo 2^32, with no carry into the next word. For example, ffffffff + 00000002
    // gives 00000001.
    for (int i = 0; i < 8; ++i) {
        u32 s = (u32(share[4 * i]) << 24) | (u32(share[4 * i + 1]) << 16) | (u32(share[4 * i + 2]) << 8) | share[4 * i + 3];
        u32 m = (u32(mask[4 * i]) << 24) | (u32(mask[4 * i + 1]) << 16) | (u32(mask[4 * i + 2]) << 8) | mask[4 * i + 3];
        u32 w = s + m;
        for (int b = 0; b < 4; ++b) {
            expected[4 * i + b] = static_cast<u8>(w >> (24 - 8 * b));
        }
    }
    EXPECT_EQ(valueOf(key), expected) << "share + mask per word";
    EXPECT_EQ(key->time->year, 126);
    EXPECT_EQ(key->time->month, 2);
    EXPECT_EQ(key->time->day, 10);
    DeleteKey(ready.get(), key);

    // Plain records with a wrong type, a missing or unsuitable curve, or too little data. The last
    // one has 64 bytes after the header, where type 6 needs 64 for the share and 64 for the mask.
    struct Case {
        const char* what;
        Bytes plain;
    } refused[] = {
        {"type 0", plainRecord(0, share, mask, "")},
        {"type 7", plainRecord(7, share, mask, "")},
        {"EC without curve", plainRecord(4, share, mask, "")},
        {"EC on an unknown curve", plainRecord(4, share, mask, "1.2.643.9.9")},
        {"EC on the test curve", plainRecord(4, share, mask, "test")},
        {"256-bit shares on the 512-bit curve", plainRecord(4, share, mask, "1.2.643.7.1.2.1.2.1")},
        {"type 6 on a 256-bit curve",
         plainRecord(6, systemRandomBytes(64), systemRandomBytes(64), "1.2.643.7.1.2.1.1.1")},
        {"a record too short for type 6", plainRecord(6, share, mask, "")},
    };
    for (const Case& c : refused) {
        // Sealed under the right keys, so the MAC holds and GK_ERROR_BAD_ARGS can come only from
        // the contents.
        Bytes sealed = sealRecord(ready.get(), keys, c.plain);
        EXPECT_EQ(ImportKeysExternalPinKey(ready.get(), keys.encryption, keys.mac, sealed.data(), sealed.size(),
                                           &error),
                  nullptr)
            << c.what;
        EXPECT_EQ(error, GK_ERROR_BAD_ARGS) << c.what;
    }
}

TEST(ExportSecretKey, KeyLifetime)
{
    enginetest::ReadyInstance ready;
    PinKeys keys(ready.get());
    u32 error = 0;
    _secretKey* key = symmetricKey(ready.get(), systemRandomBytes(32));
    // A heap copy of the key's time, handed over by SetKeyTime and not freed here. It is read once
    // more below, so the key has to stay alive until then.
    KeyTime* old = static_cast<KeyTime*>(malloc(sizeof(KeyTime)));
    *old = *key->time;
    // Two years back puts the key past its lifetime while its value and type stay valid, so age is
    // the one reason for refusal.
    old->year -= 2;
    SetKeyTime(key, old);
    Bytes none = exportKey(ready.get(), key, PIN, SALT, &error);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(error, GK_ERROR_TIME);
    u64 length = 0;
    // The age check applies to both ways of exporting, with a PIN and with ready wrapping keys.
    EXPECT_EQ(ExportKeysExternalPinKey(ready.get(), key, keys.encryption, keys.mac, &length, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_TIME);

    // Export refuses to produce a record of an expired key, so one is sealed by hand. Its valid
    // MAC shows that the import checks the age by itself and does not rely on the exporter.
    Bytes sealed = sealRecord(ready.get(), keys, plainRecord(2, systemRandomBytes(32), systemRandomBytes(32), "", old->year));
    EXPECT_EQ(ImportKeysExternalPinKey(ready.get(), keys.encryption, keys.mac, sealed.data(), sealed.size(), &error),
              nullptr);
    EXPECT_EQ(error, GK_ERROR_TIME);
    DeleteKey(ready.get(), key);
}
