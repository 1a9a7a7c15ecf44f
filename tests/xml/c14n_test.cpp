// The exclusive canonicaliser and the SMEV transform against the golden
// table, xmllint, and the cases the table cannot hold.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "XmlTestSupport.h"
#include "xml/Canonicalizer.h"
#include "xml/SmevTransform.h"

using namespace xmltest;

namespace {

// Reads the table again on each call. A table that cannot be read throws, so the calling test
// fails and does not pass over an empty list.
std::vector<C14nCase> cases() { return readCases(dataPath("c14n_cases.txt")); }

TEST(C14nTable, CanonicalTextAndTransform)
{
    const auto table = cases();
    // The loop below passes trivially on an empty table, so a misread file has to be caught here.
    ASSERT_GE(table.size(), 20u);
    for (const C14nCase& c : table) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(xmlsec::canonicalize(c.input), c.c14n);
        // The transform gets the expected canonical text and not the canonicaliser's answer, so a
        // fault in one is not reported as a fault in the other.
        EXPECT_EQ(xmlsec::SmevTransform().apply(c.c14n), c.smev);
    }
}

TEST(C14nTable, XmllintAgrees)
{
    TemporaryFolder folder;
    for (const C14nCase& c : cases()) {
        // Only the cases marked in the table go to xmllint; the others are held to the golden text
        // alone.
        if (!c.xmllint)
            continue;
        SCOPED_TRACE(c.name);
        // The same file is overwritten for each case, which works because runOk waits for xmllint
        // to finish.
        writeFile(folder / "in.xml", c.input);
        EXPECT_EQ(runOk("xmllint --exc-c14n " + quote((folder / "in.xml").string())), c.c14n);
    }
}

// Canonicalising the canonical text again changes nothing.
TEST(C14nTable, CanonicalTextIsAFixedPoint)
{
    for (const C14nCase& c : cases()) {
        SCOPED_TRACE(c.name);
        // Takes the table's canonical text as the input, so this also checks that the golden text
        // is itself a document the canonicaliser reads.
        EXPECT_EQ(xmlsec::canonicalize(c.c14n), c.c14n);
    }
}

// Returns the first match in document order, or an empty node when no id matches. The node belongs
// to d and must not be used after d is gone.
pugi::xml_node byId(const pugi::xml_document& d, const char* id)
{
    return d.find_node([id](const pugi::xml_node& n) { return std::string(n.attribute("id").value()) == id; });
}

// A subtree takes the bindings its names use from the ancestors; bindings
// it does not use stay out; xmllint over the element written alone with
// the same declarations agrees.
TEST(C14nNode, SubtreeTakesUsedAncestorNamespaces)
{
    // The three declarations stand on r, outside the chosen element: p is used by p:e and its
    // attribute, the default namespace only by c, and u by nothing.
    const std::string text =
        "<r xmlns=\"urn:d\" xmlns:p=\"urn:p\" xmlns:u=\"urn:unused\">\n"
        "  <p:e id=\"x\" p:a=\"1\" b=\"2\">\n    <c>t</c>\n  </p:e>\n</r>";
    pugi::xml_document d;
    xmlsec::parseDocument(d, text);
    // Attributes sort by namespace URI and then local name, so b and id, which have none, come
    // before p:a although the source has another order. The default namespace appears on c, the
    // first element written that uses it, and xmlns:u nowhere.
    const std::string expected =
        "<p:e xmlns:p=\"urn:p\" b=\"2\" id=\"x\" p:a=\"1\">\n    <c xmlns=\"urn:d\">t</c>\n  </p:e>";
    EXPECT_EQ(xmlsec::canonicalizeNode(byId(d, "x")), expected);

    TemporaryFolder folder;
    // xmllint canonicalises a whole document, so the element is written as a root and the bindings
    // it had from r are declared on it directly.
    writeFile(folder / "e.xml",
              "<p:e xmlns=\"urn:d\" xmlns:p=\"urn:p\" id=\"x\" p:a=\"1\" b=\"2\">\n    <c>t</c>\n  </p:e>");
    EXPECT_EQ(runOk("xmllint --exc-c14n " + quote((folder / "e.xml").string())), expected);
}

