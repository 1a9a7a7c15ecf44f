// PKCS#8 reader: PrivateKeyInfo / OneAsymmetricKey holding an id-ecPublicKey
// ECPrivateKey, with named, NULL or explicit prime-field parameters.
#include "Der.h"
#include "EngineUtils.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Parses a DER-encoded private key into a heap-built _asymmetricKey and releases it again.
// ReadPKCS8Key moves one cursor through the outer structure: ReadAlgorithm fills the parameters,
// calling ReadExplicitParameters where the curve is spelled out, and the private-key bytes go to a
// second cursor in ReadEcPrivateKey. The structures start zeroed, so the release functions can
// take a half-filled one after a failed step. The two getters lend pointers that the key still
// owns; they end with FreeAsymmetricKey.
void FreeEcParameters(EcParameters* params)
{
    if (params == nullptr) {
        return;
    }
    free(params->p);
    free(params->q);
    free(params->a);
    free(params->b);
    free(params->basePoint);
    free(params->h);
    free(params);
}

// ECParameters of SEC 1: version 1, prime field, curve, base point, order, cofactor.
EcParameters* ReadExplicitParameters(Asn1Cursor& c)
{
    // Zeroed, so that FreeEcParameters below finds null pointers in the fields a failed parse did
    // not reach.
    EcParameters* params = static_cast<EcParameters*>(calloc(1, sizeof(EcParameters)));
    if (params == nullptr) {
        return nullptr;
    }
    u32 version = 0;
    char* fieldType = nullptr;
    // The && chain is the reading order: each call moves the cursor on, and the first failure
    // stops the rest. A version other than 1 or a field other than a prime field ends the parse
    // here.
    bool ok = c.header(ASN1_SEQUENCE) && c.smallInteger(&version) && version == 1 && c.header(ASN1_SEQUENCE) &&
              c.oid(&fieldType) && strcmp(fieldType, GetOID(OID_PRIME_FIELD)) == 0 &&
              c.integer(&params->p, &params->pLength) && c.header(ASN1_SEQUENCE) &&
              c.octets(&params->a, &params->aLength) && c.octets(&params->b, &params->bLength);
    // Needed for the comparison only, and released here for success and failure alike.
    free(fieldType);
    if (ok && c.next(ASN1_BIT_STRING)) {
        ok = c.skip(ASN1_BIT_STRING);  // seed
    }
    ok = ok && c.octets(&params->basePoint, &params->basePointLength) && c.integer(&params->q, &params->qLength);
    // The cofactor may be absent; h then stays null with length 0.
    if (ok && c.next(ASN1_INTEGER)) {
        ok = c.integer(&params->h, &params->hLength);
    }
    if (!ok) {
        FreeEcParameters(params);
        return nullptr;
    }
    return params;
}

bool ReadAlgorithm(Asn1Cursor& c, _asymmetricKeyParams* params)
{
    if (!c.header(ASN1_SEQUENCE) || !c.oid(&params->algorithm) ||
        strcmp(params->algorithm, GetOID(OID_EC_PUBLIC_KEY)) != 0) {
        return false;
    }
    // A DER NULL is 05 00: a header of 2 bytes and a length of 0, so the cursor advances by 2. A
    // NULL that claims content is refused.
    if (c.next(ASN1_NULL)) {
        u64 length = 0;
        u64 header = Asn1ReadTagLength(ASN1_NULL, c.here(), c.left(), &length);
        params->kind = ASYMMETRIC_PARAMS_NULL;
        return header != 0 && length == 0 && c.advance(header);
    }
    if (c.next(ASN1_OID)) {
        params->kind = ASYMMETRIC_PARAMS_NAMED;
        return c.oid(&params->curveOid);
    }
    if (c.next(ASN1_SEQUENCE)) {
        params->kind = ASYMMETRIC_PARAMS_EXPLICIT;
        params->explicitParams = ReadExplicitParameters(c);
        return params->explicitParams != nullptr;
    }
    return false;
}

