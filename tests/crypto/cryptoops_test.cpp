// The cryptographic operations of crypto::Engine: signatures checked both
// ways against openssl with its GOST engine, cipher and key-transport round
// trips, and client bytes of every wrong shape refused without stopping.
#include <gtest/gtest.h>

#include <gostkern.h>

#include <cstdio>

#include "Crypto/InvalidSize.h"
#include "DerTree.h"
#include "EngineFixture.h"
#include "Hex.h"
#include "LogCapture.h"
#include "OpensslCommand.h"
#include "exceptions/CryptoExceptions.h"
#include "exceptions/Exceptions.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using Key = crypto::Engine::Key;

// Copies the characters one for one, with no terminating zero added, so the byte count equals
// text.size().
Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// One curve size: the engine's names and openssl's.
// The signature algorithms name no 512-bit algorithm: those signatures are
// checked through their digests.
struct Size {
    // Passed to composeSecretKey together with curveOid to make a key of this size.
    KeyTypes type;
    // Empty means that the checks through verifySign and verifyTextSign are skipped for this size;
    // verifyHash is then given a default crypto::Algorithm instead.
    std::string algorithm;
    // The name that crypto::Curve takes when verifying. Key creation and key transports take
    // curveOid instead, so the two fields must stay on the same curve.
    std::string curve;
    std::string curveOid;
    std::string opensslAlgorithm;
    std::string opensslDigest;
    // SubjectPublicKeyInfo up to the point's bytes (x then y, each least
    // significant byte first).
    std::string infoPrefix;
    // Bytes in one coordinate, and equally in one half of a signature and in the digest. With 32,
    // the point and the signature are 64 bytes each and the hash is 32.
    size_t coordinate;
};

const Size size256{KEY_TYPE_GOSTR3410_2012_256_SIGN,
                   "gostr34102012-gostr34112012-256",
                   "gostr34102012-256-cryptoProAParamSet",
                   "1.2.643.2.2.35.1",
                   "gost2012_256",
                   "-md_gost12_256",
                   "3066301f06082a85030701010101301306072a85030202230106082a850307010102020343000440",
                   32};
// The empty algorithm makes the signature test leave its loop body early for this size, after the
// verifyHash checks.
const Size size512{KEY_TYPE_GOSTR3410_2012_512,
                   "",
                   "gostr34102012-512-tk26ParamSetA",
                   "1.2.643.7.1.2.1.2.1",
                   "gost2012_512",
                   "-md_gost12_512",
                   "3081aa302106082a85030701010102301506092a850307010201020106082a8503070101020303818400048180",
                   64};

// Gives each test a fresh engine and a working directory for openssl. The base class supplies
// root, makeEngine and failures, the list a test inspects to see whether the engine's failure
// action has run.
class CryptoOperations : public cryptotest::EngineHome {
protected:
    void SetUp() override
    {
        // The base must be set up first, because root and makeEngine are used right after it.
        EngineHome::SetUp();
        engine = makeEngine();
        work = root / "openssl";
        // openssl runs inside this directory, so the tests pass it bare file names and read its
        // output from openssl.out here.
        fs::create_directories(work);
    }

    // Runs openssl with the GOST engine; true when it exits with 0.
    bool openssl(const std::string& arguments) { return testsupport::opensslIn(work, arguments); }

    void write(const std::string& name, const Bytes& bytes)
    {
        // Building the string from iterators keeps zero bytes, which DER and signatures may
        // contain; a C string would end at the first one.
        cryptotest::writeFile(work / name, std::string(bytes.begin(), bytes.end()));
    }

    Bytes read(const std::string& name)
    {
        return bytesOf(cryptotest::readFile(work / name));
    }

