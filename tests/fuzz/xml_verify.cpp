// XML signature verification of documents clients post: the signature
// element found by the first line of the input ("signatureUri"), the rest
// the document. The engine stands in as a stub whose signature of a text
// is its first 64 bytes padded, so that a document can carry a valid
// signature; the certificate verifier passes every certificate.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "FuzzCheck.h"
#include "hoardix/Json.h"
#include "xml/XmlCrypto.h"
#include "xml/XmlParams.h"
#include "xml/XmlSignValidator.h"

namespace {

using xmlsec::Bytes;

class StubCrypto : public xmlsec::XmlCrypto {
public:
    Key getSecretKey(const hoardix::Usi&, const std::optional<std::string>&) override { refuse(); }
    Bytes composeSign(const Bytes&, const Key&) override { refuse(); }
    bool verifyTextSign(const std::string& text, const Bytes& signature, const Bytes&, const crypto::Algorithm&,
                        const std::string&, const std::string&) override
    {
        Bytes expected(text.begin(), text.begin() + std::min<size_t>(text.size(), 64));
        expected.resize(64);
        return signature == expected;
    }
    Key composeContentKey() override { refuse(); }
    Bytes reverseCoordinates(const Bytes& publicKey) override { return publicKey; }
    Bytes composeKeyTransport(const Key&, const Bytes&, const std::string&) override { refuse(); }
    Bytes composeTextCipher(const std::string&, const Key&) override { refuse(); }
    Key decomposeKeyTransport(const Bytes&, const Key&) override { refuse(); }
    std::string decomposeCipher(const Bytes&, const Key&) override { refuse(); }

private:
    [[noreturn]] static void refuse() { throw std::logic_error("not used in validation"); }
};

class PassingVerifier : public xmlsec::CertificateVerifier {
public:
    std::optional<std::string> verify_certificate(const Bytes&) override { return std::nullopt; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The validator logs its outcome there.
    fuzz::dropStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\n');
    if (cut == std::string::npos)
        return 0;
    static const xmlsec::XmlSignValidator validator(std::make_shared<StubCrypto>());
    PassingVerifier verifier;
    try {
        hoardix::Json::Dict object;
        object["signatureUri"] = hoardix::Json::String{input.substr(0, cut), {}};
        const std::any tree = object;
        const xmlsec::ValidateSignParams params(tree);
        validator.validate(input.substr(cut + 1), params, verifier);
    } catch (const std::exception&) {
    }
    return 0;
}
