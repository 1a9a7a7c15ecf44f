#include "StorageFiles.h"

#include <algorithm>
#include <iterator>
#include <set>

#include <botan/base64.h>
#include <easylogging++.h>

#include "StorageResources.h"
#include "asn/ASNModuleException.h"
#include "LogMarks.h"
#include "exceptions/Exceptions.h"
#include "platform/Platform.h"
#include "platform/SafeFolder.h"

namespace certstorage {

namespace {

const std::string begin = "-----BEGIN ";
// How many refusals of a file's blocks its error names.
const size_t refusalsShown = 8;
// The most revocation lists one file may hold: a machine's store holds the
// lists of its CAs, not a flood of them.
const size_t revocationListsLimit = 1000;
// The most new certificates one file may bring into the trusted store,
// which every account of the machine reads at its start; repeats and
// certificates stored already do not count.
const size_t trustedCertificatesLimit = 1000;
const std::string dashes = "-----";

// Whether the line holds nothing from `at` to its end but spaces, tabs and
// a carriage return.
bool blankToLineEnd(const std::string& text, size_t at)
{
    for (; at < text.size() && text[at] != '\n'; ++at)
        if (text[at] != ' ' && text[at] != '\t' && text[at] != '\r')
            return false;
    return true;
}

// The first boundary line at or after `from` (RFC 7468: boundaries are
// lines of their own; other text is explanatory): a line that starts with
// `pattern` and, after the "-----" that closes it (the first one after the
// pattern when `label` is set, else the pattern's own end), holds nothing
// but blanks.
size_t findBoundary(const std::string& text, const std::string& pattern, size_t from, bool label)
{
    for (size_t at = text.find(pattern, from); at != std::string::npos; at = text.find(pattern, at + 1)) {
        if (at != 0 && text[at - 1] != '\n')
            continue;
        size_t closed = at + pattern.size();
        if (label) {
            const size_t dashesAt = text.find(dashes, closed);
            if (dashesAt == std::string::npos || text.find('\n', closed) < dashesAt)
                continue;
            closed = dashesAt + dashes.size();
        }
        if (blankToLineEnd(text, closed))
            return at;
    }
    return std::string::npos;
}

size_t findBegin(const std::string& text, size_t from) { return findBoundary(text, begin, from, true); }

std::string blockName(size_t index, size_t count)
{
    return "block " + std::to_string(index + 1) + " of " + std::to_string(count);
}

// exceptions::Base keeps its code in the text: "[1140] ...".
std::string describeError(const std::exception& error)
{
    if (const auto* base = dynamic_cast<const exceptions::Base*>(&error))
        return "[" + std::to_string(base->code()) + "] " + base->what();
    return error.what();
}

// Refuses block `index` of `count` for `error`, the exception being handled:
// with one block its own error, with several exceptions::InvalidPEMFile
// naming the block.
[[noreturn]] void refuseBlock(size_t index, size_t count, const std::filesystem::path& path,
                              const std::exception& error)
{
    if (count == 1)
        throw;
    throw exceptions::InvalidPEMFile(path, blockName(index, count) + ": " + describeError(error));
}

// The error's own line, for an error built while its catcher was to log it
// (logging::LoggedByCatcher) that goes on as it is.
void logLetGo(const std::exception& error)
{
    if (const auto* base = dynamic_cast<const exceptions::Base*>(&error))
        base->log();
}

// refuseBlock for a refusal caught while the file's loop logs the refusals.
[[noreturn]] void refuseCaughtBlock(size_t index, size_t count, const std::filesystem::path& path,
                                    const std::exception_ptr& refusal)
{
    try {
        std::rethrow_exception(refusal);
    } catch (const std::exception& error) {
        if (count == 1)
            logLetGo(error);
        refuseBlock(index, count, path, error);
    }
}

// Adds the planned blocks with `add`, in order, into `added`; when one
// fails, those added are taken back with `remove` and the block refused.
template <class Add, class Remove>
void addPlanned(const std::vector<Bytes>& objects, const std::vector<size_t>& planned,
                const std::filesystem::path& path, const char* kind, Add add, Remove remove,
                std::vector<hoardix::Usi>& added)
{
    for (const size_t i : planned) {
        try {
            added.push_back(add(objects[i]));
        } catch (const std::exception& error) {
            for (const hoardix::Usi& usi : added) {
                try {
                    remove(usi);
                } catch (const std::exception& undoError) {
                    LOG(ERROR) << "Can not take back the " << kind << " with usi " << std::string(usi) << ": "
                               << undoError.what();
                }
            }
            refuseBlock(i, objects.size(), path, error);
        }
    }
}

// With no block added: the one block's own refusal, or
// exceptions::InvalidPEMFile naming the first refusals and how many more
// (a file of many blocks makes no error text of its size).
void refuseWhenNoneAdded(const BlocksAdded& result, const std::filesystem::path& path)
{
    if (!result.added.empty() || result.skipped.size() < result.blocks)
        return;
    if (result.blocks == 1) {
        try {
            std::rethrow_exception(result.skipped.at(0).refusal);
        } catch (const std::exception& error) {
            logLetGo(error);
            throw;
        }
    }
    const size_t shown = std::min(result.skipped.size(), refusalsShown);
    std::string detail;
    for (size_t i = 0; i < shown; ++i)
        detail += (detail.empty() ? "" : "; ") + blockName(result.skipped[i].index, result.blocks) + ": " +
                  result.skipped[i].error;
    if (result.skipped.size() > shown)
        detail += "; and " + std::to_string(result.skipped.size() - shown) + " more blocks refused";
    throw exceptions::InvalidPEMFile(path, detail);
}

Bytes readFile(const std::filesystem::path& path)
{
    try {
        const std::string content = platform::readInputFile(path);
        return Bytes(content.begin(), content.end());
    } catch (const platform::Error& error) {
        throw exceptions::InvalidPEMFile(path, "can not open the file: " + platform::inputFileRefusal(error.code()));
    }
}

}  // namespace

std::vector<Bytes> splitObjects(const Bytes& bytes, const std::string& name)
{
    const std::string text(bytes.begin(), bytes.end());
    size_t at = findBegin(text, 0);
    if (at == std::string::npos)
        return {bytes};
    std::vector<std::pair<size_t, size_t>> bodies;
    while (at != std::string::npos) {
        const size_t labelEnd = text.find(dashes, at + begin.size());
        const size_t bodyStart = labelEnd == std::string::npos ? labelEnd : text.find('\n', labelEnd);
        const std::string label =
            labelEnd == std::string::npos ? "" : text.substr(at + begin.size(), labelEnd - at - begin.size());
        const size_t end =
            bodyStart == std::string::npos ? bodyStart : findBoundary(text, "-----END " + label + dashes, bodyStart + 1, false);
        if (end == std::string::npos)
            throw exceptions::InvalidPEMFile(name, "block " + std::to_string(bodies.size() + 1) +
                                                       " has no matching END line");
        bodies.emplace_back(bodyStart, end);
        at = findBegin(text, end + 1);
    }
    std::vector<Bytes> objects;
    for (size_t i = 0; i < bodies.size(); ++i) {
        std::string body;
        for (size_t k = bodies[i].first; k < bodies[i].second; ++k)
            if (text[k] != '\r' && text[k] != '\n' && text[k] != ' ' && text[k] != '\t')
                body += text[k];
        try {
            const Botan::secure_vector<uint8_t> decoded = Botan::base64_decode(body);
            objects.emplace_back(decoded.begin(), decoded.end());
        } catch (const std::exception& error) {
            // Botan's text quotes the byte that is not base64.
            throw exceptions::InvalidPEMFile(name,
                                             blockName(i, bodies.size()) + ": " + asnmodule::printable_text(error.what()));
        }
    }
    return objects;
}

std::vector<Bytes> readObjects(const std::filesystem::path& path)
{
    return splitObjects(readFile(path), path.string());
}

Bytes derOf(const Bytes& bytes)
{
    return splitObjects(bytes, "certificate").at(0);
}

bool severalBlocks(const Bytes& bytes)
{
    const std::string text(bytes.begin(), bytes.end());
    const size_t first = findBegin(text, 0);
    return first != std::string::npos && findBegin(text, first + begin.size()) != std::string::npos;
}

std::string describe(const Skipped& skipped, size_t blocks)
{
    return blockName(skipped.index, blocks) + " skipped (" + skipped.why + "): " + skipped.error;
}

std::vector<std::string> describeSkipped(const BlocksAdded& result)
{
    std::vector<std::string> lines;
    const size_t shown = std::min(result.skipped.size(), refusalsShown);
    for (size_t i = 0; i < shown; ++i)
        lines.push_back(describe(result.skipped[i], result.blocks));
    if (result.skipped.size() > shown)
        lines.push_back("and " + std::to_string(result.skipped.size() - shown) + " more blocks skipped");
    return lines;
}

CertificatesAdded addCertificates(const std::shared_ptr<Storages>& storages, const std::string& storageName,
                                  const std::vector<Bytes>& objects, const std::filesystem::path& path,
                                  std::shared_ptr<EngineHolder> holder)
{
    const CertsResource certificates(storages, std::move(holder));
    CertificatesAdded result;
    result.blocks = objects.size();
    std::set<std::string> usis;
    std::vector<size_t> planned;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Each refusal is logged once, by the file: skipped ones in its
        // summary, the one that refuses the file in that error.
        std::exception_ptr refused;
        {
            const logging::LoggedByCatcher byTheFile;
            try {
                const hoardix::Usi usi = certificates.check(storageName, objects[i]);
                if (!usis.insert(usi).second)
                    throw exceptions::Repeated(usi);
                planned.push_back(i);
            } catch (const exceptions::Repeated& error) {
                result.skipped.push_back({i, "already present", describeError(error), std::current_exception()});
            } catch (const exceptions::NotSupported& error) {
                if (certificates.wrongStorage(storageName, x509cert::x509Certificate(objects[i])))
                    result.skipped.push_back({i, "wrong storage", describeError(error), std::current_exception()});
                else
                    refused = std::current_exception();
            } catch (const std::exception&) {
                refused = std::current_exception();
            }
        }
        if (refused)
            refuseCaughtBlock(i, objects.size(), path, refused);
        if (storageName == "TrustedCA" && planned.size() > trustedCertificatesLimit)
            throw exceptions::InvalidPEMFile(path, "more than the " + std::to_string(trustedCertificatesLimit) +
                                                       " certificates a file may bring into `TrustedCA`: " +
                                                       blockName(i, objects.size()) + " is new certificate number " +
                                                       std::to_string(planned.size()));
    }
    // Each one added is taken back when a later write fails.
    addPlanned(
        objects, planned, path, "certificate",
        [&](const Bytes& bytes) { return certificates.add(storageName, bytes); },
        [&](const hoardix::Usi& usi) { storages->get(storageName)->certificates->remove(usi); }, result.added);
    return result;
}

