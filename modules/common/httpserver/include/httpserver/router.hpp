// The route table of a web server: path templates made of literal segments and
// {name} segments, matched against request paths (rules in README.md).
#ifndef TALVEX_HTTPSERVER_ROUTER_HPP
#define TALVEX_HTTPSERVER_ROUTER_HPP

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace httpserver {

class http_resource;

class router {
public:
    struct match {
        http_resource* resource;
        std::map<std::string, std::string> args;
    };

    router();
    ~router();

    // False when a template of the same shape (the same literals at the same
    // places, whatever its {names}) is there already. A malformed template
    // (a segment "{}" or a name given twice) throws std::invalid_argument.
    bool add(const std::string& path_template, http_resource* resource);
    std::optional<match> find(const std::string& path) const;

private:
    struct node;
    std::unique_ptr<node> root_;
};

}  // namespace httpserver

#endif
