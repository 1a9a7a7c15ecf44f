// Key transport DER as the XML decryption and the engine's unwrap read it:
// unwrapped with a recipient's EC key of each size. Oracle: a transport the
// engine made for that key unwraps to the key it wrapped, so the unwrap
// is not refusing everything.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "EngineInstance.h"
#include "gostkern.h"

namespace {

struct Recipient {
    _secretKey* key = nullptr;
};

std::vector<Recipient> recipients;

void releaseRecipients()
{
    for (const Recipient& recipient : recipients)
        DeleteKey(fuzz::engine(), recipient.key);
    recipients.clear();
}

// The x || y public key of an EC key, big-endian, as the engine exports it.
std::vector<uint8_t> publicKey(_secretKey* key)
{
    uint64_t length = 0;
    uint32_t error = 0;
    uint8_t* bytes = CreatePublicKey(fuzz::engine(), key, &length, &error);
    FUZZ_CHECK(bytes != nullptr, "no public key: " + std::to_string(error));
    std::vector<uint8_t> out(bytes, bytes + length);
    std::free(bytes);
    return out;
}

}  // namespace

// The recipients are fixed keys (tests/data/pkcs8), so that a transport
// made for one of them (the corpus holds some) unwraps in every run.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const std::pair<KeyTypes, const char*> kinds[] = {
        {KEY_TYPE_GOSTR3410_2012_256_EXCHANGE, "pkcs8/named-256.der"},  // tc26-256-A
        {KEY_TYPE_GOSTR3410_2012_512, "pkcs8/named-512.der"},           // tc26-512-A
    };
    for (const auto& [type, file] : kinds) {
        const std::vector<uint8_t> der = fuzz::fixture(file);
        _asymmetricKey* parsed = ReadPKCS8Key(der.data(), der.size());
        FUZZ_CHECK(parsed != nullptr, std::string("can not read ") + file);
        uint32_t error = 0;
        Recipient recipient;
        recipient.key = CreateKeyFromPKCS8(fuzz::engine(), type, parsed, &error);
        FreeAsymmetricKey(parsed);
        FUZZ_CHECK(recipient.key != nullptr, std::string("no key of ") + file + ": " + std::to_string(error));
        _secretKey* content = CreateKey(fuzz::engine(), KEY_TYPE_GOSTR3412_2015, nullptr, &error);
        FUZZ_CHECK(content != nullptr, "no content key: " + std::to_string(error));
        const std::vector<uint8_t> peer = publicKey(recipient.key);
        uint64_t length = 0;
        uint8_t* transport = Create_GostR3410_2012_KeyTransport(fuzz::engine(), content, peer.data(),
                                                                GetKeyCurve(recipient.key), &length, &error);
        FUZZ_CHECK(transport != nullptr, std::string("no transport for ") + file + ": " + std::to_string(error));
        _secretKey* unwrapped =
            Decompose_GostR3410_2012_KeyTransport(fuzz::engine(), transport, length, recipient.key, &error);
        FUZZ_CHECK(unwrapped != nullptr, std::string("own transport refused by ") + file + ": " + std::to_string(error));
        DeleteKey(fuzz::engine(), unwrapped);
        DeleteKey(fuzz::engine(), content);
        std::free(transport);
        recipients.push_back(recipient);
    }
    std::atexit(releaseRecipients);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (const Recipient& recipient : recipients) {
        uint32_t error = 0;
        _secretKey* key = Decompose_GostR3410_2012_KeyTransport(fuzz::engine(), data, size, recipient.key, &error);
        if (key != nullptr) {
            FUZZ_CHECK(GetKeyType(key) == KEY_TYPE_GOSTR3412_2015, "unwrapped a key of another type");
            DeleteKey(fuzz::engine(), key);
        }
    }
    return 0;
}
