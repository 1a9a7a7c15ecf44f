// Small helpers of the XML tests: files, temporary folders, outside tools.
#ifndef TALVEX_TESTS_XML_SUPPORT_H
#define TALVEX_TESTS_XML_SUPPORT_H

#include <filesystem>
#include <string>
#include <vector>

namespace xmltest {

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::filesystem::path dataPath(const std::string& name);

// A fresh folder under the temporary folder, removed with the object.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Runs a command line under a 60 s timeout; its standard output, and the
// exit status in `status`.
std::string run(const std::string& command, int& status);
// As run, but a failing command fails the calling test (ADD_FAILURE).
std::string runOk(const std::string& command);
std::string quote(const std::string& text);

// The text between the first `open` and the next `close` after it; "" when
// either is missing.
std::string between(const std::string& text, const std::string& open, const std::string& close);
// The signature put inside the document's root, after its content.
std::string place(const std::string& doc, const std::string& signature);

// UTF-8 text in another encoding, by iconv.
std::string encoded(const std::string& utf8, const std::string& encoding);

// What Debian's python3-lxml (libxml2) reads in the bytes: the exclusive
// canonical text of the root element, or "refused: " and the error's kind.
std::string lxmlC14n(const std::string& bytes);

// What python3-lxml reads in the bytes, as lines: of the element whose "id"
// is `id` (the root when empty) and its content, each element and attribute
// by namespace URI and local name, texts, comments and processing
// instructions; or "refused: " and the error's kind.
std::string lxmlTree(const std::string& bytes, const std::string& id = "");

// python3-lxml's exclusive canonical text with comments of the element
// whose "id" is `id`.
std::string lxmlElementC14n(const std::string& bytes, const std::string& id);

// Cases of the canonicalisation table.
struct C14nCase {
    std::string name;
    bool xmllint = false;
    std::string input;
    std::string c14n;
    std::string smev;
};
std::vector<C14nCase> readCases(const std::filesystem::path& path);

}  // namespace xmltest

#endif
