// Certificate and CRL files as the command words read them: every PEM block
// of the file (or the whole file as DER), each added on its own. Blocks
// already present are skipped; the others are added all or none (CRLs), or
// each one that can be added is (certificates).
#ifndef TALVEX_CERTIFICATES_STORAGE_STORAGE_FILES_H
#define TALVEX_CERTIFICATES_STORAGE_STORAGE_FILES_H

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "EngineHolder.h"
#include "Metastorage.h"
#include "hoardix/Usi.h"

namespace certstorage {

using Bytes = std::vector<uint8_t>;

// The DER bytes of each "-----BEGIN ...-----" block in file order (its BEGIN
// and END lines each start a line); a text without any block is one DER
// object. A block whose body is not base64 or
// that has no END line throws exceptions::InvalidPEMFile naming the block.
// The file is read by the running account (see platform::readInputFile): a
// file that is refused there throws exceptions::InvalidPEMFile saying why.
std::vector<Bytes> readObjects(const std::filesystem::path& path);
// The same for bytes already read; `name` goes into the error text.
std::vector<Bytes> splitObjects(const Bytes& bytes, const std::string& name);
// PEM (the first block) or DER bytes as DER.
Bytes derOf(const Bytes& bytes);

// Whether the bytes hold more than one PEM block.
bool severalBlocks(const Bytes& bytes);

// A block of a file left out: already present (stored, or earlier in the
// file) or, for a certificate, for another storage (a self-signed one
// outside "TrustedCA").
struct Skipped {
    size_t index = 0;         // from 0
    std::string why;          // "already present", "wrong storage"
    std::string error;        // "[1140] ...", the refusal with its code
    std::exception_ptr refusal;
};

struct BlocksAdded {
    size_t blocks = 0;
    std::vector<hoardix::Usi> added;
    std::vector<Skipped> skipped;
};
using CertificatesAdded = BlocksAdded;

// "block 2 of 3 skipped (already present): [1140] ..."
std::string describe(const Skipped& skipped, size_t blocks);
// The lines that log the skipped blocks of a file: the first 8 described,
// then "and N more blocks skipped".
std::vector<std::string> describeSkipped(const BlocksAdded& result);

// Adds each certificate that can be added and skips the ones already present
// or for another storage. Any other refusal of a block refuses them all, as
// does a failed write (what was added is taken back): with one object its
// own error passes, with several exceptions::InvalidPEMFile names the block
// and carries the error's code and text. No certificate added is no error
// here: `added` is empty and `skipped` says why. A file brings at most 1000
// new certificates into "TrustedCA" (exceptions::InvalidPEMFile naming the
// bound and the block past it). `holder` is the engine of a
// logged-in client (it tells a self-signed certificate by its signature);
// the command words have none.
CertificatesAdded addCertificates(const std::shared_ptr<Storages>& storages, const std::string& storageName,
                                  const std::vector<Bytes>& objects, const std::filesystem::path& path = "request body",
                                  std::shared_ptr<EngineHolder> holder = std::make_shared<EngineHolder>());

// addCertificates over the blocks of the file; when none was added, the one
// block's own refusal, or exceptions::InvalidPEMFile naming the first 8
// refused blocks and how many more were refused.
CertificatesAdded addCertificatesFile(const std::shared_ptr<Storages>& storages, const std::string& storageName,
                                      const std::filesystem::path& path);
// The same over the file's content read already (by the account a command
// acts for); `path` names it in errors.
CertificatesAdded addCertificatesFile(const std::shared_ptr<Storages>& storages, const std::string& storageName,
                                      const std::filesystem::path& path, const Bytes& content);
// Revocation lists into "TrustedCA", each object on its own. A list stored
// already, or earlier in the file, is skipped (as a certificate is), so that
// the same file given again adds what a stopped run left out. The others are
// all or none: a block that is no list, or a failed write, refuses them all
// (what was added is taken back); with several objects
// exceptions::InvalidPEMFile names the block. When every block is skipped:
// with one object its exceptions::Repeated, with several
// exceptions::InvalidPEMFile naming the first 8. A file holds at most 1000.
BlocksAdded addRevocationLists(const std::shared_ptr<Metastorage>& trusted, const std::vector<Bytes>& objects,
                               const std::filesystem::path& path = "request body");
// The same over the blocks of a file, or of its content read already.
BlocksAdded addRevocationListsFile(const std::shared_ptr<Metastorage>& trusted, const std::filesystem::path& path);
BlocksAdded addRevocationListsFile(const std::shared_ptr<Metastorage>& trusted, const std::filesystem::path& path,
                                   const Bytes& content);

}  // namespace certstorage

#endif
