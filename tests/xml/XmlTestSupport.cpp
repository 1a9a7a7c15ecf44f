/*
 * Gives the XML tests their reference results by running outside programs over temporary files and
 * handing back what they print. A request to lxml or iconv writes its input into a
 * TemporaryFolder, builds a shell command from quoted paths and passes it to runOk, which goes
 * through run and reports a non-zero exit as a test failure. The lxml functions differ only in the
 * Python script they assemble from shared text pieces. File trouble throws std::runtime_error
 * instead. Separately, readCases turns the golden table's text into records of an input and its
 * expected outputs.
 */
#include "XmlTestSupport.h"
#include "TimeScale.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

namespace xmltest {

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream s;
    // An empty file inserts no characters, which sets failbit on s; that is not an error here, and
    // str() still gives "".
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    // A failed open leaves the stream failed and the write without effect, so this one check
    // reports both.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::filesystem::path dataPath(const std::string& name)
{
    return std::filesystem::path(TALVEX_TEST_DATA) / "xml" / name;
}

TemporaryFolder::TemporaryFolder()
{
    // mkdtemp needs the six X at the very end and overwrites them in place, hence a writable
    // string and not a path.
    std::string pattern = (std::filesystem::temp_directory_path() / "talvex-xml-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ignored;
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the test program.
    std::filesystem::remove_all(path_, ignored);
}

std::string quote(const std::string& text)
{
    std::string q = "'";
    // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'. Empty text becomes '', still one
    // argument.
    for (const char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string between(const std::string& text, const std::string& open, const std::string& close)
{
    const size_t b = text.find(open);
    const size_t e = text.find(close, b);
    if (b == std::string::npos || e == std::string::npos)
        return "";
    // With text "<A>x</A>", b is 0 and e is 4, so one character is taken from position 3: "x".
    return text.substr(b + open.size(), e - b - open.size());
}

std::string encoded(const std::string& utf8, const std::string& encoding)
{
    TemporaryFolder folder;
    writeFile(folder / "in.txt", utf8);
    // The encoding goes into the command unquoted, so it must be a plain name. A character that
    // the target encoding lacks makes iconv exit non-zero, and runOk then fails the test.
    return runOk("iconv -f UTF-8 -t " + encoding + " " + quote((folder / "in.txt").string()));
}

namespace {

// The start of every lxml script: the file named first read by a parser
// that resolves no entity and reads no DTD.
const char* const lxmlParser =
    "import sys\n"
    "from lxml import etree\n"
    "data = open(sys.argv[1], 'rb').read()\n"
    "parser = etree.XMLParser(resolve_entities=False, no_network=True, load_dtd=False)\n";

// root parsed, or "refused: " and the error's type answered.
const char* const lxmlRootOrRefused =
    "try:\n"
    "    root = etree.fromstring(data, parser)\n"
    "except Exception as e:\n"
    "    sys.stdout.write('refused: ' + type(e).__name__)\n"
    "    sys.exit(0)\n";

// Runs the script over the bytes (argument 1) and the further arguments.
std::string runLxml(const std::string& script, const std::string& bytes, const std::vector<std::string>& arguments)
{
    // The folder has to outlive the command, which reads both files from it.
    TemporaryFolder folder;
    writeFile(folder / "lxml.py", script);
    writeFile(folder / "in.xml", bytes);
    // -I keeps the script's own folder off Python's module path. Without it "from lxml import
    // etree" would find this lxml.py and not the library.
    std::string command = "/usr/bin/python3 -I " + quote((folder / "lxml.py").string()) + " " +
                          quote((folder / "in.xml").string());
    for (const std::string& argument : arguments)
        command += " " + quote(argument);
    return runOk(command);
}

}  // namespace

std::string lxmlC14n(const std::string& bytes)
{
    // A refused document exits with status 0, so runOk does not fail the test and the caller can
    // compare the "refused: " text itself.
    static const std::string script =
        std::string(lxmlParser) + lxmlRootOrRefused +
        "sys.stdout.buffer.write(etree.tostring(root, method='c14n', exclusive=True, with_comments=False))\n";
    return runLxml(script, bytes, {});
}

std::string lxmlTree(const std::string& bytes, const std::string& id)
{
    // Prefixes are never printed, so two documents that differ only in prefixes give equal lines.
    // Attributes are sorted because their order means nothing, and repr makes white space visible.
    // The tail of the starting element is skipped, as it lies outside that element. An id that
    // matches nothing makes [0] raise, which ends in a non-zero exit.
    static const std::string script =
        std::string(lxmlParser) + lxmlRootOrRefused +
        "if len(sys.argv) > 2:\n"
        "    root = root.xpath('//*[@id=$id]', id=sys.argv[2])[0]\n"
        "out = []\n"
        "def walk(node, depth):\n"
        "    pad = '  ' * depth\n"
        "    if isinstance(node, etree._Comment):\n"
        "        out.append(pad + 'comment ' + repr(node.text))\n"
        "    elif isinstance(node, etree._ProcessingInstruction):\n"
        "        out.append(pad + 'pi ' + node.target + ' ' + repr(node.text))\n"
        "    else:\n"
        "        q = etree.QName(node)\n"
        "        out.append(pad + 'element ' + repr(q.namespace) + ' ' + q.localname)\n"
        "        for name in sorted(node.attrib.keys()):\n"
        "            a = etree.QName(name)\n"
        "            out.append(pad + '  attribute ' + repr(a.namespace) + ' ' + a.localname + '=' + repr(node.attrib[name]))\n"
        "        if node.text:\n"
        "            out.append(pad + '  text ' + repr(node.text))\n"
        "        for child in node:\n"
        "            walk(child, depth + 1)\n"
        "    if depth > 0 and node.tail:\n"
        "        out.append(pad + 'text ' + repr(node.tail))\n"
        "walk(root, 0)\n"
        "sys.stdout.write('\\n'.join(out) + '\\n')\n";
    // The script looks at the number of arguments, so an empty id must be left out and not passed
    // as "".
    return runLxml(script, bytes, id.empty() ? std::vector<std::string>{} : std::vector<std::string>{id});
}

std::string lxmlElementC14n(const std::string& bytes, const std::string& id)
{
    // There is no refusal branch here: a document that does not parse ends the script with an
    // error status and so fails the test.
    static const std::string script =
        std::string(lxmlParser) +
        "element = etree.fromstring(data, parser).xpath('//*[@id=$id]', id=sys.argv[2])[0]\n"
        "sys.stdout.buffer.write(etree.tostring(element, method='c14n', exclusive=True, with_comments=True))\n";
    return runLxml(script, bytes, {id});
}

std::string place(const std::string& doc, const std::string& signature)
{
    // The last "</" begins the root's end tag: "<r><a/></r>" with "<S/>" gives "<r><a/><S/></r>".
    // A document with no end tag makes substr throw std::out_of_range.
    const size_t close = doc.rfind("</");
    return doc.substr(0, close) + signature + doc.substr(close);
}

std::string run(const std::string& command, int& status)
{
    FILE* pipe = popen((testsupport::timeoutCommand(60) + command).c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run " + command);
    std::string out;
    char buffer[4096];
    size_t n;
    // Reading up to the end before pclose keeps the child from blocking on a full pipe. Appending
    // by count keeps zero bytes, which UTF-16 output has.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int raw = pclose(pipe);
    // An end by signal carries no exit code and is given as -1, which runOk counts as failure.
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

std::string runOk(const std::string& command)
{
    int status = 0;
    std::string out = run(command, status);
    // ADD_FAILURE does not stop the test, so the caller still receives whatever was printed.
    if (status != 0)
        ADD_FAILURE() << "command failed (" << status << "): " << command;
    return out;
}

std::vector<C14nCase> readCases(const std::filesystem::path& path)
{
    const std::string text = readFile(path);
    std::vector<C14nCase> cases;
    // Points into cases.back(). A push_back may move the records, so section is set anew right
    // after it and not used in between.
    std::string* section = nullptr;
    size_t pos = 0;
    // Lines are stored with a newline each, and closing a section drops the last one: "<a>",
    // "</a>" ends as "<a>\n</a>". A text that should end in a newline therefore needs a blank line
    // after it in the table.
    auto close = [&] {
        if (section && !section->empty() && section->back() == '\n')
            section->pop_back();
    };
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without a newline runs to the end of the text; pos then passes the size and
        // the loop stops.
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.rfind("=== ", 0) == 0) {
            close();
            C14nCase c;
            std::istringstream words(line.substr(4));
            std::string flag;
            // "=== name xmllint" sets the flag; with no second word flag stays empty and xmllint
            // false. Lines ahead of the first header are dropped, since section is still null.
            words >> c.name >> flag;
            c.xmllint = flag == "xmllint";
            cases.push_back(c);
            section = &cases.back().input;
        } else if (line == "--- c14n" && section) {
            close();
            section = &cases.back().c14n;
        } else if (line == "--- smev" && section) {
            close();
            section = &cases.back().smev;
        } else if (section) {
            *section += line + "\n";
        }
    }
    close();
    return cases;
}

}  // namespace xmltest
