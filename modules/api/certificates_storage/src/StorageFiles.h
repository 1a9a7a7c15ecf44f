// Certificate and CRL files as the command words read them: every PEM block
// of the file (or the whole file as DER), each added on its own, all or none.
#ifndef TALVEX_CERTIFICATES_STORAGE_STORAGE_FILES_H
#define TALVEX_CERTIFICATES_STORAGE_STORAGE_FILES_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Metastorage.h"
#include "hoardix/Usi.h"

namespace certstorage {

using Bytes = std::vector<uint8_t>;

// The DER bytes of each "-----BEGIN ...-----" block in file order; a text
// without any block is one DER object. A block whose body is not base64 or
// that has no END line throws exceptions::InvalidPEMFile naming the block.
std::vector<Bytes> readObjects(const std::filesystem::path& path);
// The same for bytes already read; `name` goes into the error text.
std::vector<Bytes> splitObjects(const Bytes& bytes, const std::string& name);
// PEM (the first block) or DER bytes as DER.
Bytes derOf(const Bytes& bytes);

// Adds every certificate of the file to the storage. All are checked first;
// when one fails nothing is stored. With one object its own error passes
// unchanged; with several, exceptions::InvalidPEMFile names the block and
// carries the error's code and text.
std::vector<hoardix::Usi> addCertificatesFile(const std::shared_ptr<Storages>& storages,
                                              const std::string& storageName, const std::filesystem::path& path);
// The same for revocation lists into "TrustedCA".
std::vector<hoardix::Usi> addRevocationListsFile(const std::shared_ptr<Metastorage>& trusted,
                                                 const std::filesystem::path& path);

}  // namespace certstorage

#endif
