/*
 * Selects a node by an XPath whose prefixes are read as namespaces, although the XML library
 * compares names as written. The prefixes are picked out of the path and matched to URIs, the
 * document is copied with one generated prefix per URI, and the path is rewritten to those
 * prefixes and run on the copy. The hit is then mapped back to the node of the caller's document.
 * selectAgreed runs the plain path too and makes the copy only if some name in the document could
 * be matched differently by the two readings.
 */
#include "XmlPath.h"

#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "XmlNames.h"
#include "xml/XmlIdentifiers.h"

namespace xmlsec::path {

namespace {

// Bytes from 0x80 up count as letters, which keeps UTF-8 names whole. The cast matters where char
// is signed: 0xC3 would be negative there and fail the test. The colon is left out, so a scanned
// name stops at the end of its prefix.
bool nameStart(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u >= 0x80;
}

bool nameChar(char c) { return nameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// A prefix of a qualified name test in the expression (outside literals).
struct Prefixed {
    size_t at;
    std::string prefix;
};

// Scans the path once from left to right, so the results stand in rising order of position, which
// selectByNamespace relies on. "//ds:Signature" gives one entry, position 2 and "ds".
std::vector<Prefixed> prefixesOf(const std::string& path)
{
    std::vector<Prefixed> out;
    size_t i = 0;
    while (i < path.size()) {
        const char c = path[i];
        if (c == '"' || c == '\'') {
            const size_t close = path.find(c, i + 1);
            // An unclosed literal ends the scan; the error for it is left to the XPath parser.
            i = close == std::string::npos ? path.size() : close + 1;
        } else if (nameStart(c)) {
            const size_t start = i;
            while (i < path.size() && nameChar(path[i]))
                ++i;
            const bool variable = start > 0 && path[start - 1] == '$';
            // The character after the colon tells a prefix from an axis: in "child::ds:Object" the
            // name "child" is followed by a second colon and is passed over, while "ds" is taken.
            // A name after "$" is a variable and stays as it is.
            if (!variable && i + 1 < path.size() && path[i] == ':' && (nameStart(path[i + 1]) || path[i + 1] == '*'))
                out.push_back({start, path.substr(start, i - start)});
        } else if (c >= '0' && c <= '9') {
            while (i < path.size() && (nameChar(path[i])))
                ++i;
        } else {
            ++i;
        }
    }
    return out;
}

// The URIs each prefix is declared with anywhere in the document.
void declared(const pugi::xml_node& node, std::map<std::string, std::set<std::string>>& out)
{
    for (const pugi::xml_node& e : node.children()) {
        if (e.type() != pugi::node_element)
            continue;
        for (const pugi::xml_attribute& a : e.attributes()) {
            std::string prefix;
            // Default declarations are passed over, as the result is looked up by the prefixes of
            // the path, which are never empty. A set counts the same URI declared many times once.
            if (names::isDeclaration(a.name(), prefix) && !prefix.empty())
                out[prefix].insert(a.value());
        }
        declared(e, out);
    }
}

// A copy of the document in which every prefix is the one of its namespace
// URI ("n0", "n1", ...), names without namespace stay unprefixed and the
// declarations of those prefixes stand on the root element alone.
class Renamed {
public:
    explicit Renamed(const pugi::xml_node& document)
    {
        names::Scope scope;
        for (const pugi::xml_node& child : document.children())
            copy(child, copy_, scope);
        // The declarations come after the copying because prefixes_ fills up during it. They let
        // namespace-uri() in a path find the URI of a generated prefix.
        pugi::xml_node root = copy_.document_element();
        for (const auto& [uri, prefix] : prefixes_)
            if (root)
                root.append_attribute(("xmlns:" + prefix).c_str()) = uri.c_str();
    }

    // Numbers run in the order in which URIs are first asked for, and entries are never removed,
    // so no prefix is given out twice. A URI that the document does not use gets a new prefix that
    // no copied name carries, so a name test with it matches nothing.
    const std::string& prefixOf(const std::string& uri)
    {
        const auto it = prefixes_.find(uri);
        if (it != prefixes_.end())
            return it->second;
        return prefixes_.emplace(uri, "n" + std::to_string(prefixes_.size())).first->second;
    }

    // Only elements are recorded, so another kind of node, or the null node of a selection without
    // a hit, gives an empty node.
    pugi::xml_node original(const pugi::xml_node& copied) const
    {
        const auto it = originals_.find(copied.internal_object());
        return it == originals_.end() ? pugi::xml_node() : it->second;
    }

    const pugi::xml_document& document() const { return copy_; }

private:
    std::string renamed(const std::string& name, const names::Scope& scope, bool attribute)
    {
        const names::QName q = names::split(name);
        // The default namespace does not apply to attributes. Within a default namespace that was
        // given "n0", the element "a" becomes "n0:a" while its attribute "id" stays "id".
        if (attribute && q.prefix.empty())
            return name;
        const std::string uri = names::resolve(scope, q.prefix);
        return uri.empty() ? q.local : prefixOf(uri) + ":" + q.local;
    }

    void copy(const pugi::xml_node& from, pugi::xml_node to, names::Scope& scope)
    {
        switch (from.type()) {
        case pugi::node_element: {
            // Must come before the names are rewritten, since an element's own declarations apply
            // to its name and attributes. They are undone at the end of this case, after the
            // children.
            const names::Entered entered(from, scope);
            pugi::xml_node e = to.append_child(renamed(from.name(), scope, false).c_str());
            originals_.emplace(e.internal_object(), from);
            for (const pugi::xml_attribute& a : from.attributes()) {
                std::string prefix;
                if (!names::isDeclaration(a.name(), prefix))
                    e.append_attribute(renamed(a.name(), scope, true).c_str()) = a.value();
            }
            for (const pugi::xml_node& child : from.children())
                copy(child, e, scope);
            break;
        }
        // Text, comments and processing instructions are copied as well, so that tests on content
        // and position give the same answers as in the original.
        case pugi::node_pcdata:
        case pugi::node_cdata:
        case pugi::node_comment:
            to.append_child(from.type()).set_value(from.value());
            break;
        case pugi::node_pi: {
            pugi::xml_node pi = to.append_child(pugi::node_pi);
            pi.set_name(from.name());
            pi.set_value(from.value());
            break;
        }
        default: break;
        }
    }

    pugi::xml_document copy_;
    std::map<std::string, std::string> prefixes_;
    std::unordered_map<const void*, pugi::xml_node> originals_;
};

// The namespace each prefix of the path stands for.
std::map<std::string, std::string> namespacesOf(const pugi::xml_node& document, const std::vector<Prefixed>& prefixes)
{
    std::map<std::string, std::set<std::string>> bindings;
    declared(document, bindings);
    std::map<std::string, std::string> out;
    for (const Prefixed& p : prefixes) {
        if (p.prefix == "ds") {
            out[p.prefix] = ids::dsigNamespace;
        } else if (p.prefix == "xml") {
            out[p.prefix] = names::xmlNamespace;
        } else {
            const std::set<std::string>& uris = bindings[p.prefix];
            // Bindings are gathered from the whole document, so two URIs for one prefix throw even
            // when they stand in unrelated branches. "ds" and "xml" never get here, whatever the
            // document declares.
            if (uris.size() > 1)
                throw std::runtime_error("The prefix \"" + p.prefix +
                                         "\" of the signature path is bound to more than one namespace in the document");
            // An unbound prefix gets a namespace no element has.
            out[p.prefix] = uris.empty() ? std::string("\n") : *uris.begin();
        }
    }
    return out;
}

// True when some name of the document would be matched otherwise by the
// path's name tests read literally than read by namespace: a prefix of the
// path on a name of another namespace, a namespace of the path under
// another prefix, or an unprefixed element in a default namespace.
bool readsDiffer(const pugi::xml_node& parent, names::Scope& scope, const std::map<std::string, std::string>& uris,
                 const std::set<std::string>& pathUris)
{
    // With the path "//ds:Signature", a "ds" name bound to another URI differs, and so does a
    // "dsig" name in the signature namespace. A name whose prefix and URI are both foreign to the
    // path matches in neither reading and does not count.
    const auto differs = [&](const std::string& name, bool attribute) {
        const names::QName q = names::split(name);
        if (q.prefix.empty())
            return !attribute && !names::resolve(scope, "").empty();
        const std::string uri = names::resolve(scope, q.prefix);
        const auto it = uris.find(q.prefix);
        return it != uris.end() ? it->second != uri : pathUris.count(uri) != 0;
    };
    for (const pugi::xml_node& e : parent.children()) {
        if (e.type() != pugi::node_element)
            continue;
        // The declarations stay in scope for the recursion below and are undone on every way out,
        // including the early returns.
        const names::Entered entered(e, scope);
        if (differs(e.name(), false))
            return true;
        for (const pugi::xml_attribute& a : e.attributes()) {
            std::string prefix;
            if (!names::isDeclaration(a.name(), prefix) && differs(a.name(), true))
                return true;
        }
        if (readsDiffer(e, scope, uris, pathUris))
            return true;
    }
    return false;
}

pugi::xml_node selectByNamespace(const pugi::xml_node& document, const std::string& path,
                                 const std::vector<Prefixed>& prefixes, const std::map<std::string, std::string>& uris)
{
    Renamed renamed(document);
    std::string rewritten;
    size_t from = 0;
    // Copies the text between prefixes and swaps each prefix. If the signature namespace is "n0",
    // "//ds:Signature/ds:Object" is built from "//", "n0", ":Signature/", "n0" and ":Object". The
    // positions refer to the old path, so `from` skips the old length.
    for (const Prefixed& p : prefixes) {
        rewritten += path.substr(from, p.at - from);
        rewritten += renamed.prefixOf(uris.at(p.prefix));
        from = p.at + p.prefix.size();
    }
    rewritten += path.substr(from);
    // The copy ends with this function, so the result has to be the original node, which belongs
    // to the caller's document.
    return renamed.original(renamed.document().select_node(rewritten.c_str()).node());
}

}  // namespace

pugi::xml_node selectByNamespace(const pugi::xml_node& document, const std::string& path)
{
    const std::vector<Prefixed> prefixes = prefixesOf(path);
    return selectByNamespace(document, path, prefixes, namespacesOf(document, prefixes));
}

pugi::xml_node selectAgreed(const pugi::xml_node& document, const std::string& path)
{
    const std::vector<Prefixed> prefixes = prefixesOf(path);
    // Runs before any selection, so an ambiguous prefix throws even if the plain path would find a
    // node.
    const std::map<std::string, std::string> uris = namespacesOf(document, prefixes);
    const pugi::xml_node literal = document.select_node(path.c_str()).node();
    std::set<std::string> pathUris;
    for (const auto& [prefix, uri] : uris)
        pathUris.insert(uri);
    names::Scope scope;
    // Where both readings match the same names, they select the same node
    // and no renamed copy is needed.
    if (!readsDiffer(document, scope, uris, pathUris))
        return literal;
    const pugi::xml_node aware = selectByNamespace(document, path, prefixes, uris);
    // The comparison is by identity and works because both nodes belong to `document`. One hit
    // alone is no conflict: for "//ds:Signature" and a document that writes "dsig:Signature", the
    // plain reading finds nothing and the other node is returned. With no hit at all the result is
    // empty.
    if (literal && aware && literal != aware)
        throw std::runtime_error("The signature path \"" + path +
                                 "\" selects another element when its prefixes are read as namespaces");
    return literal ? literal : aware;
}

}  // namespace xmlsec::path
