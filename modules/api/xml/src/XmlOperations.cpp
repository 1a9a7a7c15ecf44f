/*
 * Carries out the four XML operations on a posted document. Each one turns the text of a USI into
 * a lookup of stored parameters, hands the body and those parameters to the signer, encryptor,
 * decryptor or validator, and wraps the outcome in a reply. Signing and encrypting also fetch a
 * certificate first, named by the parameters. Exceptions caught here are logged and rethrown, so
 * turning them into a reply is left to the caller.
 */
#include "xml/XmlOperations.h"

#include <easylogging++.h>

#include "Responses.h"
#include "XmlCommon.h"
#include "exceptions/Exceptions.h"

namespace xmlsec {

// Read as XPath, this takes an X509Certificate at any depth below the root element, but not one
// that is itself the root, since "*" needs a parent element.
const char* const XmlOperations::certificatePath = "//*/X509Certificate";
const char* const XmlOperations::keyTransportPath = "EncryptedKey/CipherData/CipherValue";

namespace {

// Returns a copy, so the operation works on its own parameters. A missing entry becomes NotFound,
// with `what` naming the kind of entry sought.
template <class T>
T stored(const std::shared_ptr<hoardix::MemoryStorage<T>>& store, const hoardix::Usi& usi, const char* what)
{
    if (!store->has(usi))
        throw exceptions::NotFound(what, usi);
    return store->get(usi);
}

}  // namespace

// The crypto pointer is copied, not moved, because four components share the one object.
XmlOperations::XmlOperations(std::shared_ptr<XmlCrypto> crypto, std::shared_ptr<Certificates> certificates,
                             std::shared_ptr<CertificateRequests> requests,
                             std::shared_ptr<CertificateVerifier> verifier, PreviewWindow preview)
    : certificates_(std::move(certificates)),
      verifier_(std::move(verifier)),
      signer_(crypto, std::move(preview)),
      validator_(crypto),
      encryptor_(crypto),
      decryptor_(certificatePath, keyTransportPath, crypto, std::move(requests))
{
}

XmlOperations::Reply XmlOperations::sign(const std::string& usiText, const std::string& body)
{
    try {
        const hoardix::Usi usi(usiText);
        const SignParams params = stored(sign_, usi, "signing parameters");
        // The first signer alone supplies the certificate and key. SignParams refuses an empty
        // list when read from JSON, so at(0) finds an entry there.
        const hoardix::Usi signer(params.signers.at(0));
        if (!certificates_->has(signer))
            throw exceptions::NotFound("certificate", signer);
        const StoredCertificate certificate = certificates_->get(signer);
        // The text has two meanings: the reply body on success, or the message for ErrorSigning
        // when `failed` is set.
        const auto [text, failed] =
            signer_.sign(body, params, certificate.data, certificate.secretKeyUsi, params.showPreview);
        if (failed) {
            exceptions::ErrorSigning error(text, "XML");
            LOG(ERROR) << error.what();
            throw error;
        }
        return Response(text, 200, "text/xml");
    } catch (const std::exception& e) {
        LOG(ERROR) << "Error while signing XML: " << e.what();
        throw;
    }
}

XmlOperations::Reply XmlOperations::encrypt(const std::string& usiText, const std::string& body)
{
    // Built outside the try because the handler logs it, so a USI that fails to parse throws
    // without a log entry from here.
    const hoardix::Usi usi(usiText);
    try {
        // Missing parameters or a missing receiver certificate are returned as a finished
        // response, where sign throws NotFound; these two cases therefore bypass the handler
        // below.
        if (!encrypt_->has(usi))
            return exceptions::NotFound("encryption parameters", usi).response();
        const EncryptParams params = encrypt_->get(usi);
        if (!certificates_->has(params.receiver))
            return exceptions::NotFound("certificate", params.receiver).response();
        const StoredCertificate certificate = certificates_->get(params.receiver);
        const std::string text = encryptor_.encrypt(body, params, certificate.data, certificate.publicKey);
        LOG(INFO) << "Encrypted XML document with parameters with usi " << usi;
        return Response(text, 200, "text/xml");
    } catch (const std::exception& e) {
        LOG(ERROR) << "Error while encrypting XML document with parameters with usi " << usi << ": " << e.what();
        throw;
    }
}

XmlOperations::Reply XmlOperations::decrypt(const std::string& usiText, const std::string& body)
{
    const hoardix::Usi usi(usiText);
    try {
        const DecryptParameters params = stored(decrypt_, usi, "decryption parameters");
        return Response(decryptor_.decrypt(body, params), 200, "text/xml", false);
    } catch (const std::exception& e) {
        LOG(ERROR) << "Error while decrypting XML document with parameters with usi " << usi << ": " << e.what();
        throw;
    }
}

XmlOperations::Reply XmlOperations::validate(const std::string& usiText, const std::string& body)
{
    try {
        const hoardix::Usi usi(usiText);
        const ValidateSignParams params = stored(validate_, usi, "signature validation parameters");
        // A signature that does not validate leaves as an exception, so it is logged like other
        // failures and 200 means that the validator accepted the document. The error carries an
        // excerpt of the body.
        if (!validator_.validate(body, params, *verifier_))
            throw exceptions::InvalidSign(hoardix::Json::String{common::excerpt(body), {}}, "XML document");
        return statusResponse(200);
    } catch (const std::exception& e) {
        LOG(ERROR) << "Error while validating signature: " << e.what();
        throw;
    }
}

}  // namespace xmlsec
