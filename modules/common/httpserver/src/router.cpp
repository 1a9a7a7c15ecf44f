#include "httpserver/router.hpp"

#include <set>
#include <stdexcept>

namespace httpserver {

struct router::node {
    std::map<std::string, std::unique_ptr<node>> literals;
    std::unique_ptr<node> parameter;
    http_resource* resource = nullptr;
    std::vector<std::string> names;  // of the {name} segments on the way here
};

namespace {

// The segments of a path after dropping its leading slash and one trailing
// slash; "" and "/" have none. Inner empty segments stay.
std::vector<std::string> segmentsOf(const std::string& path)
{
    size_t begin = path.empty() || path[0] != '/' ? 0 : 1;
    size_t end = path.size();
    if (end > begin && path[end - 1] == '/')
        --end;
    std::vector<std::string> segments;
    if (end <= begin)
        return segments;
    for (size_t from = begin;;) {
        const size_t slash = path.find('/', from);
        if (slash == std::string::npos || slash >= end) {
            segments.push_back(path.substr(from, end - from));
            return segments;
        }
        segments.push_back(path.substr(from, slash - from));
        from = slash + 1;
    }
}

bool isParameter(const std::string& segment)
{
    return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

router::router() : root_(std::make_unique<node>()) {}
router::~router() = default;

bool router::add(const std::string& path_template, http_resource* resource)
{
    node* at = root_.get();
    std::vector<std::string> names;
    for (const std::string& segment : segmentsOf(path_template)) {
        if (isParameter(segment)) {
            const std::string name = segment.substr(1, segment.size() - 2);
            if (name.empty() || std::set<std::string>(names.begin(), names.end()).count(name))
                throw std::invalid_argument("Malformed path template " + path_template);
            names.push_back(name);
            if (!at->parameter)
                at->parameter = std::make_unique<node>();
            at = at->parameter.get();
        } else {
            auto& next = at->literals[segment];
            if (!next)
                next = std::make_unique<node>();
            at = next.get();
        }
    }
    if (at->resource)
        return false;
    at->resource = resource;
    at->names = std::move(names);
    return true;
}

namespace {

// Arguments name stored objects, and no file name is longer (NAME_MAX):
// a longer segment matches no {name}.
const size_t longestArgument = 255;

// Depth first, the literal child before the {name} child at every segment, so
// the first template found is the one with a literal at the leftmost segment
// where candidates differ.
template <class Node>
const Node* walk(const Node* at, const std::vector<std::string>& segments, size_t index,
                 std::vector<std::string>& values)
{
    if (index == segments.size())
        return at->resource ? at : nullptr;
    const std::string& segment = segments[index];
    auto literal = at->literals.find(segment);
    if (literal != at->literals.end())
        if (const Node* found = walk(literal->second.get(), segments, index + 1, values))
            return found;
    if (at->parameter && !segment.empty() && segment.size() <= longestArgument) {
        values.push_back(segment);
        if (const Node* found = walk(at->parameter.get(), segments, index + 1, values))
            return found;
        values.pop_back();
    }
    return nullptr;
}

}  // namespace

std::optional<router::match> router::find(const std::string& path) const
{
    std::vector<std::string> values;
    const node* found = walk(root_.get(), segmentsOf(path), 0, values);
    if (!found)
        return std::nullopt;
    match result{found->resource, {}};
    for (size_t i = 0; i < values.size(); ++i)
        result.args[found->names[i]] = values[i];
    return result;
}

}  // namespace httpserver
