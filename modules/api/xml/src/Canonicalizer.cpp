// Exclusive XML Canonicalization 1.0: a namespace declaration is written on
// an element only where the element's name or one of its attributes uses its
// prefix and the nearest written ancestor does not already carry the same
// binding; declarations first (by prefix), then attributes by namespace URI
// and local name; text and attribute values escaped as the recommendation
// says; CDATA written as text; comments dropped; whitespace kept.
#include "xml/Canonicalizer.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "CanonicalScope.h"
#include "XmlInput.h"
#include "XmlNames.h"

namespace xmlsec {

// Beyond the pugixml defaults this keeps whitespace-only text, processing instructions, comments
// and the doctype as nodes. Without parse_ws_pcdata the blanks between elements would vanish and
// the canonical text, and with it a digest over it, would change. parse_wconv_attribute turns
// literal tabs and line breaks in attribute values into spaces, so those that remain come from
// character references.
const unsigned int parseOptions = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol |
                                  pugi::parse_wconv_attribute | pugi::parse_ws_pcdata | pugi::parse_pi |
                                  pugi::parse_comments | pugi::parse_doctype;

namespace {

// Quotes, tabs and line feeds stay as they are in text. Since parsing normalises line ends, a
// carriage return seen here was written as a character reference and must go out as one.
void escapeText(const char* text, std::string& out)
{
    for (const char* p = text; *p; ++p) {
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\r': out += "&#xD;"; break;
        default: out += *p;
        }
    }
}

// Unlike escapeText this leaves '>' alone and escapes the quote and the whitespace controls, which
// a parser would otherwise normalise to spaces. Namespace URIs in declarations pass through it
// too.
void escapeAttribute(const std::string& text, std::string& out)
{
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '"': out += "&quot;"; break;
        case '\t': out += "&#x9;"; break;
        case '\n': out += "&#xA;"; break;
        case '\r': out += "&#xD;"; break;
        default: out += c;
        }
    }
}

// The separating space is written only when there is data, so the forms are <?a?> and <?a b?>.
void writePi(const pugi::xml_node& pi, std::string& out)
{
    out += "<?";
    out += pi.name();
    if (*pi.value()) {
        out += ' ';
        out += pi.value();
    }
    out += "?>";
}

// uri and local form the sort key and the identity of the attribute; name is the source spelling,
// which is what gets written.
struct Attribute {
    std::string uri;
    std::string local;
    std::string name;
    std::string value;
};

// Appends the canonical form of an element and its subtree to a string it only refers to, so that
// string must outlive the Writer.
class Writer {
public:
    Writer(std::string& out, bool comments) : out_(out), comments_(comments) {}

    // `scope`: bindings in effect on the element's parent; `rendered`: the
    // bindings written on the nearest written ancestors. Both are shared
    // down the tree; what the element changes is undone before it returns.
    void element(const pugi::xml_node& e, names::Scope& scope, names::Bindings& rendered)
    {
        // The element's own declarations have to be in scope before any prefix is resolved below,
        // since an element may use a prefix it declares itself.
        const names::Entered entered(e, scope);
        const size_t shownMark = rendered.mark();
        const names::QName name = names::split(e.name());

        // The element's prefix counts as used even when empty, because the default namespace
        // applies to element names. An attribute without a prefix has no namespace, so it adds
        // nothing to this list.
        std::vector<std::string> used{name.prefix};
        std::vector<Attribute> attributes;
        for (const pugi::xml_attribute& a : e.attributes()) {
            std::string declared;
            if (names::isDeclaration(a.name(), declared))
                continue;
            const names::QName q = names::split(a.name());
            if (!q.prefix.empty())
                used.push_back(q.prefix);
            attributes.push_back({q.prefix.empty() ? "" : names::resolve(scope, q.prefix), q.local, a.name(),
                                  a.value()});
        }
        // Attributes without a namespace come first, as the empty URI sorts lowest: z and p:a with
        // p bound to "urn:1" are written as z, then p:a. The comparison is by bytes, which for
        // UTF-8 is also code point order.
        std::sort(attributes.begin(), attributes.end(), [](const Attribute& x, const Attribute& y) {
            return x.uri != y.uri ? x.uri < y.uri : x.local < y.local;
        });
        // Sorting has put equal names side by side. This catches p:a and q:a when both prefixes
        // are bound to the same URI, a clash the raw names don't show.
        for (size_t i = 1; i < attributes.size(); ++i)
            if (attributes[i].uri == attributes[i - 1].uri && attributes[i].local == attributes[i - 1].local)
                throw std::runtime_error("attribute \"" + attributes[i].name + "\" repeated");

        // Each prefix is left once and in order, which fixes the order of the declarations; the
        // empty prefix, and so a plain xmlns, comes first.
        std::sort(used.begin(), used.end());
        used.erase(std::unique(used.begin(), used.end()), used.end());
        std::vector<std::pair<std::string, std::string>> declarations;
        for (const std::string& prefix : used) {
            if (prefix == "xml")
                continue;
            const std::string uri = names::resolve(scope, prefix);
            const std::string* shown = rendered.find(prefix);
            // An unbound default namespace is declared only to cancel one already written. Under a
            // parent written with xmlns="urn:a", a child in no namespace gets xmlns=""; with no
            // such ancestor nothing is written.
            if (shown ? *shown == uri : uri.empty())
                continue;
            declarations.emplace_back(prefix, uri);
            rendered.bind(prefix, uri);
        }

        out_ += '<';
        out_ += e.name();
        for (const auto& [prefix, uri] : declarations) {
            out_ += prefix.empty() ? " xmlns=\"" : " xmlns:" + prefix + "=\"";
            escapeAttribute(uri, out_);
            out_ += '"';
        }
        for (const Attribute& a : attributes) {
            out_ += ' ';
            out_ += a.name;
            out_ += "=\"";
            escapeAttribute(a.value, out_);
            out_ += '"';
        }
        // An empty element also gets a start and an end tag: <a/> becomes <a></a>.
        out_ += '>';
        for (const pugi::xml_node& child : e.children()) {
            switch (child.type()) {
            case pugi::node_element: element(child, scope, rendered); break;
            case pugi::node_pcdata:
            case pugi::node_cdata: escapeText(child.value(), out_); break;
            case pugi::node_pi: writePi(child, out_); break;
            case pugi::node_comment:
                if (comments_) {
                    out_ += "<!--";
                    out_ += child.value();
                    out_ += "-->";
                }
                break;
            default: break;
            }
        }
        out_ += "</";
        out_ += e.name();
        out_ += '>';
        // Bindings written here count only for descendants. Two siblings using the same prefix,
        // not declared on a written ancestor, must therefore each carry the declaration.
        rendered.undo(shownMark);
    }

private:
    std::string& out_;
    bool comments_;
};

}  // namespace

