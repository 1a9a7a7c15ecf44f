// USI: the text identifier of every stored object; only ASCII letters, digits,
// "_", "|" and "=", so it is always a safe file-name stem.
#ifndef TALVEX_HOARDIX_USI_H
#define TALVEX_HOARDIX_USI_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hoardix {

class Usi : public std::string {
public:
    Usi() = default;
    // Throws std::runtime_error "Invalid usi \"<text>\"" (+ " " + context) for
    // any other character. The empty text is valid; there is no length limit.
    Usi(const std::string& text, const std::optional<std::string>& context = std::nullopt);
    Usi(const char* text) : Usi(std::string(text)) {}
    // Base32 (RFC 4648) of the bytes without "=" padding.
    explicit Usi(const std::vector<uint8_t>& bytes);
    // `length` capital letters from the process-wide random generator.
    explicit Usi(size_t length);

    // Whether every character of the text is allowed.
    static bool valid(const std::string& text);
};

}  // namespace hoardix

template <>
struct std::hash<hoardix::Usi> {
    size_t operator()(const hoardix::Usi& usi) const noexcept { return std::hash<std::string>()(usi); }
};

#endif
