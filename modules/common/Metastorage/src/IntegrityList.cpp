/*
 * Checks files against a text list of their digests. check() has parse() fetch the text through
 * source_ and split it into lines, which parseLine() turns into entries; it then hashes the file
 * behind each entry and compares the hex texts. source() builds a reader that takes the list from
 * a storage folder. A malformed line, a list without entries and a differing digest each end in an
 * exception, so a normal return from check() means that every entry matched.
 */
#include "IntegrityList.h"

#include "Crypto/Digest.h"
#include "Templates.h"
#include "Utils.h"
#include "hoardix/File.h"

namespace {

bool upperHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

bool blankLine(const std::string& line)
{
    for (char c : line)
        if (!blank(c))
            return false;
    return true;
}

}  // namespace

IntegrityList::exceptions::DigestsNotFound::DigestsNotFound(const std::string& text)
    : Base("Digests not found in text `" + text + "`")
{
}

IntegrityList::exceptions::UnreadableLine::UnreadableLine(size_t number, const std::string& line)
    : Base("Line " + std::to_string(number) + " of the integrity list is not `<file>: <digest in upper-case hex>`: `" +
           line + "`")
{
}

IntegrityList::exceptions::InvalidDigest::InvalidDigest(const std::string& file, const std::string& given,
                                                        const std::string& correct)
    : Base("Invalid digest for " + file + " (given is " + given + " , correct is " + correct + ")")
{
}

// Works backwards from the end of the line. For `a: b: AB` start stops at 6, giving the name `a:
// b` and the digest `AB`; for `: AB` it stops at 2, below the 3 that a name of one character
// needs. The outputs are written only on success.
bool IntegrityList::parseLine(const std::string& line, std::string& name, std::string& digest)
{
    // Blanks may follow the digest, nothing else.
    size_t end = line.size();
    while (end > 0 && blank(line[end - 1]))
        --end;
    size_t start = end;
    while (start > 0 && upperHex(line[start - 1]))
        --start;
    // The name is greedy: the digest is the run of digits ending the line.
    if (start == end || start < 3 || line[start - 1] != ' ' || line[start - 2] != ':')
        return false;
    name = line.substr(0, start - 2);
    digest = line.substr(start, end - start);
    return true;
}

IntegrityList::Entries IntegrityList::parse() const
{
    const std::string text = source_();
    Entries entries;
    // Lines end at LF or CR, neither of which belongs to an entry; a line
    // that is not an entry refuses the whole list, as its file would go
    // unchecked.
    size_t begin = 0;
    size_t number = 0;
    while (begin <= text.size()) {
        // The last line may lack a line end: end is then text.size(), begin becomes one more than
        // that and the loop stops.
        size_t end = text.find_first_of("\r\n", begin);
        if (end == std::string::npos)
            end = text.size();
        ++number;
        const std::string line = text.substr(begin, end - begin);
        std::string name;
        std::string digest;
        // A name listed twice keeps its last digest.
        if (parseLine(line, name, digest))
            entries[name] = digest;
        else if (!blankLine(line))
            throw exceptions::UnreadableLine(number, line);
        // CR LF is one line end.
        begin = text.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1;
    }
    if (entries.empty())
        throw exceptions::DigestsNotFound(text);
    return entries;
}

void IntegrityList::check() const
{
    // The first mismatch throws, so later entries are then not looked at.
    for (const auto& [file, given] : parse()) {
        const std::string content = hoardix::files::read(templates::expand(file), hoardix::files::limits::program, true);
        const std::string correct =
            toHex(gostdigest::of(crypto::Digest::Algorithm(0), std::vector<uint8_t>(content.begin(), content.end())));
        // An exact text comparison: the listed digest must have the length and letter case that
        // toHex() produces.
        if (correct != given)
            throw exceptions::InvalidDigest(file, given, correct);
    }
}

std::shared_ptr<IntegrityList::Store> IntegrityList::storage(const std::filesystem::path& folder)
{
    return makeGOSTIntegrityStorage<std::vector<uint8_t>>(folder, ".txt", false, hoardix::files::limits::list);
}

IntegrityList::Source IntegrityList::source(const std::filesystem::path& folder)
{
    std::shared_ptr<Store> store = storage(folder);
    // The lambda shares ownership of the store, keeping it alive after this function returns. The
    // list is fetched again at each call, not once here.
    return [store]() {
        const std::vector<uint8_t> bytes = store->get(hoardix::Usi("integrity_list"));
        return std::string(bytes.begin(), bytes.end());
    };
}