// A default namespace in effect above the apex but not used by it: the
// apex writes no xmlns, an unqualified descendant needs no xmlns="".
TEST(C14nNode, UnqualifiedApexUnderDefaultNamespace)
{
    pugi::xml_document d;
    // Exclusive canonical form writes xmlns="" only to cancel a default namespace already written
    // by an output ancestor. Nothing above e is output, so there is nothing to cancel, and f
    // inherits that state.
    xmlsec::parseDocument(d, "<r xmlns=\"urn:d\"><e xmlns=\"\" id=\"x\"><f/></e></r>");
    EXPECT_EQ(xmlsec::canonicalizeNode(byId(d, "x")), "<e id=\"x\"><f></f></e>");
}

// The declaration ends with a newline, which counts in the byte positions that the refusals below
// report.
std::string declared(const std::string& encoding)
{
    return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\n";
}

// Every declared encoding is read as libxml2 reads it, or refused where it
// refuses, with a reason that names the encoding.
TEST(C14nEncodings, ReadAsLxmlReadsThem)
{
    // Mixes Cyrillic, é, a dash and №, which no single-byte encoding of the table covers together,
    // so this text serves the UTF-8 and UTF-16 rows only.
    const std::string body = "<doc a=\"Привет\" b=\"é\">Съешь же ещё <i>этих</i> булок — №1</doc>";
    // Keeps to ASCII and Cyrillic letters, which windows-1251 and KOI8-R both have; a long dash
    // would stop iconv for KOI8-R.
    const std::string russian = "<doc a=\"Привет\">Съешь же ещё <i>этих</i> мягких булок</doc>";
    const std::string latin = "<doc a=\"éà\">Ça, übel, naïve — no</doc>";
    // Has no long dash, because ISO-8859-1 has no such character.
    const std::string latin1 = "<doc a=\"éà\">Ça, übel, naïve</doc>";
    struct Row {
        const char* name;
        std::string bytes;
        bool read;            // lxml reads it
        const char* refusal;  // the start of our reason when refused
    };
    // The byte order marks are written by hand, as iconv adds none for UTF-16LE or UTF-16BE.
    // Positions count from 0: the US-ASCII declaration with its newline is 42 bytes and "<doc>" 5,
    // so the bad byte is at 47; "windows-1251" is four letters longer, which gives 51. The lone
    // surrogate is the byte pair 00 D8, and its string needs the explicit length 2 because it
    // starts with a zero byte.
    const std::vector<Row> rows = {
        {"UTF-8 declared", declared("UTF-8") + body, true, ""},
        {"UTF-8 undeclared", body, true, ""},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + body, true, ""},
        {"UTF-16LE with BOM", "\xFF\xFE" + encoded(declared("UTF-16") + body, "UTF-16LE"), true, ""},
        {"UTF-16BE with BOM", "\xFE\xFF" + encoded(declared("UTF-16") + body, "UTF-16BE"), true, ""},
        {"UTF-16LE without BOM", encoded(declared("UTF-16") + body, "UTF-16LE"), true, ""},
        {"UTF-16BE without BOM", encoded(declared("UTF-16") + body, "UTF-16BE"), true, ""},
        {"UTF-16 with a lone surrogate", "\xFF\xFE" + encoded("<doc>", "UTF-16LE") + std::string("\x00\xD8", 2) +
                                             encoded("</doc>", "UTF-16LE"), false, "invalid xml: invalid UTF-16"},
        {"UTF-16 declared over 8-bit bytes", declared("UTF-16") + "<doc/>", false,
         "invalid xml: the document is declared \"UTF-16\""},
        {"ISO-8859-1", encoded(declared("ISO-8859-1") + latin1, "ISO-8859-1"), true, ""},
        {"latin1", encoded(declared("latin1") + latin1, "ISO-8859-1"), true, ""},
        {"US-ASCII", declared("US-ASCII") + "<doc a=\"x\">plain</doc>", true, ""},
        {"US-ASCII with an 8-bit byte", declared("US-ASCII") + "<doc>\xE9</doc>", false,
         "invalid xml: byte 0xE9 at 47 is no character of US-ASCII"},
        {"windows-1251", encoded(declared("windows-1251") + russian, "CP1251"), true, ""},
        {"CP1251", encoded(declared("CP1251") + russian, "CP1251"), true, ""},
        {"windows-1251 byte 0x98", declared("windows-1251") + "<doc>\x98</doc>", false,
         "invalid xml: byte 0x98 at 51 is no character of windows-1251"},
        {"KOI8-R", encoded(declared("KOI8-R") + russian, "KOI8-R"), true, ""},
        {"koi8-r", encoded(declared("koi8-r") + russian, "KOI8-R"), true, ""},
        {"UTF-8 declared over windows-1251 bytes", encoded(declared("UTF-8") + russian, "CP1251"), false,
         "invalid xml: invalid UTF-8 at"},
        {"an unknown name", declared("x-unknown-8") + "<doc>x</doc>", false,
         "invalid xml: the encoding \"x-unknown-8\" is not supported"},
        {"EBCDIC", declared("IBM037") + "<doc>x</doc>", false, "invalid xml: the encoding \"IBM037\" is not supported"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string lxml = lxmlC14n(row.bytes);
        // Checks the table's own claim first: if lxml starts to read or refuse a row differently,
        // this line fails, whatever our canonicaliser does.
        EXPECT_EQ(lxml.rfind("refused: ", 0) != 0, row.read) << lxml;
        // canonicalize reports errors on standard output and returns "". The capture must be
        // collected before the next one starts, since gtest allows one at a time.
        testing::internal::CaptureStdout();
        const std::string ours = xmlsec::canonicalize(row.bytes);
        const std::string printed = testing::internal::GetCapturedStdout();
        if (row.read) {
            EXPECT_EQ(ours, lxml) << printed;
        } else {
            EXPECT_EQ(ours, "");
            // Only the start of the line is compared, so the rest of a reason may change freely.
            EXPECT_EQ(printed.rfind(std::string("ERROR: ") + row.refusal, 0), 0u) << printed;
        }
    }
}

