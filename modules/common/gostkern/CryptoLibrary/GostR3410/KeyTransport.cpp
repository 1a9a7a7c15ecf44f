// Transport of a GOST R 34.12-2015 key to the holder of an EC key:
//   SEQUENCE { OCTET STRING KW,
//              SEQUENCE { SEQUENCE { OID key algorithm, SEQUENCE { OID curve, OID digest } },
//                         BIT STRING { OCTET STRING ephemeral x || y, each least significant byte first } },
//              OCTET STRING U reversed }
// with KW = KExp15 under KEG(ephemeral key, recipient, U) and IV = U[24..27].
#include "GostR3410.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../Der.h"
#include "../GostR3412/KeyExport.h"
#include "../Kernel/Library.h"
#include "../EngineUtils.h"

namespace {

// Both directions depend on this size: KEG takes all 32 bytes of U, and decompose refuses a UKM
// field of another length before copying it into a buffer of this size.
const u64 UKM_SIZE = 32;
// The 32 bytes of key value plus the 8 bytes of MAC that KExp15 adds.
const u64 KW_SIZE = 40;
const u64 IV_OFFSET = 24;
// Create compares the curve OID with this one to pick 64-byte coordinates; every other curve it
// accepts is handled with 32-byte ones.
const char* const CURVE_512 = "1.2.643.7.1.2.1.2.1";

// The line number comes in as an argument because __LINE__ in here would name this function and
// not the place that failed. A text over 127 characters is cut off by snprintf.
void LogTransport(u32 line, const char* verb, const char* problem)
{
    char text[128];
    snprintf(text, sizeof(text), "Error: %s key transport %s\n", verb, problem);
    WriteLog(__FILE__, line, text);
}
// A comma expression whose value is nullptr, so "return CREATE_FAIL(...)" logs, stores the status
// and leaves in one statement. It has to stay a macro to catch the caller's __LINE__, and it needs
// a non-null pointer named error in scope.
#define CREATE_FAIL(status, problem) (LogTransport(__LINE__, "create", (problem)), *error = (status), nullptr)
#define DECOMPOSE_FAIL(status, problem) (LogTransport(__LINE__, "decompose", (problem)), *error = (status), nullptr)

// Accepts a curve by its place in the OIDname enumeration, so the transport curves must stay
// contiguous there: a name inserted between the two bounds would be accepted as well.
bool IsTransportCurve(const char* oid)
{
    for (u32 name = OID_CURVE_CRYPTOPRO_A; name <= OID_CURVE_TC26_512_A; ++name) {
        if (strcmp(oid, GetOID(static_cast<OIDname>(name))) == 0) {
            return true;
        }
    }
    return false;
}

// n is the size of one coordinate in bytes. Any value but 64 selects the 256-bit OID here and in
// DigestOid, so callers pass 32 or 64.
const char* KeyAlgorithmOid(u64 n) { return GetOID(n == 64 ? OID_GOSTR3410_2012_512 : OID_GOSTR3410_2012_256); }
const char* DigestOid(u64 n) { return GetOID(n == 64 ? OID_GOSTR3411_2012_512 : OID_GOSTR3411_2012_256); }

// The 256-bit tc26 curves, whose key parameters may leave the digest out
// (its OID is then the 256-bit digest's).
bool DigestMayBeOmitted(const char* curveOid)
{
    // Depends on the order of OIDname too: the four names A to D must stay adjacent, as both ends
    // of the range are included.
    for (u32 name = OID_CURVE_TC26_256_A; name <= OID_CURVE_TC26_256_D; ++name) {
        if (strcmp(curveOid, GetOID(static_cast<OIDname>(name))) == 0) {
            return true;
        }
    }
    return false;
}

// The two KExp15 keys of a KEG output under one mask; E is wiped.
u32 KeysFromKeg(_cryptoLibraryInstance* instance, u8* e, const u8* mask, _secretKey** encryptionKey,
                _secretKey** macKey, const char* verb)
{
    // The first 32 bytes of e make the MAC key and the last 32 the encryption key; create and
    // decompose share this split, so changing it breaks existing transports. Callers set both
    // pointers to null beforehand, because the cleanup below reads *encryptionKey even when the
    // work stopped at the MAC key.
    u32 status = GK_SUCCESS;
    *macKey = CreateKeyFromShares(instance, KEY_TYPE_GOSTR3412_2015, e, mask, 32, nullptr, &status);
    if (*macKey == nullptr) {
        LogTransport(__LINE__, verb, "create key enc error");
    } else {
        *encryptionKey = CreateKeyFromShares(instance, KEY_TYPE_GOSTR3412_2015, e + 32, mask, 32, nullptr, &status);
        if (*encryptionKey == nullptr) {
            LogTransport(__LINE__, verb, "create key mac error");
        }
    }
    // Runs whether or not the keys were made, since e holds both of them in the clear. The buffer
    // itself still belongs to the caller, who frees it. An earlier error takes precedence over a
    // failed wipe.
    u32 wiped = WipeSecret(instance, e, 64);
    if (status == GK_SUCCESS && wiped != GK_SUCCESS) {
        LogTransport(__LINE__, verb, "prng error");
        status = wiped;
    }
    // The caller gets both keys or neither, so it has nothing to delete after a failure.
    if (status != GK_SUCCESS) {
        DeleteKey(instance, *encryptionKey);
        DeleteKey(instance, *macKey);
        *encryptionKey = nullptr;
        *macKey = nullptr;
    }
    return status;
}

// The DER of the transport; null on failure.
u8* BuildTransport(const u8* kw, const char* curveOid, const u8* publicKey, u64 n, const u8* u, u64* length)
{
    // U and the public key are copied before being reversed, because ReverseBytes works in place
    // and the caller's arrays must keep their order.
    u8 ukmField[UKM_SIZE];
    memcpy(ukmField, u, UKM_SIZE);
    ReverseBytes(ukmField, UKM_SIZE);
    // Room for two 64-byte coordinates, the largest n in use.
    u8 point[128];
    memcpy(point, publicKey, static_cast<size_t>(2 * n));
    // Each half is reversed on its own so that x stays in front of y. For n = 32, bytes 0 to 31
    // are flipped among themselves, then bytes 32 to 63.
    ReverseBytes(point, n);
    ReverseBytes(point + n, n);
    u8* pointDer = nullptr;
    // This complete encoding, tag and length included, becomes the content of the BIT STRING. For
    // n = 32 the 64 bytes of point give 66 bytes of DER, for n = 64 the 128 bytes give 131.
    u64 pointDerSize = Asn1CreateOctetString(point, 2 * n, &pointDer, nullptr);

    // From here on a non-null pointer means that this function still owns the node. That lets one
    // cleanup block at the end serve every outcome.
    _asn1Node* root = Asn1CreateNode(ASN1_SEQUENCE, nullptr, 0);
    _asn1Node* info = Asn1CreateNode(ASN1_SEQUENCE, nullptr, 0);
    _asn1Node* algorithm = Asn1CreateNode(ASN1_SEQUENCE, nullptr, 0);
    _asn1Node* parameters = Asn1CreateNode(ASN1_SEQUENCE, nullptr, 0);
    _asn1Node* kwNode = nullptr;
    _asn1Node* algorithmOid = nullptr;
    _asn1Node* curveNode = nullptr;
    _asn1Node* digestNode = nullptr;
    _asn1Node* bits = nullptr;
    _asn1Node* ukm = nullptr;
    // The chain stops at the first failure and leaves the remaining pointers null, so the cleanup
    // sees just what was really created.
    bool built = pointDerSize != 0 && root != nullptr && info != nullptr && algorithm != nullptr &&
                 parameters != nullptr && Asn1CreateOctetString(kw, KW_SIZE, nullptr, &kwNode) != 0 &&
                 Asn1CreateOid(KeyAlgorithmOid(n), nullptr, &algorithmOid) != 0 &&
                 Asn1CreateOid(curveOid, nullptr, &curveNode) != 0 &&
                 Asn1CreateOid(DigestOid(n), nullptr, &digestNode) != 0 &&
                 Asn1CreateBitString(pointDer, pointDerSize, 0, nullptr, &bits) != 0 &&
                 Asn1CreateOctetString(ukmField, UKM_SIZE, nullptr, &ukm) != 0;
    // Each node, once added, belongs to its parent.
    auto add = [&built](_asn1Node* parent, _asn1Node*& child) {
        // The child is taken by reference so that it can be set to null once the parent owns it;
        // otherwise the cleanup would free it a second time. After one failure built stays false
        // and the later calls do nothing, which leaves their children to the cleanup.
        if (built && Asn1AddChild(parent, child) == GK_SUCCESS) {
            child = nullptr;
        } else {
            built = false;
        }
    };
    // Children are serialised in the order they are added, so this order is the wire format.
    // Parents are also filled from the inside out: once parameters has been given to algorithm its
    // pointer is null and nothing more can be added to it.
    add(parameters, curveNode);
    add(parameters, digestNode);
    add(algorithm, algorithmOid);
    add(algorithm, parameters);
    add(info, algorithm);
    add(info, bits);
    add(root, kwNode);
    add(root, info);
    add(root, ukm);
    u8* der = nullptr;
    if (!built || Asn1Serialise(root, &der, length) != GK_SUCCESS) {
        der = nullptr;
    }
    // After a complete build only root is still set, and it owns the whole tree. After a failure
    // the nodes that were not attached are still set and are released one by one.
    Asn1FreeNode(root);
    Asn1FreeNode(info);
    Asn1FreeNode(algorithm);
    Asn1FreeNode(parameters);
    Asn1FreeNode(kwNode);
    Asn1FreeNode(algorithmOid);
    Asn1FreeNode(curveNode);
    Asn1FreeNode(digestNode);
    Asn1FreeNode(bits);
    Asn1FreeNode(ukm);
    free(pointDer);
    return der;
}

// KEG and KImp15 of the transport under U; *result the key on success.
// A MAC mismatch gives 26.
u32 OpenTransport(_cryptoLibraryInstance* instance, _secretKey* key, const u8* point, const u8* u, const u8* kw,
                  _secretKey** result)
{
    // One fresh mask serves three keys in turn: the two KExp15 keys and the key that comes out.
    u8 mask[32];
    u32 status = GetRandomBytes(instance, mask, sizeof(mask));
    if (status != GK_SUCCESS) {
        LogTransport(__LINE__, "decompose", "prng error");
        return status;
    }
    // The status of a failed KEG is passed on unchanged, because the caller tells GK_FAIL apart
    // from other errors when it tries the second byte order.
    u8* e = KEG(instance, key, point, u, UKM_SIZE, &status);
    if (e == nullptr) {
        GK_LOG("Error: decompose KEG transport vko error\n");
        return status;
    }
    _secretKey* encryptionKey = nullptr;
    _secretKey* macKey = nullptr;
    status = KeysFromKeg(instance, e, mask, &encryptionKey, &macKey, "decompose");
    free(e);
    if (status != GK_SUCCESS) {
        return status;
    }
    u8 value[32];
    u64 valueLength = 0;
    // The IV comes from the same u that went into KEG, so a wrong byte order of U spoils both the
    // keys and the IV and shows up as a MAC mismatch.
    status = KImp15(instance, encryptionKey, macKey, kw, KW_SIZE, u + IV_OFFSET, value, &valueLength);
    if (DeleteKey(instance, encryptionKey) != GK_SUCCESS || DeleteKey(instance, macKey) != GK_SUCCESS) {
        LogTransport(__LINE__, "decompose", "delete key error");
    }
    if (status != GK_SUCCESS) {
        // A MAC mismatch is not logged here because it may be just the first of two tries; the
        // caller reports it if the second try is refused too.
        if (status != GK_ERROR_PIN) {
            LogTransport(__LINE__, "decompose", "import error");
        }
        return status;
    }
    *result = CreateKeyFromShares(instance, KEY_TYPE_GOSTR3412_2015, value, mask, 32, nullptr, &status);
    if (*result == nullptr) {
        LogTransport(__LINE__, "decompose", "create result key error");
    }
    // No key is handed out while its plain value could not be wiped from the stack. If creating
    // the key had already failed, that earlier status is kept.
    if (WipeSecret(instance, value, sizeof(value)) != GK_SUCCESS && *result != nullptr) {
        DeleteKey(instance, *result);
        *result = nullptr;
        LogTransport(__LINE__, "decompose", "prng error");
        status = GK_ERROR_PRNG;
    }
    return status;
}

}  // namespace

