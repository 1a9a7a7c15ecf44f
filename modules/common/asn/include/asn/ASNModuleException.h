// The one error type of the certificate, CRL, request and CMS code.
#ifndef TALVEX_ASN_ASNMODULEEXCEPTION_H
#define TALVEX_ASN_ASNMODULEEXCEPTION_H

#include <exception>
#include <optional>
#include <string>

class ASNModuleException : public std::exception {
public:
    // The message often carries bytes of the object being read (Botan's
    // texts quote them): it is kept as valid UTF-8 without control
    // characters, every other byte written "\xNN".
    explicit ASNModuleException(const std::string& message);
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

namespace asnmodule {

// The text as valid UTF-8 without control characters (C0, DEL and the C1
// controls U+0080-U+009F); every other byte is written "\xNN". For error
// texts that may quote bytes of untrusted input.
std::string printable_text(const std::string& text);

// The code points of UTF-8 text (RFC 3629: no overlong forms, no surrogates,
// nothing above U+10FFFF); no value when the text is not UTF-8.
std::optional<std::u32string> utf8_code_points(const std::string& text);
// The UTF-8 sequences of the text as they are, every other byte "\xNN".
std::string utf8_text(const std::string& text);

}  // namespace asnmodule

#endif
