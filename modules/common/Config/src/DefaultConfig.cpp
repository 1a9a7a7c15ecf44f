/*
 * Supplies the built-in configuration text as bytes, with the service port replaced when the
 * caller gives one. defaultText copies the constant into a string, looks for the port key, asks
 * portLineEnd whether the place found is a setting, and swaps that setting for the new one.
 * Nothing is kept between calls.
 */
#include "Config.h"

namespace {

// 33 lines, each ended by a line feed: 962 bytes of UTF-8.
const char defaultConfiguration[] =
    "[common]\n"
    "\n"
    "# Интервал периодической проверки целостности бинарных файлов, в часах\n"
    "integrity_check_interval=12\n"
    "\n"
    "# Срок жизни токена, в часах\n"
    "token_longevity=24\n"
    "\n"
    "# Порт сервиса\n"
    "server_port=8080\n"
    "\n"
    "[Verifications]\n"
    "\n"
    "# Список необходимых значений KeyUsage сертификата, через запятую\n"
    "# Возможные значения:\n"
    "# DIGITAL_SIGNATURE\n"
    "# CONTENT_COMMITMENT\n"
    "# KEY_ENCIPHERMENT\n"
    "# DATA_ENCIPHERMENT\n"
    "# KEY_AGREEMENT\n"
    "# KEY_CERT_SIGN\n"
    "# CRL_SIGN\n"
    "# ENCIPHER_ONLY\n"
    "# DECIPHER_ONLY\n"
    "# NO_CONSTRAINTS\n"
    "# Пример:\n"
    "# key_usage_required=DIGITAL_SIGNATURE,CRL_SIGN,KEY_CERT_SIGN\n"
    "key_usage_required=\n"
    "\n"
    "# Список необходимых oid ExtendedKeyUsage сертификата, через запятую\n"
    "# Пример:\n"
    "# extended_key_usage_required=1.3.6.1.5.5.7.3.2,1.3.6.1.5.5.7.3.4,1.2.643.2.2.34.6\n"
    "extended_key_usage_required=\n";

// Built during static initialisation, so defaultText must not be called from a static initialiser
// in another source file.
const std::string portKey = "server_port";

// Where a match of "server_port *= *.*" that starts at `from` ends, or npos.
size_t portLineEnd(const std::string& text, size_t from)
{
    size_t at = from + portKey.size();
    while (at < text.size() && text[at] == ' ')
        ++at;
    if (at == text.size() || text[at] != '=')
        return std::string::npos;
    // The search starts at the '=', so an empty value ends right after it. The line ending stays
    // outside the match and survives the replacement.
    const size_t end = text.find_first_of("\r\n", at);
    return end == std::string::npos ? text.size() : end;
}

}  // namespace

namespace config {

std::vector<uint8_t> defaultText(const std::optional<std::string>& port)
{
    std::string text = defaultConfiguration;
    if (port) {
        const std::string replacement = portKey + "=" + *port;
        size_t at = text.find(portKey);
        while (at != std::string::npos) {
            const size_t end = portLineEnd(text, at);
            if (end == std::string::npos) {
                // A key with no '=' after it is no setting; stepping one character on keeps find
                // from returning the same place forever.
                at = text.find(portKey, at + 1);
                continue;
            }
            text.replace(at, end - at, replacement);
            // Continues behind the inserted text, so a port text that itself held the key could
            // not be matched again. With port "9090", server_port=8080 becomes server_port=9090
            // and the next find returns npos.
            at = text.find(portKey, at + replacement.size());
        }
    }
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace config
