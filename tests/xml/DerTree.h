// DER of the tests as a tree: read from what openssl or the service wrote,
// one value swapped, written back with the lengths of what each node holds.
// One-byte tags only, as in certificates and CMS.
#ifndef TALVEX_TESTS_XML_DER_TREE_H
#define TALVEX_TESTS_XML_DER_TREE_H

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace dertest {

using Bytes = std::vector<uint8_t>;

struct Node {
    uint8_t tag = 0;
    Bytes value;                 // a primitive node's content
    std::vector<Node> children;  // a constructed node's

    bool constructed() const { return (tag & 0x20) != 0; }
    // The first child with the tag at or after `from`; throws when none.
    Node& child(uint8_t wanted, size_t from = 0)
    {
        for (size_t i = from; i < children.size(); ++i)
            if (children[i].tag == wanted)
                return children[i];
        throw std::runtime_error("no child with tag " + std::to_string(wanted));
    }
};

inline std::vector<Node> readAll(const uint8_t* data, size_t size)
{
    std::vector<Node> nodes;
    size_t at = 0;
    while (at < size) {
        if (size - at < 2 || (data[at] & 0x1F) == 0x1F)
            throw std::runtime_error("DER header cut or of a long tag");
        Node node;
        node.tag = data[at++];
        size_t length = data[at++];
        if (length & 0x80) {
            const size_t count = length & 0x7F;
            if (count == 0 || count > 3 || size - at < count)
                throw std::runtime_error("DER length cut or indefinite");
            length = 0;
            for (size_t i = 0; i < count; ++i)
                length = length << 8 | data[at++];
        }
        if (size - at < length)
            throw std::runtime_error("DER value cut");
        if (node.constructed())
            node.children = readAll(data + at, length);
        else
            node.value.assign(data + at, data + at + length);
        at += length;
        nodes.push_back(std::move(node));
    }
    return nodes;
}

// The one node the bytes hold.
inline Node read(const Bytes& der)
{
    std::vector<Node> nodes = readAll(der.data(), der.size());
    if (nodes.size() != 1)
        throw std::runtime_error("not one DER value");
    return nodes.front();
}

inline Bytes write(const Node& node)
{
    Bytes content = node.value;
    if (node.constructed()) {
        content.clear();
        for (const Node& child : node.children) {
            const Bytes part = write(child);
            content.insert(content.end(), part.begin(), part.end());
        }
    }
    Bytes out{node.tag};
    if (content.size() < 0x80) {
        out.push_back(static_cast<uint8_t>(content.size()));
    } else {
        Bytes length;
        for (size_t n = content.size(); n != 0; n >>= 8)
            length.insert(length.begin(), static_cast<uint8_t>(n & 0xFF));
        out.push_back(static_cast<uint8_t>(0x80 | length.size()));
        out.insert(out.end(), length.begin(), length.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// The dotted text of an OBJECT IDENTIFIER's content, and back.
inline std::string oidText(const Bytes& content)
{
    std::ostringstream text;
    uint64_t arc = 0;
    bool first = true;
    for (uint8_t byte : content) {
        arc = arc << 7 | (byte & 0x7F);
        if (byte & 0x80)
            continue;
        if (first) {
            const uint64_t top = arc < 80 ? arc / 40 : 2;
            text << top << '.' << arc - 40 * top;
            first = false;
        } else {
            text << '.' << arc;
        }
        arc = 0;
    }
    return text.str();
}

inline Bytes oidContent(const std::string& dotted)
{
    std::vector<uint64_t> arcs;
    std::istringstream in(dotted);
    for (std::string arc; std::getline(in, arc, '.');)
        arcs.push_back(std::stoull(arc));
    Bytes content{static_cast<uint8_t>(arcs.at(0) * 40 + arcs.at(1))};
    for (size_t i = 2; i < arcs.size(); ++i) {
        Bytes chunk;
        uint64_t arc = arcs[i];
        do {
            chunk.insert(chunk.begin(), static_cast<uint8_t>((arc & 0x7F) | (chunk.empty() ? 0 : 0x80)));
            arc >>= 7;
        } while (arc != 0);
        content.insert(content.end(), chunk.begin(), chunk.end());
    }
    return content;
}

// The curve OID node of a SubjectPublicKeyInfo node (the first OID of its
// algorithm's parameters).
inline Node& keyCurve(Node& info) { return info.child(0x30).child(0x30).child(0x06); }

}  // namespace dertest

#endif