CertificatesAdded addCertificatesFile(const std::shared_ptr<Storages>& storages, const std::string& storageName,
                                      const std::filesystem::path& path)
{
    return addCertificatesFile(storages, storageName, path, readFile(path));
}

CertificatesAdded addCertificatesFile(const std::shared_ptr<Storages>& storages, const std::string& storageName,
                                      const std::filesystem::path& path, const Bytes& content)
{
    const std::vector<Bytes> objects = splitObjects(content, path.string());
    CertificatesAdded result = addCertificates(storages, storageName, objects, path);
    refuseWhenNoneAdded(result, path);
    return result;
}

BlocksAdded addRevocationLists(const std::shared_ptr<Metastorage>& trusted, const std::vector<Bytes>& objects,
                               const std::filesystem::path& path)
{
    if (objects.size() > revocationListsLimit)
        throw exceptions::InvalidPEMFile(path, std::to_string(objects.size()) + " lists in one file, more than the " +
                                                   std::to_string(revocationListsLimit) + " taken");
    const RevokedCertsListsResource lists(trusted, std::make_shared<EngineHolder>());
    // What the store holds, read once; a list of the file repeating a stored
    // one or one before it is skipped.
    KnownLists known(*trusted->revokedLists);
    KnownLists planned;
    BlocksAdded result;
    result.blocks = objects.size();
    std::vector<size_t> fresh;
    for (size_t i = 0; i < objects.size(); ++i) {
        // As for certificates, each refusal is logged once, by the file.
        std::exception_ptr refused;
        bool skipped = false;
        {
            const logging::LoggedByCatcher byTheFile;
            try {
                const RevokedCertificatesList parsed(objects[i]);
                if (const std::optional<std::string> stored = known.repeated(objects[i]))
                    throw exceptions::Repeated(*stored);
                if (const std::optional<std::string> earlier = planned.repeated(objects[i]))
                    throw exceptions::Repeated(*earlier);
            } catch (const exceptions::Repeated& error) {
                result.skipped.push_back({i, "already present", describeError(error), std::current_exception()});
                skipped = true;
            } catch (const std::exception&) {
                refused = std::current_exception();
            }
        }
        if (refused)
            refuseCaughtBlock(i, objects.size(), path, refused);
        if (skipped)
            continue;
        planned.note(blockName(i, objects.size()), objects[i]);
        fresh.push_back(i);
    }
    refuseWhenNoneAdded(result, path);
    // Each one added is taken back when a later write fails.
    addPlanned(
        objects, fresh, path, "list", [&](const Bytes& bytes) { return lists.add(bytes, &known); },
        [&](const hoardix::Usi& usi) { trusted->revokedLists->remove(usi); }, result.added);
    return result;
}

BlocksAdded addRevocationListsFile(const std::shared_ptr<Metastorage>& trusted, const std::filesystem::path& path)
{
    return addRevocationListsFile(trusted, path, readFile(path));
}

BlocksAdded addRevocationListsFile(const std::shared_ptr<Metastorage>& trusted, const std::filesystem::path& path,
                                   const Bytes& content)
{
    return addRevocationLists(trusted, splitObjects(content, path.string()), path);
}

}  // namespace certstorage
