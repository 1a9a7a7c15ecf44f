/*
 * Keeps an authentication token as bytes with a printable tail and a creation time, and judges its
 * age. The byte and header constructors both delegate to the text constructor, so decoding and
 * time stamping happen in one place. Times are counted in 100-nanosecond ticks, taken from the
 * system clock unless setClock has installed another source.
 */
#include "Users/Token.h"

#include <botan/base32.h>

#include <chrono>
#include <stdexcept>

#include <httpserver.hpp>

#include "exceptions/Exceptions.h"
#include "hoardix/Codec.h"
#include "hoardix/Usi.h"

namespace crypto::authentication {

namespace {

const size_t tailLength = 10;

std::function<int64_t()>& clock()
{
    static std::function<int64_t()> current;
    return current;
}

int64_t systemTicks()
{
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

int64_t now()
{
    return clock() ? clock()() : systemTicks();
}

void setClock(std::function<int64_t()> replacement)
{
    // An empty function brings the system clock back, since now() tests for one.
    clock() = std::move(replacement);
}

std::vector<uint8_t> base32DecodeUnpadded(const std::string& text)
{
    // Botan's decoder wants whole 8-character groups.
    std::string padded = text;
    // 26 characters get 6 signs to reach 32; the outer remainder makes a text of 32 get none
    // instead of 8.
    padded.append((8 - padded.size() % 8) % 8, '=');
    Botan::secure_vector<uint8_t> decoded = Botan::base32_decode(padded, false);
    std::vector<uint8_t> bytes(decoded.begin(), decoded.end());
    // The decoder also takes impossible lengths and stray low bits: only the
    // one text that the bytes give is accepted.
    if (hoardix::codec::base32EncodeUnpadded(bytes) != text)
        throw std::invalid_argument("base32_decode: not the unpadded text of any bytes");
    return bytes;
}

double Token::longevity = 3600.0;

Token::Token(const std::vector<uint8_t>& bytes) : Token(std::string(hoardix::Usi(bytes))) {}

// The age starts at construction, so building a token again from the same text gives it a fresh
// lifetime.
Token::Token(const std::string& text)
    : bytes(base32DecodeUnpadded(text)),
      tail(text.size() <= tailLength ? text : text.substr(text.size() - tailLength)),
      created(now())
{
}

namespace {

std::string headerToken(const httpserver::http_request& request)
{
    const std::string text = request.get_header("authToken");
    if (text.size() < tailLength)
        throw std::runtime_error("Invalid token: length less than 10 (" + std::to_string(text.size()) + ")");
    if (!hoardix::Usi::valid(text))
        // Named by its tail only: the text may be a real token with a stray character.
        throw std::runtime_error("Invalid usi \"" + exceptions::authentication::shortToken(text) +
                                 "\" from header `authToken`");
    return text;
}

}  // namespace

Token::Token(const httpserver::http_request& request) : Token(headerToken(request)) {}

std::string Token::text() const
{
    return hoardix::Usi(bytes);
}

bool Token::isAlive() const
{
    const int64_t current = now();
    // Longevity is in seconds: 3600 gives 36,000,000,000 ticks, and a token of exactly that age is
    // already expired. A clock set back before the creation time also ends it.
    return current >= created && static_cast<double>(current - created) < longevity * 10000000.0;
}

}  // namespace crypto::authentication
