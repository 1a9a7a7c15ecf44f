// The user's settings text ("config.txt", an INI text): parsed, and every
// key the service reads asked with its default and check. Oracle: a value
// handed out passes the key's check or is the key's default.
#include <cstdint>
#include <exception>
#include <string>

#include "Config.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Every look-up writes a debug line to standard output.
    fuzz::dropStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const Config config(text);
        for (const Config::Key* key : {&config::integrityCheckInterval(), &config::tokenLongevity(),
                                       &config::serverPort(), &config::keyUsageRequired(),
                                       &config::extendedKeyUsageRequired()}) {
            const std::optional<std::string> value = config.get(*key);
            if (value)
                FUZZ_CHECK(value == key->fallback || key->validator(*value),
                           key->name + " is " + fuzz::quoted(*value) + " in " + fuzz::quoted(text));
        }
    } catch (const Config::ParsingError&) {
    }
    return 0;
}