TEST(C14nFailures, EmptyTextAndOneErrorLine)
{
    // Several of these are well-formed as plain XML 1.0 and break only the namespace rules, such
    // as "<p:a/>" or "<a:b:c .../>", so a parser's well-formedness check alone would accept them.
    // The two DOCTYPE rows are well-formed too and are refused for what they declare.
    const char* bad[] = {
        "<a><b></a>",                                            // malformed
        "",                                                      // nothing
        "<a/><b/>",                                              // two roots
        "<p:a/>",                                                // undeclared prefix
        "<a p:x=\"1\"/>",                                        // undeclared attribute prefix
        "<a xmlns:p=\"urn:p\" xmlns:q=\"urn:p\" p:x=\"1\" q:x=\"2\"/>",  // one expanded name twice
        "<a x=\"1\" x=\"2\"/>",                                  // repeated attribute
        "<a xmlns:p=\"\"/>",                                     // prefix undeclared
        "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",            // entity declarations
        "<!DOCTYPE a [<!ATTLIST a x CDATA \"d\">]><a/>",         // attribute defaults
        "<a:b:c xmlns:a=\"urn:a\"/>",                            // two colons
        "<a xmlns=\"urn:a\" xmlns=\"urn:b\"/>",                    // default declared twice
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        testing::internal::CaptureStdout();
        const std::string out = xmlsec::canonicalize(text);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "");
        EXPECT_EQ(printed.rfind("ERROR: ", 0), 0u) << printed;
        // Exactly one newline means that a failure prints one line, also when the input has more
        // than one thing wrong.
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    }
}

