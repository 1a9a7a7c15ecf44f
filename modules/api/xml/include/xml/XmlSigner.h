// Detached XML signatures with GOST algorithms over elements named by their
// "id" attribute, after an optional preview of the elements signed.
#ifndef TALVEX_XML_SIGNER_H
#define TALVEX_XML_SIGNER_H

#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "xml/XmlCrypto.h"
#include "xml/XmlParams.h"

namespace xmlsec {

// The preview form of an XML text: line breaks removed, one line per "><".
std::stringstream previewText(std::istream& text);
// Indents every line by its nesting depth with `indent` (the depth never
// goes below zero); consumes the stream.
std::string indentXml(std::istream& text, char indent);

class XmlSigner {
public:
    XmlSigner(std::shared_ptr<XmlCrypto> crypto, PreviewWindow preview = showSignPreview)
        : crypto_(std::move(crypto)), preview_(std::move(preview))
    {
    }

    // The Signature element alone as text, or (second = true) a failure
    // text: "invalid xml: ...", "no node with id=\"...\"", "Operation was
    // cancelled by user", and the failures this signer adds (a repeated id,
    // no references, an invalid prefix). Errors of the layers below pass as
    // exceptions.
    std::pair<std::string, bool> sign(const std::string& document, const SignParams& params,
                                      const Bytes& certificate, const std::string& keyUsi, bool preview) const;

private:
    std::shared_ptr<XmlCrypto> crypto_;
    PreviewWindow preview_;
};

}  // namespace xmlsec

#endif
