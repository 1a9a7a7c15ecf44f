#include "hoardix/Usi.h"

#include <stdexcept>

#include "hoardix/Codec.h"
#include "hoardix/RandomGenerator.h"

namespace hoardix {

namespace {

bool allowed(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '|' ||
           c == '=';
}

}  // namespace

// A plain loop rather than a regular expression: it stays linear and cannot
// exhaust the stack on long invalid runs.
bool Usi::valid(const std::string& text)
{
    for (char c : text)
        if (!allowed(c))
            return false;
    return true;
}

Usi::Usi(const std::string& text, const std::optional<std::string>& context) : std::string(text)
{
    if (!valid(*this))
        throw std::runtime_error("Invalid usi \"" + text + "\"" + (context ? " " + *context : std::string()));
}

Usi::Usi(const std::vector<uint8_t>& bytes) : Usi(codec::base32EncodeUnpadded(bytes)) {}

Usi::Usi(size_t length)
{
    const std::shared_ptr<RandomGenerator> generator = RandomGenerator::instance();
    reserve(length);
    for (size_t i = 0; i < length; ++i)
        push_back(static_cast<char>('A' + generator->next() % 26));
}

}  // namespace hoardix