    // The public key as a PEM file openssl reads.
    void writePublicKey(const Size& size, const Bytes& point, const std::string& name)
    {
        // The prefix already carries the DER lengths for its curve size, so the point appended
        // must be exactly 2 * coordinate bytes, or openssl would be handed a malformed structure.
        Bytes info = testsupport::fromHex(size.infoPrefix);
        info.insert(info.end(), point.begin(), point.end());
        write(name + ".der", info);
        // A failed ASSERT leaves this helper but not the test that called it. The test runs on,
        // and its later openssl calls then fail for want of the PEM file.
        ASSERT_TRUE(openssl("pkey -engine gost -pubin -inform DER -in " + name + ".der -out " + name + ".pem"))
            << cryptotest::readFile(work / "openssl.out");
    }

    Key signingKey(const Size& size)
    {
        return engine->composeSecretKey(size.type, size.curveOid, false);
    }

    // The engine still signs and verifies, and nothing asked it to stop.
    void stillServes()
    {
        // Uses a key and data of its own, so the result depends on the engine's state and not on
        // what the calling test did to its inputs.
        const Key key = signingKey(size256);
        const Bytes data = bytesOf("still serving");
        EXPECT_TRUE(engine->verifySign(data, engine->composeSign(data, key), engine->publicKey(key, true),
                                       crypto::Algorithm(size256.algorithm), crypto::Curve(size256.curve), "Check"));
        // The streamed text is evaluated only when the expectation fails, which means failures has
        // an element, so front() is not called on an empty list.
        EXPECT_TRUE(failures.empty()) << failures.front();
    }

    std::unique_ptr<crypto::Engine> engine;
    fs::path work;
    // Built with the fixture, before SetUp makes the engine, so that it is in place when the tests
    // look for logged errors.
    testsupport::LogCapture log;
};