// Bounds the depth for the recursive walks that follow. The first level has depth 0 and every kind
// of node counts: with a limit of 3, a/b/c passes, while text inside c sits at depth 3 and is
// refused.
void checkDepth(const pugi::xml_node& document)
{
    struct Depth : pugi::xml_tree_walker {
        bool for_each(pugi::xml_node&) override { return depth() < static_cast<int>(maxDepth); }
    } walker;
    pugi::xml_node root = document;
    if (!root.traverse(walker))
        throw std::runtime_error("invalid xml: elements nested deeper than " + std::to_string(maxDepth) +
                                 " levels are not supported");
}

// The text is decoded and checked before the parser sees it, and the encoding is then fixed to
// UTF-8 so that pugixml does not guess one. load_buffer copies its input, so the document does not
// depend on the local string. A text without a root element is refused whatever singleRoot says.
void parseDocument(pugi::xml_document& document, const std::string& text, bool singleRoot)
{
    const std::string utf8 = input::decode(text);
    input::checkText(utf8);
    const pugi::xml_parse_result parsed =
        document.load_buffer(utf8.data(), utf8.size(), parseOptions, pugi::encoding_utf8);
    if (!parsed)
        throw std::runtime_error(std::string("invalid xml: ") + parsed.description() + " at " +
                                 std::to_string(parsed.offset));
    checkDepth(document);
    input::checkTree(document);
    size_t roots = 0;
    for (const pugi::xml_node& child : document.children())
        if (child.type() == pugi::node_element)
            ++roots;
    if (roots == 0 || (singleRoot && roots != 1))
        throw std::runtime_error("invalid xml: the document must have exactly one root element");
}

std::string canonicalizeIn(const pugi::xml_node& element, names::Scope& scope, bool comments)
{
    if (element.type() != pugi::node_element)
        throw std::runtime_error("only an element can be canonicalized");
    // Starts empty, so the outermost element writes each binding it uses even if an ancestor in
    // the document declares it: p:b inside <a xmlns:p="urn:1"> gives <p:b xmlns:p="urn:1"></p:b>.
    names::Bindings rendered;
    std::string out;
    Writer(out, comments).element(element, scope, rendered);
    return out;
}

std::string canonicalizeNode(const pugi::xml_node& element, bool comments)
{
    // Filled from the parent only, because the Writer enters the element's own declarations
    // itself.
    names::Scope scope;
    if (element.type() == pugi::node_element)
        names::scopeOf(element.parent(), scope);
    return canonicalizeIn(element, scope, comments);
}

std::string canonicalizeNode(const pugi::xml_node& element) { return canonicalizeNode(element, false); }

// Does not pass exceptions on: a failure is printed and gives an empty string. A success is never
// empty, since parsing demands a root element.
std::string canonicalize(const std::string& text)
{
    try {
        pugi::xml_document document;
        parseDocument(document, text);
        std::string out;
        bool afterRoot = false;
        for (const pugi::xml_node& child : document.children()) {
            if (child.type() == pugi::node_element) {
                out += canonicalizeNode(child);
                afterRoot = true;
            } else if (child.type() == pugi::node_pi) {
                // Line feeds separate top-level instructions from the root, after those before it
                // and before those behind it: <?a?><r/><?b?> gives <?a?>, a line feed, <r></r>, a
                // line feed, <?b?>. Top-level comments and the doctype are skipped.
                if (afterRoot)
                    out += '\n';
                writePi(child, out);
                if (!afterRoot)
                    out += '\n';
            }
        }
        return out;
    } catch (const std::exception& e) {
        std::cout << "ERROR: " << e.what() << std::endl;
    } catch (...) {
        std::cout << "UNKNOWN ERROR" << std::endl;
    }
    return "";
}

}  // namespace xmlsec
