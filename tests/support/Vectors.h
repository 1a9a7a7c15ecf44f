// Reader of the known-answer files under tests/data/vectors: blocks of
// "key = value" lines separated by blank lines, '#' lines are comments.
#ifndef TALVEX_TEST_VECTORS_H
#define TALVEX_TEST_VECTORS_H

#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct VectorBlock {
    std::string title;  // first comment line of the block, without "# "
    std::map<std::string, std::string> values;
    bool has(const std::string& key) const { return values.count(key) != 0; }
    const std::string& at(const std::string& key) const;
};

// Reads tests/data/vectors/<file>; throws std::runtime_error when missing.
std::vector<VectorBlock> readVectors(const std::string& file);
// The block whose "name" is name; throws when there is none.
VectorBlock findVector(const std::vector<VectorBlock>& blocks, const std::string& name);
// Path of a file under tests/data.
std::string dataPath(const std::string& relative);

}  // namespace testsupport

#endif