// The two sides order a signature's halves differently. composeSign, verifySign and openssl dgst
// share one order; composeHashSign and verifyHash share the other. Crossing between the groups
// needs swapped, and the test goes through each crossing in both curve sizes.
TEST_F(CryptoOperations, SignaturesVerifyWithOpensslAndOpensslSignaturesVerifyHere)
{
    for (const Size& size : {size256, size512}) {
        SCOPED_TRACE(size.opensslAlgorithm);
        const crypto::Curve curve(size.curve);
        const Bytes data = bytesOf("Signed text, " + size.opensslAlgorithm + "\n");
        // The file is overwritten on each round and must hold the same bytes as data, since
        // openssl hashes the file while the engine works on the vector or on its digest.
        write("data", data);
        // Picks the digest whose length equals the coordinate: 32 selects algorithm 0, 64 selects
        // algorithm 1. verifyHash refuses a hash of another length.
        crypto::Digest digest(crypto::Digest::Algorithm(size.coordinate == 32 ? 0 : 1));
        digest.update(data);
        const Bytes hash = digest.finalize();
        // r || s of the digest's signature against the s || r of the data's.
        const auto swapped = [&](const Bytes& signature) {
            // Cuts at the middle and exchanges the halves: with a coordinate of 32, bytes 32 to 63
            // come first and then 0 to 31. Applying it twice gives back the input. The signature
            // must have at least coordinate bytes, or the iterators run past its end.
            Bytes result(signature.begin() + static_cast<std::ptrdiff_t>(size.coordinate), signature.end());
            result.insert(result.end(), signature.begin(),
                          signature.begin() + static_cast<std::ptrdiff_t>(size.coordinate));
            return result;
        };

        // Made here, verified by openssl from the public key alone.
        const Key key = signingKey(size);
        // Passing true gives the byte order that openssl and the verify functions read, each
        // coordinate least significant byte first. Key transports take the form given by false.
        const Bytes point = engine->publicKey(key, true);
        writePublicKey(size, point, "ours");
        const Bytes signature = engine->composeSign(data, key);
        // Must hold before swapped is used, as it splits the signature at coordinate without
        // checking the length.
        ASSERT_EQ(signature.size(), 2 * size.coordinate);
        write("ours.sig", signature);
        EXPECT_TRUE(openssl("dgst -engine gost " + size.opensslDigest + " -verify ours.pem -signature ours.sig data"))
            << cryptotest::readFile(work / "openssl.out");
        // A signature made over the data is checked through its digest, so composeSign must hash
        // the data just as the separate Digest did.
        EXPECT_TRUE(engine->verifyHash(hash, swapped(signature), point, crypto::Algorithm(), curve));

        // Already in the order verifyHash takes, so it goes in as it is; openssl needs it swapped
        // below.
        const Bytes hashSignature = engine->composeHashSign(hash, key);
        ASSERT_EQ(hashSignature.size(), 2 * size.coordinate);
        EXPECT_TRUE(engine->verifyHash(hash, hashSignature, point, crypto::Algorithm(), curve));
        write("hash.sig", swapped(hashSignature));
        EXPECT_TRUE(openssl("dgst -engine gost " + size.opensslDigest + " -verify ours.pem -signature hash.sig data"))
            << cryptotest::readFile(work / "openssl.out");

        // Made by openssl, verified here.
        ASSERT_TRUE(openssl("genpkey -engine gost -algorithm " + size.opensslAlgorithm +
                            " -pkeyopt paramset:A -out theirs.key"));
        // Exports the public half as DER, so that the raw point can be cut out of it without a PEM
        // decoder.
        ASSERT_TRUE(openssl("pkey -engine gost -in theirs.key -pubout -outform DER -out theirs.der"));
        ASSERT_TRUE(openssl("dgst -engine gost " + size.opensslDigest + " -sign theirs.key -out theirs.sig data"));
        const Bytes info = read("theirs.der");
        // The point is the last item in the structure, so its bytes are simply the tail: the last
        // 64 for a coordinate of 32, the last 128 for 64.
        const Bytes theirPoint(info.end() - static_cast<std::ptrdiff_t>(2 * size.coordinate), info.end());
        const Bytes theirSignature = read("theirs.sig");
        EXPECT_TRUE(engine->verifyHash(hash, swapped(theirSignature), theirPoint, crypto::Algorithm(), curve));
        // A wrong hash of the right length gives false. One of another length would throw
        // InvalidSize and never reach the comparison. This call also leads to the "Hash signature
        // invalid" message looked for after the loop.
        EXPECT_FALSE(engine->verifyHash(Bytes(size.coordinate, 1), swapped(theirSignature), theirPoint,
                                        crypto::Algorithm(), curve));
        // The checks below need a named algorithm, so the 512-bit round ends here.
        if (size.algorithm.empty())
            continue;
        const crypto::Algorithm algorithm(size.algorithm);
        EXPECT_TRUE(engine->verifySign(data, signature, point, algorithm, curve, "Data"));
        // No swap here: verifySign reads openssl's signature in the order dgst wrote it.
        EXPECT_TRUE(engine->verifySign(data, theirSignature, theirPoint, algorithm, curve, "Openssl data"));
        EXPECT_TRUE(engine->verifyTextSign(std::string(data.begin(), data.end()), theirSignature, theirPoint,
                                           algorithm, curve, "Openssl text"));
        // The last argument labels the log entry: "Other data" becomes "Other data signature
        // invalid", which is searched for below.
        EXPECT_FALSE(engine->verifySign(bytesOf("other data"), theirSignature, theirPoint, algorithm, curve,
                                        "Other data"));
    }
    const std::vector<std::string> errors = log.messages(el::Level::Error);
    EXPECT_NE(std::find(errors.begin(), errors.end(), "Other data signature invalid"), errors.end());
    EXPECT_NE(std::find(errors.begin(), errors.end(), "Hash signature invalid"), errors.end());
    // A signature that does not verify is an ordinary answer and must not run the failure action.
    EXPECT_TRUE(failures.empty());
}

