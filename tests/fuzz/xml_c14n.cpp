// XML canonicalisation of documents clients post, and the SMEV transform
// over their canonical text. Oracle: canonical text is its own canonical form, and so is
// the transform's output under the transform where it holds no CR, LF or
// tab (the transform writes them as they are, and a reader takes a CR in
// text as a LF and each of them in an attribute value as a blank) and
// binds no prefix to the XML namespace (it renames "xml:" as it renames
// every prefix, which a namespace-aware reader refuses; the output is only
// digested).
#include <cstdint>
#include <exception>
#include <string>

#include "FuzzCheck.h"
#include "xml/Canonicalizer.h"
#include "xml/SmevTransform.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A document that does not parse prints an error line there.
    fuzz::dropStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string canonical = xmlsec::canonicalize(text);
    if (!canonical.empty()) {
        const std::string again = xmlsec::canonicalize(canonical);
        FUZZ_CHECK(again == canonical, "input " + fuzz::quoted(text) + "\ncanonical " + fuzz::quoted(canonical) +
                                           "\nagain     " + fuzz::quoted(again));
    }
    // The signer applies the transform to canonical text only.
    if (canonical.empty())
        return 0;
    std::string transformed;
    try {
        transformed = xmlsec::SmevTransform().apply(canonical);
    } catch (const std::exception& e) {
        FUZZ_CHECK(false, "canonical " + fuzz::quoted(canonical) + " does not transform: " + e.what());
    }
    if (transformed.find_first_of("\r\n\t") != std::string::npos ||
        transformed.find("\"http://www.w3.org/XML/1998/namespace\"") != std::string::npos)
        return 0;
    std::string again;
    try {
        again = xmlsec::SmevTransform().apply(transformed);
    } catch (const std::exception& e) {
        FUZZ_CHECK(false, "input " + fuzz::quoted(text) + "\ntransformed " + fuzz::quoted(transformed) +
                              " does not parse: " + e.what());
    }
    FUZZ_CHECK(again == transformed, "input " + fuzz::quoted(text) + "\ntransformed " + fuzz::quoted(transformed) +
                                         "\nagain       " + fuzz::quoted(again));
    return 0;
}
