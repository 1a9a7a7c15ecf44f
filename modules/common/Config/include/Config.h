// The configuration of a user: an INI text read by "section.key" with a
// default and a validator, and the keys the service reads.
#ifndef TALVEX_CONFIG_CONFIG_H
#define TALVEX_CONFIG_CONFIG_H

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class INIReader;

class Config {
public:
    using Validator = std::function<bool(const std::string&)>;

    class ParsingError : public std::exception {
    public:
        explicit ParsingError(std::string message) : message_(std::move(message)) {}
        const char* what() const noexcept override { return message_.c_str(); }

    private:
        std::string message_;
    };

    // A key the service reads: its "section.key" name, the default the reader
    // gives and the check of the value.
    struct Key {
        std::string name;
        std::optional<std::string> fallback;
        Validator validator;
    };

    // Parses the text at once; ParsingError "Error parsing ini file: line <n>"
    // names the first line the reader could not parse.
    explicit Config(const std::string& text);
    ~Config();
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    // The value of "section.key" (section and key in any letter case; an empty
    // value counts as absent), else `fallback`; a value the validator refuses
    // gives `fallback` unchecked, or nothing. Writes one debug line.
    std::optional<std::string> get(const std::string& name, const std::optional<std::string>& fallback,
                                   const Validator& validator) const;
    std::optional<std::string> get(const Key& key) const { return get(key.name, key.fallback, key.validator); }

private:
    std::unique_ptr<INIReader> reader_;
};

namespace config {

// A whole number from 1 to `highest`: the leading decimal number of the value
// as strtol reads it (blanks and a sign allowed, the rest ignored, no digits 0).
Config::Validator wholeNumberUpTo(unsigned long highest);
// Accepts every value.
bool anyValue(const std::string& value);

// The keys in use.
const Config::Key& integrityCheckInterval();     // common.integrity_check_interval, 1..12, "12"
const Config::Key& tokenLongevity();             // common.token_longevity, 1..24, "24"
const Config::Key& serverPort();                 // common.server_port, any, "8080"
const Config::Key& keyUsageRequired();           // Verifications.key_usage_required, any, none
const Config::Key& extendedKeyUsageRequired();   // Verifications.extended_key_usage_required, any, none

// The port of a common.server_port value: decimal digits only (blanks
// around them allowed), 1 to 65535; std::runtime_error "Invalid
// common.server_port `...`: ..." otherwise.
uint16_t portNumber(const std::string& text);
// The port the account's service is configured for: common.server_port of
// `configText` (a config.txt), or nothing when the text has no valid one.
std::optional<uint16_t> configuredPort(const std::string& configText);

// The default configuration text (962 bytes); with a port, every
// "server_port *= *<rest of line>" becomes "server_port=<port>" (the port as given).
std::vector<uint8_t> defaultText(const std::optional<std::string>& port = std::nullopt);

}  // namespace config

#endif