// The ECPrivateKey inside the privateKey OCTET STRING.
bool ReadEcPrivateKey(const u8* data, u64 length, _asymmetricKey* key)
{
    Asn1Cursor c = {data, 0, length};
    u32 version = 0;
    if (!c.header(ASN1_SEQUENCE) || !c.smallInteger(&version) || version != 1 ||
        !c.octets(&key->privateKey, &key->privateKeyLength)) {
        return false;
    }
    // The two fields after the private key are optional, so the structure may end here.
    if (c.atEnd()) {
        return true;
    }
    // Curve parameters repeated inside the key are stepped over; those of the outer algorithm
    // field count.
    if (c.next(ASN1_CONTEXT_0) && !c.skip(ASN1_CONTEXT_0)) {
        return false;
    }
    if (!c.next(ASN1_CONTEXT_1)) {
        return true;
    }
    if (!c.header(ASN1_CONTEXT_1)) {
        return false;
    }
    // ReadPKCS8Key may already have stored a public key from the outer structure. That one is kept
    // and the inner one skipped, since reading it too would overwrite the pointer and leak the
    // first buffer.
    if (key->publicKey == nullptr) {
        if (!c.bits(&key->publicKey, &key->publicKeyLength)) {
            return false;
        }
    } else if (!c.skip(ASN1_BIT_STRING)) {
        return false;
    }
    return c.atEnd();
}

}  // namespace

extern "C" {

// Returns a key the caller releases with FreeAsymmetricKey, or null for empty input, lack of
// memory or a failed parse.
GOSTKERN_API _asymmetricKey* ReadPKCS8Key(const uint8_t* der, uint64_t length)
{
    if (der == nullptr || length == 0) {
        return nullptr;
    }
    _asymmetricKey* key = static_cast<_asymmetricKey*>(calloc(1, sizeof(_asymmetricKey)));
    if (key == nullptr) {
        return nullptr;
    }
    key->params = static_cast<_asymmetricKeyParams*>(calloc(1, sizeof(_asymmetricKeyParams)));
    Asn1Cursor c = {der, 0, length};
    u8* inner = nullptr;
    u64 innerLength = 0;
    bool ok = key->params != nullptr && c.header(ASN1_SEQUENCE) && c.smallInteger(&key->version) &&
              key->version <= 1 && ReadAlgorithm(c, key->params) && c.octets(&inner, &innerLength);
    if (ok && !c.atEnd()) {
        if (c.next(ASN1_CONTEXT_0)) {
            ok = c.skip(ASN1_CONTEXT_0);  // attributes
        }
        if (ok && !c.atEnd()) {
            // An outer public key belongs to version 1; in a version 0 structure the same bytes
            // make the parse fail.
            ok = key->version == 1 && c.header(ASN1_CONTEXT_1) && c.bits(&key->publicKey, &key->publicKeyLength);
        }
    }
    ok = ok && ReadEcPrivateKey(inner, innerLength, key);
    // This buffer holds a second copy of the private key, so it is wiped before release, also when
    // parsing failed.
    if (inner != nullptr) {
        SecureZero(inner, static_cast<size_t>(innerLength));
        free(inner);
    }
    if (!ok) {
        FreeAsymmetricKey(key);
        return nullptr;
    }
    return key;
}

GOSTKERN_API void FreeAsymmetricKey(_asymmetricKey* key)
{
    if (key == nullptr) {
        return;
    }
    FreeAsymmetricKeyParams(key->params);
    // The private key is wiped before its memory goes back to the heap; the public key needs no
    // wiping.
    if (key->privateKey != nullptr) {
        SecureZero(key->privateKey, static_cast<size_t>(key->privateKeyLength));
        free(key->privateKey);
    }
    free(key->publicKey);
    free(key);
}

}  // extern "C"

void FreeAsymmetricKeyParams(_asymmetricKeyParams* params)
{
    if (params == nullptr) {
        return;
    }
    free(params->algorithm);
    FreeEcParameters(params->explicitParams);
    free(params->curveOid);
    free(params);
}

const u8* GetAsymmetricPrivateKey(const _asymmetricKey* key, u64* length)
{
    if (key == nullptr || length == nullptr) {
        return nullptr;
    }
    *length = key->privateKeyLength;
    return key->privateKey;
}

const u8* GetAsymmetricPublicKey(const _asymmetricKey* key, u64* length)
{
    if (key == nullptr || length == nullptr) {
        return nullptr;
    }
    *length = key->publicKeyLength;
    return key->publicKey;
}
