// Base64 and hex: the service's codec (request members, stored records), the
// engine's codec and the hex writer. Oracles: every text the service's
// decoder accepts the engine's decodes to the same bytes; bytes encode to
// text both decoders take back to the same bytes; hex is two upper-case
// digits a byte that read back to the bytes.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "Utils.h"
#include "gostkern.h"
#include "hoardix/Codec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The engine's decoding, or false when it refuses.
bool engineDecode(const std::string& text, bool allowWhitespace, Bytes& bytes)
{
    uint8_t* out = nullptr;
    uint32_t length = 0;
    const int status = Base64Decoder(text.data(), static_cast<uint32_t>(text.size()), &out, &length, allowWhitespace);
    if (status != 0)
        return false;
    bytes.assign(out, out + length);
    std::free(out);
    return true;
}

// The engine's encoding of at least one byte.
std::string engineEncode(const Bytes& bytes)
{
    uint8_t* out = nullptr;
    uint32_t length = 0;
    FUZZ_CHECK(Base64Encoder(bytes.data(), static_cast<uint32_t>(bytes.size()), &out, &length) == 0,
               "engine encoder refused " + std::to_string(bytes.size()) + " bytes");
    std::string text(reinterpret_cast<const char*>(out), length);
    std::free(out);
    return text;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Bytes raw(data, data + size);

    // The text as Base64.
    try {
        const Bytes decoded = hoardix::codec::base64Decode(text);
        if (!text.empty()) {
            Bytes engine;
            FUZZ_CHECK(engineDecode(text, false, engine), "engine refuses " + fuzz::quoted(text));
            FUZZ_CHECK(engine == decoded, "decoders differ on " + fuzz::quoted(text));
        }
        FUZZ_CHECK(hoardix::codec::base64Decode(hoardix::codec::base64Encode(decoded)) == decoded,
                   "decoded bytes of " + fuzz::quoted(text) + " do not round-trip");
    } catch (const std::invalid_argument&) {
    }
    Bytes engine;
    if (engineDecode(text, true, engine) && !engine.empty())
        FUZZ_CHECK(hoardix::codec::base64Decode(engineEncode(engine)) == engine,
                   "engine's decoding of " + fuzz::quoted(text) + " does not round-trip");

    // The bytes encoded.
    const std::string encoded = hoardix::codec::base64Encode(raw);
    FUZZ_CHECK(hoardix::codec::base64Decode(encoded) == raw, "bytes do not round-trip: " + fuzz::quoted(text));
    if (!raw.empty()) {
        FUZZ_CHECK(engineEncode(raw) == encoded, "encoders differ on " + fuzz::quoted(text));
        Bytes back;
        FUZZ_CHECK(engineDecode(encoded, false, back) && back == raw,
                   "engine does not take back " + fuzz::quoted(encoded));
    }

    const std::string hex = toHex(raw);
    FUZZ_CHECK(hex.size() == 2 * raw.size(), "hex of " + fuzz::quoted(text) + " is " + fuzz::quoted(hex));
    for (size_t i = 0; i < raw.size(); ++i) {
        const int high = hexValue(hex[2 * i]);
        const int low = hexValue(hex[2 * i + 1]);
        FUZZ_CHECK(high >= 0 && low >= 0 && (high << 4 | low) == raw[i],
                   "hex of " + fuzz::quoted(text) + " is " + fuzz::quoted(hex));
    }
    return 0;
}
