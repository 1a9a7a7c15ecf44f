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

}  // namespace

IntegrityList::exceptions::DigestsNotFound::DigestsNotFound(const std::string& text)
    : Base("Digests not found in text `" + text + "`")
{
}

IntegrityList::exceptions::InvalidDigest::InvalidDigest(const std::string& file, const std::string& given,
                                                        const std::string& correct)
    : Base("Invalid digest for " + file + " (given is " + given + " , correct is " + correct + ")")
{
}

bool IntegrityList::parseLine(const std::string& line, std::string& name, std::string& digest)
{
    // The name is greedy: take the last place; it must leave a non-empty name.
    for (size_t at = line.size(); at-- > 1;) {
        if (line[at] == ':' && at + 2 < line.size() && line[at + 1] == ' ' && upperHex(line[at + 2])) {
            size_t end = at + 2;
            while (end < line.size() && upperHex(line[end]))
                ++end;
            name = line.substr(0, at);
            digest = line.substr(at + 2, end - at - 2);
            return true;
        }
    }
    return false;
}

IntegrityList::Entries IntegrityList::parse() const
{
    const std::string text = source_();
    Entries entries;
    bool found = false;
    // Lines end at LF or CR, neither of which belongs to an entry.
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find_first_of("\r\n", begin);
        if (end == std::string::npos)
            end = text.size();
        std::string name;
        std::string digest;
        if (parseLine(text.substr(begin, end - begin), name, digest)) {
            entries[name] = digest;
            found = true;
        }
        begin = end + 1;
    }
    if (!found)
        throw exceptions::DigestsNotFound(text);
    return entries;
}

void IntegrityList::check() const
{
    for (const auto& [file, given] : parse()) {
        const std::string content = hoardix::files::read(templates::expand(file));
        const std::string correct =
            toHex(gostdigest::of(crypto::Digest::Algorithm(0), std::vector<uint8_t>(content.begin(), content.end())));
        if (correct != given)
            throw exceptions::InvalidDigest(file, given, correct);
    }
}

std::shared_ptr<IntegrityList::Store> IntegrityList::storage(const std::filesystem::path& folder)
{
    return makeGOSTIntegrityStorage<std::vector<uint8_t>>(folder, ".txt", false);
}

IntegrityList::Source IntegrityList::source(const std::filesystem::path& folder)
{
    std::shared_ptr<Store> store = storage(folder);
    return [store]() {
        const std::vector<uint8_t> bytes = store->get(hoardix::Usi("integrity_list"));
        return std::string(bytes.begin(), bytes.end());
    };
}