// One element may declare at most 10 000 namespaces; a document may be at
// most 10 MiB. Each limit is named when refused.
TEST(C14nFailures, DeclarationsAndSizeBounded)
{
    // The child uses prefix p7, so count must be at least 8 for the text to be a valid document.
    const auto declaring = [](size_t count) {
        std::string text = "<r";
        for (size_t i = 0; i < count; ++i)
            text += " xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
        return text + "><p7:c/></r>";
    };
    // None of the 10000 declarations is used by r, so r is written bare, and c carries the single
    // one it needs.
    EXPECT_EQ(xmlsec::canonicalize(declaring(10000)), "<r><p7:c xmlns:p7=\"urn:7\"></p7:c></r>");
    testing::internal::CaptureStdout();
    EXPECT_EQ(xmlsec::canonicalize(declaring(10001)), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: invalid xml: more than 10000 namespace declarations on one element\n");

    const std::string open = "<r>", close = "</r>";
    // 10 * 1024 * 1024 is 10485760; less 3 bytes for "<r>" and 4 for "</r>" that leaves 10485753
    // letters, so the document is exactly at the limit.
    std::string fits = open + std::string(10 * 1024 * 1024 - open.size() - close.size(), 'x') + close;
    EXPECT_EQ(xmlsec::canonicalize(fits), fits);
    // Position 3 is just after "<r>", so the document stays well-formed and is now 10485761 bytes:
    // only its size can be the reason for refusal.
    fits.insert(3, "y");
    testing::internal::CaptureStdout();
    EXPECT_EQ(xmlsec::canonicalize(fits), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR: invalid xml: the document is larger than 10485760 bytes, the most that the XML operations take\n");
}

// Nesting the recursive walks could not take is refused, not run.
TEST(C14nFailures, DeepNesting)
{
    // 200000 pairs of 3 and 4 bytes make 1400000 bytes, far below the size limit, so the depth
    // check is what has to answer.
    std::string deep;
    for (size_t i = 0; i < 200000; ++i)
        deep += "<a>";
    for (size_t i = 0; i < 200000; ++i)
        deep += "</a>";
    testing::internal::CaptureStdout();
    EXPECT_EQ(xmlsec::canonicalize(deep), "");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("nested deeper than 1024"), std::string::npos);
    std::string fits, close;
    for (size_t i = 0; i < 1000; ++i) {
        fits += "<a>";
        close += "</a>";
    }
    // 1000 levels lie under the limit of 1024 and have to pass; the text is already canonical and
    // comes back unchanged.
    EXPECT_EQ(xmlsec::canonicalize(fits + close), fits + close);
    // The transform reports the same input by an exception, where canonicalize prints a line and
    // returns "".
    EXPECT_THROW(xmlsec::SmevTransform().apply(deep), std::runtime_error);
}

TEST(SmevTransform, ParseErrorAndRestartedNumbering)
{
    // One object serves the three calls on purpose: a failed call must leave nothing behind, and
    // each later call must start its numbering afresh.
    xmlsec::SmevTransform t;
    try {
        t.apply("");
        // Reached only when apply did not throw; FAIL returns from the test and is not caught
        // below.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("invalid input: ", 0), 0u);
        EXPECT_NE(std::string(e.what()).find(" at 0"), std::string::npos);
    }
    EXPECT_EQ(t.apply("<a xmlns=\"urn:a\"/>"), "<ns1:a xmlns:ns1=\"urn:a\"></ns1:a>");
    // A counter kept from the call before would give ns2 here, and a kept binding would show
    // urn:a.
    EXPECT_EQ(t.apply("<a xmlns=\"urn:b\"/>"), "<ns1:a xmlns:ns1=\"urn:b\"></ns1:a>");
}

// Documents that differ in what a reader sees never transform to one text:
// escaped markup against markup, text after the first child, a changed
// prefixed attribute, a namespace URI, CDATA against markup.
TEST(SmevTransform, DistinctDocumentsStayDistinct)
{
    // Each pair stands for one shortcut that would merge two documents. If the quotes in
    // v="x&quot; w=&quot;y" were written unescaped, for example, the text would read as the two
    // attributes v="x" w="y". The last pair holds the transform to keeping a run of spaces at its
    // length.
    const std::pair<const char*, const char*> pairs[] = {
        {"<a>&lt;b&gt;&lt;/b&gt;</a>", "<a><b/></a>"},
        {"<a>x<b/>y</a>", "<a>xy<b/></a>"},
        {"<a>x<b/>y</a>", "<a>x<b/></a>"},
        {"<a xmlns:p=\"urn:p\" p:v=\"1\"/>", "<a xmlns:p=\"urn:p\" p:v=\"2\"/>"},
        {"<a xmlns:p=\"urn:p\" p:v=\"1\"/>", "<a/>"},
        {"<p:a xmlns:p=\"urn:p\"/>", "<p:a xmlns:p=\"urn:q\"/>"},
        {"<a><![CDATA[<b></b>]]></a>", "<a><b/></a>"},
        {"<a v=\"x&quot; w=&quot;y\"/>", "<a v=\"x\" w=\"y\"/>"},
        {"<a>a b</a>", "<a>a  b</a>"},
    };
    for (const auto& [one, two] : pairs) {
        SCOPED_TRACE(std::string(one) + " / " + two);
        const std::string c1 = xmlsec::canonicalize(one), c2 = xmlsec::canonicalize(two);
        // canonicalize gives "" on failure, so a pair that did not parse is stopped here and never
        // reaches the comparison as two equal texts or an exception.
        ASSERT_FALSE(c1.empty());
        ASSERT_FALSE(c2.empty());
        // Each side gets a new transform, so a difference can come only from the texts and not
        // from state left by the first call.
        EXPECT_NE(xmlsec::SmevTransform().apply(c1), xmlsec::SmevTransform().apply(c2));
    }
}

}  // namespace
