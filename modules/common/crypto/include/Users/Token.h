// A session token: 40 random bytes, handed out as their unpadded base32 text,
// dated by the clock below and alive for `Token::longevity` seconds.
#ifndef TALVEX_USERS_TOKEN_H
#define TALVEX_USERS_TOKEN_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace httpserver {
class http_request;
}

namespace crypto::authentication {

// The time tokens are dated and judged by, in 100-nanosecond ticks since
// 1970-01-01 UTC: the system clock unless another was set.
int64_t now();
// Replaces the clock; an empty function brings the system clock back (tests).
void setClock(std::function<int64_t()> clock);

// Base32 (RFC 4648) text without its "=" padding to bytes. Anything else (a
// character outside the alphabet, padding, a length or last character that no
// bytes give) throws the decoder's error or std::invalid_argument.
std::vector<uint8_t> base32DecodeUnpadded(const std::string& text);

class Token {
public:
    // Lifetime of every token in seconds.
    static double longevity;

    Token() = default;
    explicit Token(const std::vector<uint8_t>& bytes);
    // Decodes the text; the tail is its last 10 characters, created is now.
    explicit Token(const std::string& text);
    // The token in the header "authToken": at least 10 characters, USI
    // characters only, base32; std::runtime_error or the decoder's error else.
    explicit Token(const httpserver::http_request& request);

    std::string text() const;
    // now >= created and now - created below the lifetime.
    bool isAlive() const;

    std::vector<uint8_t> bytes;
    std::string tail;
    int64_t created = 0;
};

}  // namespace crypto::authentication

#endif