extern "C" {

// Wraps a symmetric key for the holder of recipientPublicKey: a one-time key pair on the
// recipient's curve and a random U feed KEG, KExp15 wraps the key value with the result, and
// BuildTransport encodes it with the one-time public key and U. The recipient key carries no
// length, so the caller must supply 2n bytes, 128 for the 512-bit curve and 64 for the others, x
// before y.
GOSTKERN_API uint8_t* Create_GostR3410_2012_KeyTransport(_cryptoLibraryInstance* instance, _secretKey* key,
                                                         const uint8_t* recipientPublicKey, const char* curveOid,
                                                         uint64_t* length, uint32_t* error)
{
    GK_EXPORT_ENTRY();
    // This exit and the next one return null without writing an error code, so a caller that gets
    // null must not count on *error having been set.
    if (!GlobalsSet()) {
        return nullptr;
    }
    if (error == nullptr) {
        LogTransport(__LINE__, "create", "cannot return error code");
        return nullptr;
    }
    *error = GK_SUCCESS;
    if (instance == nullptr || key == nullptr || recipientPublicKey == nullptr || curveOid == nullptr ||
        length == nullptr || !IsSymmetricKeyOfType(key, KEY_TYPE_GOSTR3412_2015)) {
        return CREATE_FAIL(GK_ERROR_BAD_ARGS, "bad args error");
    }
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        return CREATE_FAIL(GK_ERROR_LIBRARY, "library init error");
    }
    if (CheckKeyLifetime(key) != GK_SUCCESS) {
        return CREATE_FAIL(GK_ERROR_TIME, "key lifetime error");
    }
    if (!IsTransportCurve(curveOid)) {
        return CREATE_FAIL(GK_ERROR_BAD_ARGS, "unknown curve oid error");
    }
    _bigIntPool* pool = GetBigIntPool(instance);
    if (pool == nullptr || pool->blockA == nullptr) {
        return CREATE_FAIL(GK_ERROR_LIBRARY, "bigint memory error");
    }
    const bool wide = strcmp(curveOid, CURVE_512) == 0;
    const u64 n = wide ? 64 : 32;
    // KEG will multiply this point by a secret scalar, so it has to be on the named curve before a
    // key is spent on it.
    if (PointOnCurve(instance, recipientPublicKey, 2 * n, curveOid) != GK_SUCCESS) {
        return CREATE_FAIL(GK_ERROR_BAD_ARGS, "point on curve error");
    }
    u32 status = GK_SUCCESS;
    // The pair lives for this one call. Its private half is deleted right after KEG and its public
    // half travels in the transport.
    _secretKey* ephemeral = CreateKey(instance, wide ? KEY_TYPE_GOSTR3410_2012_512 : KEY_TYPE_GOSTR3410_2012_256_EXCHANGE,
                                      curveOid, &status);
    if (ephemeral == nullptr) {
        return CREATE_FAIL(status, "create ephermal key error");
    }
    u64 publicLength = 0;
    u8* ephemeralPublic = CreatePublicKey(instance, ephemeral, &publicLength, &status);
    if (ephemeralPublic == nullptr) {
        DeleteKey(instance, ephemeral);
        return CREATE_FAIL(status, "create ephermal public key error");
    }
    // U (UKM, KDF seed and IV) with U[0] != 0, and the mask of the two KExp15 keys.
    u8 u[UKM_SIZE];
    u8 mask[32];
    // Decompose takes a zero U[0] as a sign that the field was written unreversed, so such a draw,
    // about one in 256, is thrown away. Testing status first ends the loop when the generator
    // fails.
    do {
        status = GetRandomBytes(instance, u, UKM_SIZE);
    } while (status == GK_SUCCESS && u[0] == 0);
    if (status == GK_SUCCESS) {
        status = GetRandomBytes(instance, mask, sizeof(mask));
    }
    if (status != GK_SUCCESS) {
        DeleteKey(instance, ephemeral);
        free(ephemeralPublic);
        return CREATE_FAIL(status, "prng error");
    }
    // The mirror image of the call in OpenTransport: ephemeral private key with recipient point
    // here, recipient private key with ephemeral point there. Both give the same 64 bytes as long
    // as u is the same.
    u8* e = KEG(instance, ephemeral, recipientPublicKey, u, UKM_SIZE, &status);
    if (DeleteKey(instance, ephemeral) != GK_SUCCESS) {
        LogTransport(__LINE__, "create", "delete ephermal error");
    }
    if (e == nullptr) {
        free(ephemeralPublic);
        *error = status;
        return nullptr;
    }
    _secretKey* encryptionKey = nullptr;
    _secretKey* macKey = nullptr;
    status = KeysFromKeg(instance, e, mask, &encryptionKey, &macKey, "create");
    free(e);
    if (status != GK_SUCCESS) {
        free(ephemeralPublic);
        *error = status;
        return nullptr;
    }
    // The transported key's value, only for the wrap.
    u8 value[32];
    // A symmetric key is held as additive shares, word by word modulo 2^32 with no carry between
    // words: share 0xFFFFFFFF and mask 2 give the word 1. EC keys in PrivateKey.cpp use
    // multiplicative shares instead, so this sum must not be applied to them.
    u32 words[8];
    for (u32 i = 0; i < 8; ++i) {
        words[i] = key->share[i] + key->mask[i];
    }
    WordsToBytesBE(words, 8, value);
    SecureZero(words, sizeof(words));
    u8 kw[KW_SIZE];
    u64 kwLength = 0;
    status = KExp15(instance, encryptionKey, macKey, value, sizeof(value), u + IV_OFFSET, kw, &kwLength);
    // The result is kept and judged later, so that both wrapping keys are deleted first and an
    // error from KExp15 takes precedence.
    u32 wiped = WipeSecret(instance, value, sizeof(value));
    if (DeleteKey(instance, encryptionKey) != GK_SUCCESS || DeleteKey(instance, macKey) != GK_SUCCESS) {
        LogTransport(__LINE__, "create", "delete key error");
    }
    // A successful status with an unexpected length also counts as a failure, since BuildTransport
    // reads exactly KW_SIZE bytes from kw.
    if (status != GK_SUCCESS || kwLength != KW_SIZE) {
        free(ephemeralPublic);
        return CREATE_FAIL(status != GK_SUCCESS ? status : GK_ERROR_CALCULATION, "encrypt key error");
    }
    // The wrap itself succeeded, but it is withheld if the plain key value could not be wiped.
    if (wiped != GK_SUCCESS) {
        free(ephemeralPublic);
        return CREATE_FAIL(wiped, "prng error");
    }
    u8* der = BuildTransport(kw, curveOid, ephemeralPublic, n, u, length);
    free(ephemeralPublic);
    if (der == nullptr) {
        *length = 0;
        return CREATE_FAIL(GK_ERROR_ASN1, "ASN1 error");
    }
    return der;
}

