#include "XmlCommon.h"

#include <sstream>

#include <botan/pem.h>

#include "Crypto/Digest.h"
#include "hoardix/Codec.h"
#include "xml/Canonicalizer.h"
#include "xml/SmevTransform.h"

namespace xmlsec::common {

std::vector<pugi::xml_node> elementsWithId(const pugi::xml_node& document, const std::string& id)
{
    std::vector<pugi::xml_node> found;
    struct Walker : pugi::xml_tree_walker {
        const std::string& id;
        std::vector<pugi::xml_node>& found;
        Walker(const std::string& i, std::vector<pugi::xml_node>& f) : id(i), found(f) {}
        bool for_each(pugi::xml_node& node) override
        {
            if (node.type() == pugi::node_element) {
                const pugi::xml_attribute a = node.attribute("id");
                if (a && id == a.value())
                    found.push_back(node);
            }
            return true;
        }
    } walker(id, found);
    pugi::xml_node root = document;
    root.traverse(walker);
    return found;
}

Bytes referenceDigest(const pugi::xml_node& element)
{
    const std::string transformed = SmevTransform("ns", 1).apply(canonicalizeNode(element));
    crypto::Digest digest;
    digest.update(Bytes(transformed.begin(), transformed.end()));
    return digest.finalize();
}

Bytes decodeBase64(const std::string& text)
{
    std::string compact;
    for (const char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            compact += c;
    return hoardix::codec::base64Decode(compact);
}

std::string encodeBase64(const Bytes& bytes) { return hoardix::codec::base64Encode(bytes); }

Bytes certificateDer(const Bytes& certificate)
{
    static const std::string begin = "-----BEGIN ";
    const std::string head(certificate.begin(), certificate.begin() + std::min(certificate.size(), size_t(4096)));
    if (head.find(begin) == std::string::npos)
        return certificate;
    std::string label;
    const Botan::secure_vector<uint8_t> der =
        Botan::PEM_Code::decode(std::string(certificate.begin(), certificate.end()), label);
    return Bytes(der.begin(), der.end());
}

std::string text(const pugi::xml_node& element)
{
    std::string out;
    for (const pugi::xml_node& child : element.children())
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            out += child.value();
    return out;
}

std::string printRaw(const pugi::xml_node& node)
{
    std::ostringstream out;
    node.print(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}

std::string excerpt(const std::string& text, size_t limit)
{
    if (text.size() <= limit)
        return text;
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut) + "...";
}

}  // namespace xmlsec::common
