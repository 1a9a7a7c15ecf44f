// The PEM blocks of a certificate or CRL file as the command words and the
// routes read them (`certstorage::splitObjects`, `severalBlocks`), against
// openssl's PEM reader (libcrypto) as the oracle: for a text without NUL,
// control or non-ASCII bytes (openssl ends a line at a NUL and blanks the
// others) that openssl reads as one or more
// blocks without headers and that is read here as well, both give the same
// number of blocks and the same bytes in each; `severalBlocks` says whether
// there is more than one.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include "FuzzCheck.h"
#include "StorageFiles.h"

namespace {

using Bytes = std::vector<uint8_t>;

// openssl's blocks in order; false when it refuses one or a block has
// headers (RFC 1421 forms, not read here).
bool opensslBlocks(const std::string& text, std::vector<Bytes>& blocks)
{
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (bio == nullptr)
        return false;
    bool clean = true;
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        ERR_clear_error();
        if (PEM_read_bio(bio, &name, &header, &data, &length) != 1) {
            const unsigned long error = ERR_peek_last_error();
            clean = ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
            break;
        }
        if (header[0] != '\0')
            clean = false;
        blocks.emplace_back(data, data + length);
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
        if (!clean)
            break;
    }
    ERR_clear_error();
    BIO_free(bio);
    return clean;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A refused file is logged there.
    fuzz::dropStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const Bytes bytes(data, data + size);
    const std::string text(bytes.begin(), bytes.end());
    std::vector<Bytes> ours;
    bool read = true;
    try {
        ours = certstorage::splitObjects(bytes, "fuzz");
    } catch (const std::exception&) {
        read = false;
    }
    if (text.find("-----BEGIN ") == std::string::npos) {
        FUZZ_CHECK(read && ours.size() == 1 && ours.front() == bytes, "a text without a block is one DER object");
        return 0;
    }
    // openssl reads lines as C strings: a NUL byte ends its line there; and
    // it blanks control bytes and bytes above 0x7F in a line before it looks
    // for the dashes, where a boundary line holds printable ASCII only.
    const bool blanked = std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x7e || (byte < 0x20 && byte != '\n' && byte != '\r' && byte != '\t');
    });
    std::vector<Bytes> theirs;
    if (text.find('\0') != std::string::npos || blanked || !opensslBlocks(text, theirs) || theirs.empty() || !read)
        return 0;
    FUZZ_CHECK(ours.size() == theirs.size(), "openssl reads " + std::to_string(theirs.size()) + " blocks, here " +
                                                 std::to_string(ours.size()) + ": " + fuzz::quoted(text));
    for (size_t i = 0; i < ours.size(); ++i)
        FUZZ_CHECK(ours[i] == theirs[i], "block " + std::to_string(i + 1) + " differs from openssl's: " +
                                             fuzz::quoted(text));
    FUZZ_CHECK(certstorage::severalBlocks(bytes) == (theirs.size() > 1),
               "several blocks as openssl reads them: " + fuzz::quoted(text));
    return 0;
}
