// JSON request bodies: the decoder, and every record a route reads from a
// decoded body. Oracle: an accepted text's tree encodes to a text that
// decodes to a tree encoding the same way (the encoder's text is what
// stored records and their digests hold).
#include <cstdint>
#include <exception>
#include <string>

#include "CsrGenMetadata.h"
#include "Crypto/Algorithm.h"
#include "FuzzCheck.h"
#include "Params/RequestParams.h"
#include "Users/SessionUser.h"
#include "hoardix/Json.h"
#include "xml/XmlParams.h"

namespace {

template <class Record>
void read(const std::any& tree)
{
    try {
        const Record record(tree);
        // What a record answers or stores must encode.
        hoardix::Json::encode(record.to_json());
    } catch (const std::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::any tree;
    try {
        tree = hoardix::Json::parse(text);
    } catch (const std::exception&) {
        return 0;
    }
    const std::string encoded = hoardix::Json::encode(tree);
    std::string again;
    try {
        again = hoardix::Json::encode(hoardix::Json::parse(encoded));
    } catch (const std::exception& e) {
        FUZZ_CHECK(false, "input " + fuzz::quoted(text) + "\nencoded " + fuzz::quoted(encoded) +
                              " does not decode: " + e.what());
    }
    FUZZ_CHECK(again == encoded, "input " + fuzz::quoted(text) + "\nencoded " + fuzz::quoted(encoded) +
                                     "\nagain   " + fuzz::quoted(again));

    // Members the routes read by hand: a certificate's or a list's "value" as bytes.
    if (tree.type() == typeid(hoardix::Json::Dict))
        for (const auto& [name, member] : std::any_cast<const hoardix::Json::Dict&>(tree))
            if (member.type() == typeid(hoardix::Json::String)) {
                try {
                    std::any_cast<const hoardix::Json::String&>(member).asBytes();
                } catch (const std::exception&) {
                }
            }

    read<KeyImportParameters>(tree);
    read<VerifyDataParams>(tree);
    read<VerifyDataPKResourceParams>(tree);
    read<UtmSignDataParams>(tree);
    read<UtmVerifyDataParams>(tree);
    read<DerObjectValue>(tree);
    read<KeyParams>(tree);
    read<HashParams>(tree);
    read<crypto::Key>(tree);
    read<crypto::authentication::User>(tree);
    read<CsrGenMetadata>(tree);
    read<xmlsec::SignParams>(tree);
    read<xmlsec::EncryptParams>(tree);
    read<xmlsec::DecryptParameters>(tree);
    read<xmlsec::ValidateSignParams>(tree);
    return 0;
}
