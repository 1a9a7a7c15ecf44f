// XML signature verification of documents clients post: the signature
// element found by the first line of the input ("signatureUri"), the rest
// the document. The engine stands in as a stub whose signature of a text
// is its first 64 bytes padded, so that a document can carry a valid
// signature; the certificate verifier passes every certificate.
//
// Oracle (signature wrapping), from the XML Signature reference rules: a
// same-document reference "#X" names the one element whose ID is X (XML
// 1.0: an ID is unique in its document), and reference validation digests
// that element, so a signature that verifies covers it. For every accepted
// signature, each Reference of its SignedInfo must name exactly one element
// carrying id="X", and that element with one attribute added must no longer
// verify.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "FuzzCheck.h"
#include "ValidationStubs.h"
#include "hoardix/Json.h"
#include "xml/XmlCrypto.h"
#include "xml/XmlParams.h"
#include "xml/XmlSignValidator.h"

namespace {

using xmlsec::Bytes;

class StubCrypto : public xmltest::ValidationCrypto {
public:
    bool verifyTextSign(const std::string& text, const Bytes& signature, const Bytes&, const crypto::Algorithm&,
                        const std::string&, const std::string&) override
    {
        Bytes expected(text.begin(), text.begin() + std::min<size_t>(text.size(), 64));
        expected.resize(64);
        return signature == expected;
    }
};

using xmltest::PassingVerifier;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The validator logs its outcome there.
    fuzz::dropStandardOutput();
    return 0;
}

namespace {

// The local part of an element name.
std::string local(const pugi::xml_node& node)
{
    const std::string name = node.name();
    const size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

std::vector<pugi::xml_node> childElements(const pugi::xml_node& parent, const char* wanted)
{
    std::vector<pugi::xml_node> out;
    for (const pugi::xml_node& child : parent.children())
        if (child.type() == pugi::node_element && local(child) == wanted)
            out.push_back(child);
    return out;
}

// Every element of the document carrying the attribute id="X".
std::vector<pugi::xml_node> withId(const pugi::xml_node& document, const std::string& id)
{
    std::vector<pugi::xml_node> out;
    std::vector<pugi::xml_node> pending{document};
    while (!pending.empty()) {
        const pugi::xml_node node = pending.back();
        pending.pop_back();
        if (node.type() == pugi::node_element && node.attribute("id") && id == node.attribute("id").value())
            out.push_back(node);
        for (const pugi::xml_node& child : node.children())
            pending.push_back(child);
    }
    return out;
}

std::string printed(const pugi::xml_document& document)
{
    std::ostringstream out;
    document.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    return out.str();
}

bool verifies(const std::string& document, const std::string& signatureUri)
{
    static const xmlsec::XmlSignValidator validator(std::make_shared<StubCrypto>());
    PassingVerifier verifier;
    try {
        hoardix::Json::Dict object;
        object["signatureUri"] = hoardix::Json::String{signatureUri, {}};
        const std::any tree = object;
        const xmlsec::ValidateSignParams params(tree);
        return validator.validate(document, params, verifier);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\n');
    if (cut == std::string::npos)
        return 0;
    const std::string signatureUri = input.substr(0, cut);
    const std::string document = input.substr(cut + 1);
    if (!verifies(document, signatureUri))
        return 0;

    pugi::xml_document tree;
    FUZZ_CHECK(tree.load_buffer(document.data(), document.size(), pugi::parse_full), "an accepted document parses");
    pugi::xml_node signature;
    try {
        signature = tree.select_node(signatureUri.c_str()).node();
    } catch (const std::exception&) {
    }
    FUZZ_CHECK(signature, "the accepted signature is found: " + fuzz::quoted(signatureUri));
    const std::vector<pugi::xml_node> infos = childElements(signature, "SignedInfo");
    FUZZ_CHECK(!infos.empty(), "an accepted signature has SignedInfo");
    const std::vector<pugi::xml_node> references = childElements(infos.front(), "Reference");
    FUZZ_CHECK(!references.empty(), "an accepted signature has references");
    for (const pugi::xml_node& reference : references) {
        const std::string uri = reference.attribute("URI").value();
        FUZZ_CHECK(uri.size() > 1 && uri[0] == '#', "an accepted reference is a same-document one: " + fuzz::quoted(uri));
        const std::vector<pugi::xml_node> named = withId(tree, uri.substr(1));
        FUZZ_CHECK(named.size() == 1, "an accepted reference names one element, not " + std::to_string(named.size()) +
                                          ": " + fuzz::quoted(uri));
        // The named element changed: the signature no longer covers it.
        pugi::xml_document changed;
        changed.reset(tree);
        pugi::xml_node element = withId(changed, uri.substr(1)).front();
        pugi::xml_attribute mark = element.attribute("wrapcheck");
        if (mark)
            mark.set_value((std::string(mark.value()) + "x").c_str());
        else
            element.append_attribute("wrapcheck") = "1";
        const std::string text = printed(changed);
        FUZZ_CHECK(!verifies(text, signatureUri), "a changed referenced element no longer verifies: " + uri + "\n" +
                                                      fuzz::quoted(text));
    }
    return 0;
}
