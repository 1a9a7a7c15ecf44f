/*
 * Rewrites an XML text into a form that does not depend on the source's prefixes: every namespace
 * in use gets a numbered prefix, declared where it is first needed. apply parses the text, bounds
 * its depth and lets one Transformer walk down from the root. The walk shares a scope that
 * resolves source prefixes, a map from URI to new prefix, and a running counter. Numbers follow
 * the order of the prefixFor calls, so that order is part of the output format.
 */
#include "xml/SmevTransform.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "XmlNames.h"
#include "xml/Canonicalizer.h"

namespace xmlsec {

namespace {

// Unlike the canonicalizer's attribute escaping this also escapes '>'. The quote is escaped only
// in attribute values; in text it falls through and is copied.
void escape(const std::string& text, std::string& out, bool attribute)
{
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"':
            if (attribute) {
                out += "&quot;";
                break;
            }
            [[fallthrough]];
        default: out += c;
        }
    }
}

// True for an empty string too.
bool onlyWhitespace(const char* text)
{
    for (const char* p = text; *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r')
            return false;
    return true;
}

// Keeps no source name, since the source prefix is dropped and a new one is derived from the URI.
struct Attribute {
    std::string uri;
    std::string local;
    std::string value;
};

class Transformer {
public:
    Transformer(const std::string& base, uint64_t counter) : base_(base), counter_(counter) {}

    // `scope` is shared down the tree; the element's changes to it and to
    // the prefixes in use are undone before it returns.
    void element(const pugi::xml_node& e, names::Scope& scope, std::string& out)
    {
        const names::Entered entered(e, scope);
        const size_t prefixMark = prefixes_.mark();
        const names::QName name = names::split(e.name());
        const std::string uri = names::resolve(scope, name.prefix);

        // Must come before the first prefixFor call, which adds new declarations to the last
        // entry.
        stack_.emplace_back();
        std::string qname = name.local;
        // The element name asks first, so it takes the lowest new number. With base "ns" and
        // counter 1, <a xmlns="urn:1" xmlns:q="urn:2" q:b="c"/> becomes <ns1:a xmlns:ns1="urn:1"
        // xmlns:ns2="urn:2" ns2:b="c"></ns1:a>. An element in no namespace keeps its bare local
        // name.
        if (!uri.empty())
            qname = prefixFor(uri) + ":" + name.local;

        std::vector<Attribute> attributes;
        for (const pugi::xml_attribute& a : e.attributes()) {
            std::string declared;
            if (names::isDeclaration(a.name(), declared))
                continue;
            const names::QName q = names::split(a.name());
            attributes.push_back({q.prefix.empty() ? "" : names::resolve(scope, q.prefix), q.local, a.value()});
        }
        // Sorted before prefixes are handed out, so the numbers do not depend on the order of
        // attributes in the source.
        std::sort(attributes.begin(), attributes.end(), [](const Attribute& x, const Attribute& y) {
            return x.uri != y.uri ? x.uri < y.uri : x.local < y.local;
        });
        // The attributes are built ahead of the output because building them may add declarations,
        // which have to be written before them.
        std::vector<std::string> written;
        for (const Attribute& a : attributes) {
            std::string text = a.uri.empty() ? a.local : prefixFor(a.uri) + ":" + a.local;
            text += "=\"";
            escape(a.value, text, true);
            text += '"';
            written.push_back(std::move(text));
        }

        out += '<';
        out += qname;
        for (const auto& [prefix, namespaceUri] : stack_.back()) {
            out += " xmlns:" + prefix + "=\"";
            escape(namespaceUri, out, true);
            out += '"';
        }
        for (const std::string& a : written) {
            out += ' ';
            out += a;
        }
        out += '>';
        // Whitespace-only text is dropped, while other text keeps its surrounding blanks. Nodes of
        // other kinds are left out.
        for (const pugi::xml_node& child : e.children()) {
            if (child.type() == pugi::node_element)
                element(child, scope, out);
            else if ((child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) &&
                     !onlyWhitespace(child.value()))
                escape(child.value(), out, false);
        }
        out += "</" + qname + ">";
        stack_.pop_back();
        // The bindings end with the element but the counter is not set back. Two siblings that
        // each bring in the same URI thus get different prefixes, such as ns1 and ns2.
        prefixes_.undo(prefixMark);
    }

private:
    // The prefix bound to the URI by this element or the nearest ancestor
    // that bound it, else a new one bound on this element.
    std::string prefixFor(const std::string& uri)
    {
        if (const std::string* bound = prefixes_.find(uri))
            return *bound;
        std::string prefix = base_ + std::to_string(counter_++);
        // Recorded twice: in the entry of the open element, to be written as its declaration, and
        // in the map, for reuse by its descendants.
        stack_.back().emplace_back(prefix, uri);
        prefixes_.bind(uri, prefix);
        return prefix;
    }

    std::string base_;
    uint64_t counter_;
    // The declarations each open element writes, and URI to prefix for all.
    std::vector<std::vector<std::pair<std::string, std::string>>> stack_;
    names::Bindings prefixes_;
};

}  // namespace

std::string SmevTransform::apply(const std::string& text) const
{
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size(), pugi::parse_default);
    if (!parsed)
        throw std::runtime_error(std::string("invalid input: ") + parsed.description() + " at " +
                                 std::to_string(parsed.offset));
    checkDepth(document);
    const pugi::xml_node root = document.document_element();
    if (!root)
        throw std::runtime_error("invalid input: no root element at 0");
    std::string out;
    names::Scope scope;
    // A new Transformer for each call makes the numbering start at first_ every time, so equal
    // input gives equal output.
    Transformer(base_, first_).element(root, scope, out);
    return out;
}

}  // namespace xmlsec
