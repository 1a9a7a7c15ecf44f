/*
 * Reads settings from INI text and checks them one key at a time. Config::get splits the name,
 * asks the reader, then lets the validator choose between the value and the fallback; the
 * functions in `config` supply the keys, their validators and a stricter check for the port.
 */
#include "Config.h"

#include <stdexcept>

#include <INIReader.h>
#include <easylogging++.h>

#include <cstdlib>

namespace {

// Stands for "no value" inside get(). A setting with exactly this text is therefore also read as
// absent, even when there is a fallback.
const char* const notFound = "_DEFAULT_VALUE";

}  // namespace

Config::Config(const std::string& text) : reader_(std::make_unique<INIReader>(text.data(), text.size()))
{
    const int error = reader_->ParseError();
    if (error != 0)
        throw ParsingError("Error parsing ini file: line " + std::to_string(error));
}

// Defined here, where INIReader is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
Config::~Config() = default;

std::optional<std::string> Config::get(const std::string& name, const std::optional<std::string>& fallback,
                                       const Validator& validator) const
{
    // A name without a dot is looked up in the empty section; only the first dot splits, so
    // "a.b.c" is key "b.c" in "a".
    const size_t dot = name.find('.');
    const std::string section = dot == std::string::npos ? std::string() : name.substr(0, dot);
    const std::string key = dot == std::string::npos ? name : name.substr(dot + 1);

    std::string value = reader_->Get(section, key, "");
    if (value.empty())
        value = fallback ? *fallback : notFound;
    if (value == notFound) {
        LOG(DEBUG) << name << " not found, returning nothing";
        return std::nullopt;
    }
    if (validator(value)) {
        LOG(DEBUG) << name << " found (" << value << ")";
        return value;
    }
    if (fallback) {
        LOG(DEBUG) << name << " found (" << value << "), but invalid, returning default (" << *fallback << ")";
        return fallback;
    }
    LOG(DEBUG) << name << " found (" << value << "), but invalid, returning nothing";
    return std::nullopt;
}

namespace config {

Config::Validator wholeNumberUpTo(unsigned long highest)
{
    return [highest](const std::string& value) {
        // Subtracting one as unsigned tests both ends at once. For 12: "12" gives 11 and passes,
        // "13" gives 12 and fails, and "0" or text without digits wraps to the largest value and
        // fails.
        const long number = std::strtol(value.c_str(), nullptr, 10);
        // strtol clamps what overflows; such a number is out of range anyway.
        return static_cast<unsigned long>(number) - 1 < highest;
    };
}

bool anyValue(const std::string&)
{
    return true;
}

const Config::Key& integrityCheckInterval()
{
    // Built on first call, so it is ready even for code that runs during static initialization.
    static const Config::Key key{"common.integrity_check_interval", "12", wholeNumberUpTo(12)};
    return key;
}

const Config::Key& tokenLongevity()
{
    static const Config::Key key{"common.token_longevity", "24", wholeNumberUpTo(24)};
    return key;
}

const Config::Key& serverPort()
{
    static const Config::Key key{"common.server_port", "8080", anyValue};
    return key;
}

const Config::Key& keyUsageRequired()
{
    static const Config::Key key{"Verifications.key_usage_required", std::nullopt, anyValue};
    return key;
}

const Config::Key& extendedKeyUsageRequired()
{
    static const Config::Key key{"Verifications.extended_key_usage_required", std::nullopt, anyValue};
    return key;
}

uint16_t portNumber(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    const size_t last = text.find_last_not_of(" \t");
    const std::string digits = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    // The order matters: by the time stoul runs, the text is one to five digits, so it can neither
    // throw nor overflow. "65536" is stopped by the last test, "00080" passes as 80.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(digits) < 1 || std::stoul(digits) > 65535)
        throw std::runtime_error("Invalid common.server_port `" + text + "`: a number from 1 to 65535 is expected");
    return static_cast<uint16_t>(std::stoul(digits));
}

std::optional<uint16_t> configuredPort(const std::string& configText)
{
    try {
        // A text that parses but lacks the key gives the fallback, 8080. Text that does not parse,
        // or a bad port, throws and ends as nothing.
        const std::optional<std::string> value = Config(configText).get(serverPort());
        if (value)
            return portNumber(*value);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace config
