/*
 * Drives the openssl command line to make keys, digest, sign and verify, and answers the XML
 * code's crypto calls with the results. Data reaches openssl through files in temporary folders;
 * digests and signatures come back as raw standard output. A secret key handle points to a string
 * with the PEM file's path, a content key handle to a byte vector, and the methods cast without a
 * check, so the two kinds must not be mixed. Several methods also record their arguments in public
 * fields for tests to read.
 */
#include "TestCrypto.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <stdexcept>

#include "hoardix/Codec.h"

namespace xmltest {

namespace {

const std::string gost = "openssl dgst -engine gost -md_gost12_256 ";

// Only the one-byte length form is written, so 127 bytes is the limit. A 128-byte key handed to
// publicKeyPem would therefore throw.
Bytes der(uint8_t tag, const Bytes& value)
{
    if (value.size() > 127)
        throw std::logic_error("short DER lengths only");
    Bytes out{tag, static_cast<uint8_t>(value.size())};
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

Bytes oid(const std::string& dotted)
{
    std::vector<uint64_t> arcs;
    std::istringstream in(dotted);
    for (std::string arc; std::getline(in, arc, '.');)
        arcs.push_back(std::stoull(arc));
    // The first two arcs share one byte: 1.2 becomes 1 * 40 + 2 = 42.
    Bytes body{static_cast<uint8_t>(arcs[0] * 40 + arcs[1])};
    // Base 128, most significant group first, with the high bit on each byte but the last: 643
    // becomes 85 03 in hex. The do loop gives an arc of 0 its one byte.
    for (size_t i = 2; i < arcs.size(); ++i) {
        Bytes chunk;
        uint64_t v = arcs[i];
        do {
            chunk.insert(chunk.begin(), static_cast<uint8_t>((v & 0x7F) | (chunk.empty() ? 0 : 0x80)));
            v >>= 7;
        } while (v);
        body.insert(body.end(), chunk.begin(), chunk.end());
    }
    return der(0x06, body);
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::string pem(const Bytes& bytes, const std::string& label)
{
    const std::string b64 = hoardix::codec::base64Encode(bytes);
    std::string out = "-----BEGIN " + label + "-----\n";
    for (size_t i = 0; i < b64.size(); i += 64)
        out += b64.substr(i, 64) + "\n";
    return out + "-----END " + label + "-----\n";
}

}  // namespace

TestKey::TestKey(const std::string& paramset, const std::string& algorithm)
{
    keyPem = (folder / "key.pem").string();
    runOk("openssl req -engine gost -x509 -newkey " + algorithm + " -pkeyopt paramset:" + paramset +
          " -nodes -keyout " + quote(keyPem) + " -out " + quote((folder / "cert.pem").string()) +
          " -subj '/CN=XML test' -days 3650 2>/dev/null");
    runOk("openssl x509 -in " + quote((folder / "cert.pem").string()) + " -outform DER -out " +
          quote((folder / "cert.der").string()));
    const std::string d = readFile(folder / "cert.der");
    certificateDer.assign(d.begin(), d.end());
    certificatePem = readFile(folder / "cert.pem");
}

Bytes certificateKey(const TestKey& key)
{
    const std::string der = runOk("openssl x509 -engine gost -in " + quote((key.folder / "cert.pem").string()) +
                                  " -pubkey -noout 2>/dev/null | openssl pkey -engine gost -pubin -outform DER 2>/dev/null");
    // The key ends the SubjectPublicKeyInfo, so its last 64 bytes are the two 32-byte coordinates;
    // this holds for a 256-bit key only.
    return Bytes(der.end() - 64, der.end());
}

std::string publicKeyPem(const Bytes& publicKey, const std::string& curveOid)
{
    const Bytes algorithm =
        der(0x30, cat({oid("1.2.643.7.1.1.1.1"), der(0x30, cat({oid(curveOid), oid("1.2.643.7.1.1.2.2")}))}));
    // The 0 byte that opens the BIT STRING says no bits are unused; the key follows inside an
    // OCTET STRING, 67 bytes in all for a 64-byte key.
    const Bytes key = cat({Bytes{0x00}, der(0x04, publicKey)});
    return pem(der(0x30, cat({algorithm, der(0x03, key)})), "PUBLIC KEY");
}

Bytes opensslDigest(const std::string& data)
{
    TemporaryFolder f;
    writeFile(f / "d", data);
    const std::string out = runOk(gost + "-binary " + quote((f / "d").string()) + " 2>/dev/null");
    return Bytes(out.begin(), out.end());
}

bool opensslVerify(const std::string& data, const Bytes& signature, const std::string& publicPem)
{
    TemporaryFolder f;
    writeFile(f / "d", data);
    writeFile(f / "s", std::string(signature.begin(), signature.end()));
    writeFile(f / "p.pem", publicPem);
    int status = 0;
    // run rather than runOk, because a refused signature is an answer here; a nonzero status for
    // another reason, such as an unreadable key, gives false as well.
    run(gost + "-verify " + quote((f / "p.pem").string()) + " -signature " + quote((f / "s").string()) + " " +
            quote((f / "d").string()) + " >/dev/null 2>&1",
        status);
    return status == 0;
}

// Whatever usi and pin are asked for, the handle holds the path of the one test key; keysAsked
// keeps the request for the test to compare.
TestCrypto::Key TestCrypto::getSecretKey(const hoardix::Usi& usi, const std::optional<std::string>& pin)
{
    keysAsked.emplace_back(usi, pin);
    return std::make_shared<std::string>(key_.keyPem);
}

Bytes TestCrypto::composeSign(const Bytes& data, const Key& key)
{
    const std::string text(data.begin(), data.end());
    signedTexts.push_back(text);
    TemporaryFolder f;
    writeFile(f / "d", text);
    // openssl hashes the data itself, so the whole text goes in, not its digest.
    const std::string out = runOk(gost + "-sign " + quote(*std::static_pointer_cast<std::string>(key)) +
                                  " -binary " + quote((f / "d").string()) + " 2>/dev/null");
    return Bytes(out.begin(), out.end());
}

bool TestCrypto::verifyTextSign(const std::string& text, const Bytes& signature, const Bytes& publicKey,
                                const crypto::Algorithm& algorithm, const std::string& curve,
                                const std::string& name)
{
    EXPECT_EQ(name, "XML");
    EXPECT_EQ(algorithm.name(), "gostr34102012-gostr34112012-256");
    verifiedTexts.push_back(text);
    lastPublicKey = publicKey;
    lastCurveOid = crypto::Curve(curve).oid();
    return opensslVerify(text, signature, publicKeyPem(publicKey, lastCurveOid));
}

TestCrypto::Key TestCrypto::composeContentKey()
{
    std::random_device random;
    auto key = std::make_shared<Bytes>(32);
    for (uint8_t& b : *key)
        b = static_cast<uint8_t>(random());
    return key;
}

Bytes TestCrypto::reverseCoordinates(const Bytes& publicKey)
{
    // Each half is reversed in its own place, so 01 02 03 04 becomes 02 01 04 03, and a second
    // call restores the input.
    Bytes out(publicKey);
    std::reverse(out.begin(), out.begin() + out.size() / 2);
    std::reverse(out.begin() + out.size() / 2, out.end());
    return out;
}

// Stand-in wrapping: the content key after the recipient's key bytes, so
// that the round trip can check both.
Bytes TestCrypto::composeKeyTransport(const Key& contentKey, const Bytes& publicKey, const std::string& curveOid)
{
    lastPublicKey = publicKey;
    lastCurveOid = curveOid;
    Bytes out(publicKey);
    const Bytes& k = *std::static_pointer_cast<Bytes>(contentKey);
    out.insert(out.end(), k.begin(), k.end());
    return out;
}

// XOR with the key repeated, so byte 32 of the text meets k[0] again under a 32-byte key. The 0
// added at the end makes the cipher one byte longer than the text, and decomposeCipher relies on
// that.
Bytes TestCrypto::composeTextCipher(const std::string& text, const Key& contentKey)
{
    const Bytes& k = *std::static_pointer_cast<Bytes>(contentKey);
    Bytes out;
    for (size_t i = 0; i < text.size(); ++i)
        out.push_back(static_cast<uint8_t>(text[i]) ^ k[i % k.size()]);
    out.push_back(0);
    return out;
}

TestCrypto::Key TestCrypto::decomposeKeyTransport(const Bytes& transport, const Key&)
{
    // 96 is the 64-byte public key followed by the 32-byte content key, as composeKeyTransport
    // lays them out; the secret key plays no part.
    if (transport.size() != 96)
        throw std::runtime_error("bad key transport");
    return std::make_shared<Bytes>(transport.begin() + 64, transport.end());
}

std::string TestCrypto::decomposeCipher(const Bytes& cipher, const Key& contentKey)
{
    const Bytes& k = *std::static_pointer_cast<Bytes>(contentKey);
    std::string out;
    // Stops before the last byte, which carries no text. Writing i + 1 on the left keeps an empty
    // cipher from wrapping size() - 1 around.
    for (size_t i = 0; i + 1 < cipher.size(); ++i)
        out += static_cast<char>(cipher[i] ^ k[i % k.size()]);
    return out;
}

}  // namespace xmltest