// Reads the DER field by field, checks each field against the recipient's own key, then lets
// OpenTransport derive the keys and unwrap. The curve and sizes come from key and not from the
// message, so a transport made for another curve or key size is refused before any calculation.
// The result is a new key, separate from key.
GOSTKERN_API _secretKey* Decompose_GostR3410_2012_KeyTransport(_cryptoLibraryInstance* instance, const uint8_t* der,
                                                               uint64_t length, _secretKey* key, uint32_t* error)
{
    GK_EXPORT_ENTRY();
    if (!GlobalsSet()) {
        return nullptr;
    }
    if (error == nullptr) {
        LogTransport(__LINE__, "decompose", "cannot return error code");
        return nullptr;
    }
    *error = GK_SUCCESS;
    if (instance == nullptr || der == nullptr || key == nullptr || length == 0) {
        return DECOMPOSE_FAIL(GK_ERROR_BAD_ARGS, "bad args error");
    }
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        return DECOMPOSE_FAIL(GK_ERROR_LIBRARY, "library init error");
    }
    if (CheckKeyLifetime(key) != GK_SUCCESS) {
        return DECOMPOSE_FAIL(GK_ERROR_TIME, "key lifetime error");
    }
    const FpCurve* curve = key->curve != nullptr ? GetCurveByOid(key->curve) : nullptr;
    // Type 3 is left out: GostR3410_Sign pairs it with the GOST R 34.11-94 digest, while the OIDs
    // compared below are the 2012 ones.
    if (key->type < 4 || key->type > 6 || curve == nullptr || key->share == nullptr || key->mask == nullptr ||
        !TypeFitsCurve(key->type, curve)) {
        return DECOMPOSE_FAIL(GK_ERROR_BAD_ARGS, "bad args error");
    }
    const u64 n = CurveBytes(curve);

    // The cursor advances with each successful read, so the conditions below must stay in the
    // order of the encoding.
    Asn1Cursor r = {der, 0, length};
    u8* kw = nullptr;
    u64 kwLength = 0;
    char* text = nullptr;
    u8* bitContent = nullptr;
    u64 bitLength = 0;
    u8* point = nullptr;
    u64 pointLength = 0;
    u8* ukm = nullptr;
    u64 ukmLength = 0;
    u32 status = GK_SUCCESS;
    const char* problem = nullptr;
    // Records the one reason for refusal without leaving the function, so the buffers are freed in
    // one place. A non-null problem makes each later stage skip its work.
    auto refuse = [&](u32 code, const char* what) {
        status = code;
        problem = what;
    };
    if (!r.header(ASN1_SEQUENCE) || !r.octets(&kw, &kwLength)) {
        refuse(GK_ERROR_ASN1, "ASN1 error");
    } else if (kwLength != KW_SIZE) {
        refuse(GK_ERROR_ASN1, "encrypted key length error");
    } else if (!r.header(ASN1_SEQUENCE) || !r.header(ASN1_SEQUENCE) || !r.oid(&text)) {
        // The first three reads of this step enter the info and algorithm sequences and fetch the
        // algorithm OID, in that order.
        refuse(GK_ERROR_ASN1, "ASN1 error");
    } else if (strcmp(text, KeyAlgorithmOid(n)) != 0) {
        refuse(GK_ERROR_BAD_ARGS, "public key oid error");
    } else {
        // text is reused for the next OID: without the free the old string would leak, and without
        // the null a failed read could leave a stale pointer for the free at the end.
        free(text);
        text = nullptr;
        u64 parametersLength = 0;
        // This header is read by hand because the end of the sequence is needed to see whether a
        // digest OID follows. A header at position 20 with 2 header bytes and length 11 ends at
        // 33; an 11-byte curve OID read from 22 also stops at 33, so no digest is present.
        const u64 parametersHeader = Asn1ReadTagLength(ASN1_SEQUENCE, r.here(), r.left(), &parametersLength);
        const u64 parametersEnd = r.position + parametersHeader + parametersLength;
        if (!r.advance(parametersHeader) || !r.oid(&text)) {
            refuse(GK_ERROR_ASN1, "ASN1 error");
        } else if (strcmp(text, key->curve) != 0) {
            refuse(GK_ERROR_BAD_ARGS, "curve oid error");
        } else {
            free(text);
            text = nullptr;
            // Without the curve test a missing digest would be accepted on all curves; for the
            // others the OID read below has to succeed.
            if (r.position == parametersEnd && DigestMayBeOmitted(key->curve)) {
                // parameters { curve } alone: the 256-bit digest
            } else if (!r.oid(&text)) {
                refuse(GK_ERROR_ASN1, "ASN1 error");
            } else if (strcmp(text, DigestOid(n)) != 0) {
                refuse(GK_ERROR_BAD_ARGS, "hash oid error");
            }
        }
    }
    if (problem == nullptr) {
        // The BIT STRING (no unused bits) holds exactly the DER of an OCTET STRING.
        const u8* bitStart = der + r.position;
        u64 headerLength = 0;
        // The header is read separately to reach the first content byte, which gives the number of
        // unused bits. The test for an empty content comes before bitStart[bitHeader] is read, so
        // that the byte exists.
        u64 bitHeader = Asn1ReadTagLength(ASN1_BIT_STRING, bitStart, r.left(), &headerLength);
        if (bitHeader == 0 || headerLength == 0 || bitStart[bitHeader] != 0 ||
            !r.advance(Asn1ReadBitString(bitStart, r.left(), &bitLength, &bitContent))) {
            refuse(GK_ERROR_ASN1, "ASN1 error");
        } else if (Asn1ReadOctetString(bitContent, bitLength, &pointLength, &point) != bitLength) {
            refuse(GK_ERROR_ASN1, "ASN1 error");
        } else if (pointLength != 2 * n) {
            // The length has to be settled before the reversals and the curve check, which work on
            // 2n bytes of point.
            refuse(GK_ERROR_BAD_ARGS, "public key length error");
        } else if (!r.octets(&ukm, &ukmLength)) {
            refuse(GK_ERROR_ASN1, "ASN1 error");
        } else if (r.left() != 0) {
            refuse(GK_ERROR_BAD_ARGS, "ASN1 error");
        } else if (ukmLength != UKM_SIZE) {
            refuse(GK_ERROR_BAD_ARGS, "ukm length error");
        }
    }
    if (problem == nullptr) {
        // Undoes the reversal made by BuildTransport, coordinate by coordinate, and gives the
        // big-endian form used by the rest of the library.
        ReverseBytes(point, n);
        ReverseBytes(point + n, n);
        // The point comes from the message and is about to be multiplied by the recipient's
        // long-term private key, so it must be on that key's curve first.
        if (PointOnCurve(instance, point, 2 * n, key->curve) != GK_SUCCESS) {
            refuse(GK_ERROR_POINT_NOT_ON_CURVE, "point on curve error");
        }
    }
    _secretKey* result = nullptr;
    if (problem == nullptr) {
        // U as written here: the field reversed, U[0] never zero.
        u8 u[UKM_SIZE];
        // A copy is reversed so that ukm keeps the order of the field for the second try.
        memcpy(u, ukm, UKM_SIZE);
        ReverseBytes(u, UKM_SIZE);
        const bool zeroFirst = u[0] == 0;
        if (!zeroFirst) {
            status = OpenTransport(instance, key, point, u, kw, &result);
        }
        // Peers that write the field as it stands: one more try with U = the
        // field, after a MAC refusal or a reversed U[0] of zero only (which
        // this order never has); as it stands, U[0] may be zero.
        if (zeroFirst || status == GK_ERROR_PIN) {
            status = OpenTransport(instance, key, point, ukm, kw, &result);
            if (status == GK_SUCCESS) {
                GK_LOG("decompose key transport: opened with the UKM field as it stands, not reversed\n");
            } else if (status == GK_ERROR_PIN || status == GK_FAIL) {
                // GK_FAIL: a zero VKO factor from the field's first bytes.
                refuse(GK_ERROR_PIN, "does not open with this key in either byte order of the UKM");
            }
        }
        SecureZero(u, sizeof(u));
    }
    // problem is still null when OpenTransport failed for a reason that it logged itself, which
    // avoids a second message here.
    if (problem != nullptr) {
        LogTransport(__LINE__, "decompose", problem);
    }
    free(kw);
    free(text);
    free(bitContent);
    free(point);
    free(ukm);
    *error = status;
    // Null unless OpenTransport succeeded, so result and *error agree.
    return result;
}

}  // extern "C"
