// Helpers of the digest and key-derivation tests: one-call digests over the
// engine exports with a chosen split of the data, S-boxes from the vector file.
#ifndef TALVEX_DIGEST_TEST_SUPPORT_H
#define TALVEX_DIGEST_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "Hex.h"
#include "Vectors.h"

namespace enginetest {

using testsupport::Bytes;

// data() of a vector, never null (Update refuses a null pointer even for no bytes).
inline const uint8_t* bytesOf(const Bytes& b)
{
    static const uint8_t none = 0;
    return b.empty() ? &none : b.data();
}

// Feeds data to a fresh context c in pieces of the listed sizes (the rest in
// one last piece), finishes into outSize bytes and frees c. Empty result on
// any failure.
inline Bytes digestPieces(_gostR3411Context* c, uint32_t (*update)(_gostR3411Context*, const uint8_t*, uint64_t),
                          uint32_t (*doFinal)(_gostR3411Context*, uint8_t*), size_t outSize, const Bytes& data,
                          const std::vector<size_t>& pieces)
{
    if (c == nullptr) {
        return {};
    }
    size_t at = 0;
    bool ok = true;
    for (size_t p : pieces) {
        size_t n = std::min(p, data.size() - at);
        ok = ok && update(c, bytesOf(data) + at, n) == GK_SUCCESS;
        at += n;
    }
    ok = ok && update(c, bytesOf(data) + at, data.size() - at) == GK_SUCCESS;
    Bytes out(outSize);
    ok = ok && doFinal(c, out.data()) == GK_SUCCESS;
    FreeGostR3411Context(c);
    return ok ? out : Bytes{};
}

// Digest of data given in pieces of the listed sizes (the rest in one last
// piece). size: 1 = 256-bit, 0 = 512-bit. Empty result on any failure.
inline Bytes digest2012(_cryptoLibraryInstance* instance, uint8_t size, const Bytes& data,
                        const std::vector<size_t>& pieces = {})
{
    uint32_t error = 0;
    return digestPieces(DigestGostR3411_2012Init(instance, size, &error), DigestGostR3411_2012Update,
                        DigestGostR3411_2012DoFinal, size == 1 ? 32 : 64, data, pieces);
}

inline Bytes digest94(_cryptoLibraryInstance* instance, const uint8_t* sbox, const Bytes& data,
                      const std::vector<size_t>& pieces = {}, const uint8_t* startVector = nullptr)
{
    uint32_t error = 0;
    return digestPieces(DigestGostR3411_94Init(instance, sbox, startVector, &error), DigestGostR3411_94Update,
                        DigestGostR3411_94DoFinal, 32, data, pieces);
}

// A raw 128-byte S-box (row r substitutes bits 4r..4r+3) from gost94.txt.
inline Bytes sboxFromVectors(const std::string& name)
{
    auto block = testsupport::findVector(testsupport::readVectors("gost94.txt"), name);
    Bytes raw;
    for (int r = 1; r <= 8; ++r) {
        const std::string& row = block.at("k" + std::to_string(r));
        for (char c : row) {
            raw.push_back(static_cast<uint8_t>(std::stoi(std::string(1, c), nullptr, 16)));
        }
    }
    return raw;
}

inline Bytes hmac2012(_cryptoLibraryInstance* instance, uint8_t size, const Bytes& key, const Bytes& data)
{
    uint32_t error = 0;
    _gostR3411HmacContext* c = HMACGostR3411_2012Init(instance, key.data(), key.size(), size, &error);
    if (c == nullptr) {
        return {};
    }
    Bytes out(size == 1 ? 32 : 64);
    bool ok = HMACGostR3411_2012Update(c, bytesOf(data), data.size()) == GK_SUCCESS &&
              HMACGostR3411_2012DoFinal(c, out.data()) == GK_SUCCESS;
    FreeGostR3411HmacContext(c);
    return ok ? out : Bytes{};
}

// True when some captured log line ends with text.
inline bool logged(const std::string& text)
{
    for (const auto& line : logLines()) {
        if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace enginetest

#endif