// Starts from one valid set of inputs and spoils it differently in each case. Wrong lengths must
// be caught as InvalidSize; bytes of the right length but with wrong content must come back as an
// engine status that does not block the instance.
TEST_F(CryptoOperations, ClientBytesOfTheWrongShapeAreRefusedAndTheEngineStaysUsable)
{
    const Key key256 = signingKey(size256);
    const Key key512 = signingKey(size512);
    const Key magma = engine->composeSecretKey(KEY_TYPE_GOSTR3412_2015, "", false);
    const Bytes data = bytesOf("data");
    const Bytes point = engine->publicKey(key256, true);
    const Bytes signature = engine->composeSign(data, key256);
    const crypto::Algorithm algorithm(size256.algorithm);
    const crypto::Curve curve(size256.curve);
    const crypto::Curve curve512(size512.curve);
    const Bytes point512 = engine->publicKey(key512, true);
    Bytes hash(32, 0x5a);
    Bytes offCurve = point;
    // One flipped bit moves the point off the curve and keeps its length, so the size check passes
    // and the engine itself has to refuse it.
    offCurve[5] ^= 0x01;
    // Shortens for a negative change and pads with 0x11 for a positive one. cut(signature, 64)
    // turns 64 bytes into 128, the right length for the 512-bit curve. The sum is done in long so
    // that a negative change works; it must not take the size below zero.
    const auto cut = [](const Bytes& bytes, long change) {
        Bytes result = bytes;
        result.resize(static_cast<size_t>(static_cast<long>(bytes.size()) + change), 0x11);
        return result;
    };
    const auto transportTo = [&](const Key& recipient, const std::string& oid) {
        return engine->composeKeyTransport(magma, engine->publicKey(recipient, false), oid);
    };
    // A valid transport to key256. Cases below hand it to the wrong key or work on altered copies,
    // so their refusal comes from that one change.
    const Bytes transport = transportTo(key256, size256.curveOid);

    // The exception type each case must end in: InvalidSize, ZeroSize, NotSupported, or the
    // engine's exceptions::crypto::Base, in this order.
    enum Kind { WrongSize, Empty, Unsupported, EngineError };
    struct Case {
        std::string what;
        Kind kind;
        std::function<void()> call;
    };
    // The lambdas hold references to the locals above and run in the loop below, so those locals
    // must stay alive and unchanged. In the case "256-bit algorithm on the 512-bit curve",
    // signature and key are both 128 bytes, so the lengths fit and the mismatch is left for the
    // engine to find.
    const std::vector<Case> cases = {
        {"short public key", WrongSize, [&] { engine->verifySign(data, signature, cut(point, -1), algorithm, curve, "x"); }},
        {"long public key", WrongSize, [&] { engine->verifySign(data, signature, cut(point, 1), algorithm, curve, "x"); }},
        {"short signature", WrongSize, [&] { engine->verifySign(data, cut(signature, -1), point, algorithm, curve, "x"); }},
        {"long signature", WrongSize, [&] { engine->verifySign(data, cut(signature, 64), point, algorithm, curve, "x"); }},
        {"256-bit key on the 512-bit curve", WrongSize,
         [&] { engine->verifySign(data, signature, point, algorithm, curve512, "x"); }},
        {"256-bit algorithm on the 512-bit curve", EngineError,
         [&] { engine->verifySign(data, cut(signature, 64), point512, algorithm, curve512, "x"); }},
        {"point off the curve", EngineError, [&] { engine->verifySign(data, signature, offCurve, algorithm, curve, "x"); }},
        {"coordinates beyond the field", EngineError,
         [&] { engine->verifySign(data, signature, Bytes(64, 0xff), algorithm, curve, "x"); }},
        {"empty signature", Empty, [&] { engine->verifySign(data, {}, point, algorithm, curve, "x"); }},
        {"short hash", WrongSize, [&] { engine->verifyHash(cut(hash, -1), signature, point, algorithm, curve); }},
        {"long hash", WrongSize, [&] { engine->verifyHash(cut(hash, 32), signature, point, algorithm, curve); }},
        {"short hash signature", WrongSize, [&] { engine->verifyHash(hash, cut(signature, -2), point, algorithm, curve); }},
        {"short hash public key", WrongSize, [&] { engine->verifyHash(hash, signature, cut(point, -32), algorithm, curve); }},
        {"hash point off the curve", EngineError, [&] { engine->verifyHash(hash, signature, offCurve, algorithm, curve); }},
        {"short digest to sign", WrongSize, [&] { engine->composeHashSign(cut(hash, -1), key256); }},
        {"long digest to sign", WrongSize, [&] { engine->composeHashSign(cut(hash, 1), key256); }},
        {"256-bit digest for a 512-bit key", WrongSize, [&] { engine->composeHashSign(hash, key512); }},
        {"digest signed by a cipher key", EngineError, [&] { engine->composeHashSign(hash, magma); }},
        {"data signed by a cipher key", EngineError, [&] { engine->composeSign(data, magma); }},
        {"cipher with a signature key", EngineError, [&] { engine->composeCipher(data, key256); }},
        {"short recipient key", WrongSize, [&] { engine->composeKeyTransport(magma, cut(point, -1), size256.curveOid); }},
        {"256-bit recipient on the 512-bit curve", WrongSize,
         [&] { engine->composeKeyTransport(magma, engine->publicKey(key256, false), size512.curveOid); }},
        {"recipient off the curve", EngineError,
         [&] { engine->composeKeyTransport(magma, crypto::Engine::reverseCoordinates(offCurve), size256.curveOid); }},
        {"unknown transport curve", Unsupported,
         [&] { engine->composeKeyTransport(magma, engine->publicKey(key256, false), "1.2.3.4"); }},
        {"transport of a signature key", EngineError,
         [&] { engine->composeKeyTransport(key256, engine->publicKey(key256, false), size256.curveOid); }},
        {"transport for another key", EngineError, [&] { engine->decomposeKeyTransport(transport, key512); }},
        {"transport cut", EngineError, [&] { engine->decomposeKeyTransport(cut(transport, -1), key256); }},
        {"transport damaged", EngineError,
         [&] {
             // Works on a copy, because later cases use the shared transport. Flipping one bit in
             // the middle leaves the length as it was.
             Bytes damaged = transport;
             damaged[damaged.size() / 2] ^= 0x40;
             engine->decomposeKeyTransport(damaged, key256);
         }},
        {"transport garbage", EngineError, [&] { engine->decomposeKeyTransport(Bytes(200, 0x30), key256); }},
        {"transport to a cipher key", EngineError, [&] { engine->decomposeKeyTransport(transport, magma); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // The handler that catches the exception tells which kind was thrown, and it is compared
        // with the expected one. An exception of another type escapes the loop, so the remaining
        // cases do not run.
        try {
            test.call();
            ADD_FAILURE() << "no exception";
        } catch (const crypto::InvalidSize& error) {
            EXPECT_EQ(test.kind, WrongSize) << error.what();
            EXPECT_EQ(error.code(), 1185u);
        } catch (const exceptions::ZeroSize& error) {
            EXPECT_EQ(test.kind, Empty) << error.what();
        } catch (const exceptions::NotSupported& error) {
            EXPECT_EQ(test.kind, Unsupported) << error.what();
        } catch (const exceptions::crypto::Base& error) {
            EXPECT_EQ(test.kind, EngineError) << error.what();
            // Ties the refusals to the status check: a status that blocks the instance would run
            // the failure action, and client bytes must not be able to cause that.
            EXPECT_FALSE(crypto::blocksInstance(error.engineCode())) << error.what();
        }
    }
    // An all-zero signature is out of range: it does not verify.
    EXPECT_FALSE(engine->verifySign(data, Bytes(64, 0), point, algorithm, curve, "Zero"));
    // 64 bytes is the right length, so the answer is false and not an exception.
    EXPECT_FALSE(engine->verifyHash(hash, Bytes(64, 0), point, algorithm, curve));
    // Run after the whole table, so it covers what any of the refused calls may have left behind
    // in the engine.
    stillServes();
}

TEST_F(CryptoOperations, CiphersComeBackThroughTheSameKeyAndThroughAKeyTransport)
{
    const Key magma = engine->composeSecretKey(KEY_TYPE_GOSTR3412_2015, "", false);
    // The lengths sit just below, on and above 8 and 1024, with a single byte and a longer text
    // besides, so that a slip at the end of a block or chunk shows up.
    for (size_t length : {1u, 7u, 8u, 9u, 1023u, 1024u, 1025u, 5000u}) {
        SCOPED_TRACE(length);
        Bytes text(length);
        for (size_t i = 0; i < length; ++i)
            text[i] = static_cast<uint8_t>(i * 7 + 3);
        const Bytes cipher = engine->composeCipher(text, magma);
        // The cipher is the text's length plus one trailing zero byte, so 8 bytes of text give 9.
        // decomposeCipher takes that last byte off again.
        ASSERT_EQ(cipher.size(), length + 1);
        EXPECT_EQ(cipher.back(), 0);
        // Under a fresh random key one byte encrypts to itself once in 256
        // runs; seven or more bytes by chance practically never.
        if (length > 1) {
            // Compares without the trailing byte; with it the sizes would differ and the check
            // would pass even for unencrypted text.
            EXPECT_NE(Bytes(cipher.begin(), cipher.end() - 1), text);
        }
        EXPECT_EQ(engine->decomposeCipher(cipher, magma), std::string(text.begin(), text.end()));
        // No integrity in this mode: any bytes decrypt to one byte fewer.
        EXPECT_EQ(engine->decomposeCipher(text, magma).size(), length - 1);
    }
    // The same text under the same key gives the same cipher (fixed IV).
    EXPECT_EQ(engine->composeTextCipher("text", magma), engine->composeCipher(bytesOf("text"), magma));
    // The single byte counts as the trailing one, leaving no text: the result is empty and not an
    // error. Input of no bytes at all is refused below.
    EXPECT_EQ(engine->decomposeCipher(Bytes{0x42}, magma), "");
    // Written out as a try block because EXPECT_THROW checks the type alone, and the message
    // matters here too.
    try {
        engine->composeTextCipher("", magma);
        ADD_FAILURE() << "no exception";
    } catch (const exceptions::ZeroSize& error) {
        EXPECT_STREQ(error.what(), "Invalid size 0 of input for function for composing cipher");
    }
    EXPECT_THROW(engine->decomposeCipher({}, magma), exceptions::ZeroSize);

    // The first pair spells out its type, and the braced pairs after it take the same one. Both
    // 256-bit key types and the 512-bit type serve as recipient.
    for (const auto& [type, oid] : {std::pair<KeyTypes, std::string>{KEY_TYPE_GOSTR3410_2012_256_EXCHANGE,
                                                                     "1.2.643.2.2.36.0"},
                                    {KEY_TYPE_GOSTR3410_2012_256_SIGN, "1.2.643.7.1.2.1.1.1"},
                                    {KEY_TYPE_GOSTR3410_2012_512, "1.2.643.7.1.2.1.2.1"}}) {
        SCOPED_TRACE(oid);
        const Key recipient = engine->composeSecretKey(type, oid, false);
        const Bytes cipher = engine->composeTextCipher("the content key's text", magma);
        const Bytes transport = engine->composeKeyTransport(magma, engine->publicKey(recipient, false), oid);
        const Key unwrapped = engine->decomposeKeyTransport(transport, recipient);
        // The keys are not compared directly: that text encrypted under the original key reads
        // back under the unwrapped one shows that they are the same.
        EXPECT_EQ(engine->decomposeCipher(cipher, unwrapped), "the content key's text");
    }
    EXPECT_TRUE(failures.empty());
}

// Certificates name the engine's curves by older OIDs too (CryptoPro B, C
// and XchB are tc26 256 C and D). A transport to such a certificate names
// the OID it was asked for, as peers write and take it; one that names an
// older OID opens with a key on that curve, as does the same transport
// naming the engine's OID; the older name of another curve stays the
// engine's refusal. The engine's own OIDs keep the engine's bytes.
TEST_F(CryptoOperations, KeyTransportsNameTheCurveAsAsked)
{
    const Key magma = engine->composeSecretKey(KEY_TYPE_GOSTR3412_2015, "", false);
    const Bytes cipher = engine->composeTextCipher("the content key's text", magma);
    // Reads the curve's OID out of the transport's second child; at(1) throws if the structure has
    // fewer than two.
    const auto curveOf = [](const Bytes& transport) {
        dertest::Node node = dertest::read(transport);
        return dertest::oidText(dertest::keyCurve(node.children.at(1)).value);
    };
    // Rewrites the OID in the parsed tree instead of patching bytes, because OIDs differ in
    // length: 1.2.643.2.2.35.2 takes 7 content bytes and 1.2.643.7.1.2.1.1.3 takes 9, so the
    // lengths around it change as well.
    const auto naming = [](const Bytes& transport, const std::string& oid) {
        dertest::Node node = dertest::read(transport);
        dertest::keyCurve(node.children.at(1)).value = dertest::oidContent(oid);
        return dertest::write(node);
    };
    // In the first three rows the asked name is an older one; in the last three it is the engine's
    // own. Rows two and three are two older names of one curve.
    const struct Row {
        std::string oid;        // as the certificate names the curve
        std::string engineOid;  // the engine's name of it
        std::string otherOid;   // an older name of another curve
    } rows[] = {
        {"1.2.643.2.2.35.2", "1.2.643.7.1.2.1.1.3", "1.2.643.2.2.35.3"},
        {"1.2.643.2.2.35.3", "1.2.643.7.1.2.1.1.4", "1.2.643.2.2.35.2"},
        {"1.2.643.2.2.36.1", "1.2.643.7.1.2.1.1.4", "1.2.643.2.2.35.2"},
        {"1.2.643.7.1.2.1.1.3", "1.2.643.7.1.2.1.1.3", "1.2.643.2.2.35.3"},
        {"1.2.643.2.2.35.1", "1.2.643.2.2.35.1", "1.2.643.2.2.35.2"},
        {"1.2.643.2.2.36.0", "1.2.643.2.2.36.0", "1.2.643.2.2.36.1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.oid);
        // The recipient's key is made under the engine's name, while the transport is asked for
        // under the certificate's, so the two names must be matched on the way in and out.
        const Key recipient = engine->composeSecretKey(KEY_TYPE_GOSTR3410_2012_256_EXCHANGE, row.engineOid, false);
        const Bytes point = engine->publicKey(recipient, false);
        const Bytes transport = engine->composeKeyTransport(magma, point, row.oid);
        EXPECT_EQ(curveOf(transport), row.oid);
        EXPECT_EQ(engine->decomposeCipher(cipher, engine->decomposeKeyTransport(transport, recipient)),
                  "the content key's text");
        // Only the name changes, the wrapped key stays as it was. Where both names are equal this
        // is the same transport again.
        const Bytes engineNamed = naming(transport, row.engineOid);
        EXPECT_EQ(engine->decomposeCipher(cipher, engine->decomposeKeyTransport(engineNamed, recipient)),
                  "the content key's text");
        if (row.oid == row.engineOid) {
            // The engine's bytes: its DER re-read and written back unchanged.
            EXPECT_EQ(dertest::write(dertest::read(transport)), transport);
        }
        try {
            // Everything but the curve's name is still right for this recipient, so the refusal
            // can only come from the name.
            engine->decomposeKeyTransport(naming(transport, row.otherOid), recipient);
            ADD_FAILURE() << "opened a transport naming " << row.otherOid;
        } catch (const exceptions::crypto::Base& error) {
            EXPECT_EQ(error.engineCode(), static_cast<uint32_t>(GK_ERROR_BAD_ARGS));
        }
    }
    // The curve is known from the OID alone: a key of another curve is refused.
    const Key other = engine->composeSecretKey(KEY_TYPE_GOSTR3410_2012_256_EXCHANGE, "1.2.643.7.1.2.1.1.4", false);
    // 1.2.643.2.2.35.2 is the curve ending in 1.1.3, while this key lies on the one ending in
    // 1.1.4. Both are 256-bit, so the length fits and the engine has to notice the mismatch.
    EXPECT_THROW(engine->composeKeyTransport(magma, engine->publicKey(other, false), "1.2.643.2.2.35.2"),
                 exceptions::crypto::Base);
    EXPECT_TRUE(failures.empty());
}

// Pins the order of the emptiness checks as well as their texts: verification looks at the public
// key first, then the data or hash, then the signature, and names the first one missing.
TEST_F(CryptoOperations, EmptyInputsNameWhatIsMissing)
{
    const Key key = signingKey(size256);
    const crypto::Algorithm algorithm;
    const crypto::Curve curve;
    // One byte is not empty but is no valid key, hash or signature either. The cases using it show
    // that emptiness is reported before lengths are judged.
    const Bytes some{1};
    struct Case {
        std::function<void()> call;
        std::string text;
    };
    // The key is a signature key even for the cipher and transport calls. With real input the
    // engine would refuse it there, so ZeroSize shows that the empty input is noticed first.
    const std::vector<Case> cases = {
        {[&] { engine->composeSign({}, key); }, "input for function for composing sign"},
        {[&] { engine->composeHashSign({}, key); }, "input for function for composing sign"},
        {[&] { engine->verifySign({}, {}, {}, algorithm, curve, "x"); }, "public key for function for sign verification"},
        {[&] { engine->verifySign({}, {}, some, algorithm, curve, "x"); }, "input for function for sign verification"},
        {[&] { engine->verifySign(some, {}, some, algorithm, curve, "x"); },
         "signature for function for sign verification"},
        {[&] { engine->verifyTextSign("", some, some, algorithm, curve, "x"); },
         "input for function for sign verification"},
        {[&] { engine->verifyHash({}, {}, {}, algorithm, curve); }, "public key for function for sign verification"},
        {[&] { engine->verifyHash({}, {}, some, algorithm, curve); }, "hash for function for sign verification"},
        {[&] { engine->verifyHash(some, {}, some, algorithm, curve); }, "signature for function for sign verification"},
        {[&] { crypto::Engine::reverseCoordinates({}); }, "public key"},
        {[&] { engine->composeCipher({}, key); }, "input for function for cipher composition"},
        {[&] { engine->composeKeyTransport(key, {}, ""); },
         "recepient public key for function for key transport composition"},
        {[&] { engine->composeKeyTransport(key, some, ""); }, "curve oid for function for key transport composition"},
        {[&] { engine->decomposeKeyTransport({}, key); }, "key transport for function for key transport decomposition"},
        {[&] { engine->randomBytes(0); }, "random bytes sample"},
    };
    for (const Case& test : cases) {
        try {
            test.call();
            ADD_FAILURE() << "no exception: " << test.text;
        } catch (const exceptions::ZeroSize& error) {
            // Compares the whole message, so randomBytes(0) must say exactly "Invalid size 0 of
            // random bytes sample".
            EXPECT_EQ(error.what(), "Invalid size 0 of " + test.text);
        }
    }
    // Each half is reversed on its own: {0, 1} becomes {1, 0} and {2, 3} becomes {3, 2}. With an
    // odd length the halves are rounded down, so the fifth byte stays where it is.
    EXPECT_EQ(crypto::Engine::reverseCoordinates(Bytes{0, 1, 2, 3, 4}), (Bytes{1, 0, 3, 2, 4}));
    const Bytes random = engine->randomBytes(40);
    EXPECT_EQ(random.size(), 40u);
    // Two draws of 40 bytes match by chance once in 2^320, so equal results mean the generator
    // repeats itself.
    EXPECT_NE(random, engine->randomBytes(40));
    EXPECT_EQ(engine->composeHashSign(Bytes(32, 7), key).size(), 64u);
    stillServes();
}

}  // namespace
