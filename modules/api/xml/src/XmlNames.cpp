#include "XmlNames.h"

#include <stdexcept>
#include <vector>

namespace xmlsec::names {

const char* const xmlNamespace = "http://www.w3.org/XML/1998/namespace";
const char* const xmlnsNamespace = "http://www.w3.org/2000/xmlns/";

QName split(const std::string& name)
{
    const size_t colon = name.find(':');
    if (colon == std::string::npos)
        return {"", name};
    QName q{name.substr(0, colon), name.substr(colon + 1)};
    if (q.prefix.empty() || q.local.empty() || q.local.find(':') != std::string::npos)
        throw std::runtime_error("invalid qualified name \"" + name + "\"");
    return q;
}

bool isDeclaration(const std::string& name, std::string& prefix)
{
    if (name == "xmlns") {
        prefix.clear();
        return true;
    }
    if (name.compare(0, 6, "xmlns:") == 0) {
        prefix = split(name).local;
        return true;
    }
    return false;
}

void declare(const pugi::xml_node& element, Scope& scope)
{
    std::vector<std::string> seen;
    for (const pugi::xml_attribute& a : element.attributes()) {
        std::string prefix;
        if (!isDeclaration(a.name(), prefix))
            continue;
        for (const std::string& s : seen)
            if (s == prefix)
                throw std::runtime_error("namespace declaration \"" + std::string(a.name()) + "\" repeated");
        seen.push_back(prefix);
        const std::string uri = a.value();
        if (prefix == "xmlns" || uri == xmlnsNamespace)
            throw std::runtime_error("the xmlns prefix and namespace cannot be declared");
        if ((prefix == "xml") != (uri == xmlNamespace))
            throw std::runtime_error("the xml prefix and namespace belong to each other only");
        if (!prefix.empty() && uri.empty())
            throw std::runtime_error("prefix \"" + prefix + "\" declared with an empty namespace");
        if (prefix != "xml")
            scope[prefix] = uri;
    }
}

Scope scopeOf(const pugi::xml_node& element)
{
    std::vector<pugi::xml_node> chain;
    for (pugi::xml_node n = element; n && n.type() == pugi::node_element; n = n.parent())
        chain.push_back(n);
    Scope scope;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        declare(*it, scope);
    return scope;
}

std::string resolve(const Scope& scope, const std::string& prefix)
{
    if (prefix == "xml")
        return xmlNamespace;
    const auto it = scope.find(prefix);
    if (it != scope.end())
        return it->second;
    if (!prefix.empty())
        throw std::runtime_error("undeclared namespace prefix \"" + prefix + "\"");
    return "";
}

}  // namespace xmlsec::names
