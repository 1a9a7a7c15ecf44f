/*
 * Parses a text file into blocks and looks entries up in them. readVectors() fills one current
 * block and closes it at a blank line; findVector() picks a block by its "name" entry. A missing
 * file, name or key throws instead of giving an empty result.
 */
#include "Vectors.h"

#include <fstream>
#include <stdexcept>

namespace testsupport {

const std::string& VectorBlock::at(const std::string& key) const
{
    auto it = values.find(key);
    if (it == values.end()) {
        throw std::runtime_error("vector `" + title + "` has no `" + key + "`");
    }
    return it->second;
}

std::string dataPath(const std::string& relative)
{
    return std::string(TALVEX_TEST_DATA) + "/" + relative;
}

static std::string trim(const std::string& s)
{
    // Stripping \r as well lets files with CRLF line ends read the same.
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) {
        return "";
    }
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::vector<VectorBlock> readVectors(const std::string& file)
{
    std::ifstream in(dataPath("vectors/" + file));
    if (!in) {
        throw std::runtime_error("cannot open vector file " + file);
    }
    std::vector<VectorBlock> blocks;
    VectorBlock current;
    std::string line;
    // A block without values is dropped together with its title, so repeated blank lines add
    // nothing.
    auto flush = [&]() {
        if (!current.values.empty()) {
            blocks.push_back(current);
        }
        current = VectorBlock();
    };
    while (std::getline(in, line)) {
        std::string t = trim(line);
        if (t.empty()) {
            flush();
            continue;
        }
        if (t[0] == '#') {
            if (current.values.empty() && current.title.empty()) {
                current.title = trim(t.substr(1));
            }
            continue;
        }
        // Splits at the first '=' only: `k = a=b` gives `k` the value `a=b`. A repeated key keeps
        // its last value.
        size_t eq = t.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        current.values[trim(t.substr(0, eq))] = trim(t.substr(eq + 1));
    }
    // The last block may end with the file, with no blank line to close it.
    flush();
    return blocks;
}

VectorBlock findVector(const std::vector<VectorBlock>& blocks, const std::string& name)
{
    for (const auto& b : blocks) {
        auto it = b.values.find("name");
        if (it != b.values.end() && it->second == name) {
            return b;
        }
    }
    throw std::runtime_error("no vector named " + name);
}

}  // namespace testsupport
