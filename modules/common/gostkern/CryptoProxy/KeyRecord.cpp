// Key record of a key file: SEQUENCE { INTEGER version, OBJECT IDENTIFIER
// algorithm, OCTET STRING salt, OCTET STRING export record }.
#include <stdlib.h>
#include <string.h>

#include "../CryptoLibrary/Der.h"
#include "KeyStorage.h"

namespace {

// Algorithm OID of each key type, from the engine's OID table.
const OIDname keyTypeOids[7] = {
    OID_GOST28147_89,                      // unused
    OID_GOST28147_89,                      // 1 GOST 28147-89
    OID_GOSTR3412_2015,                    // 2 GOST R 34.12-2015
    OID_SIGN_GOSTR3411_94_GOSTR3410_2001,  // 3 GOST R 34.10-2001 signature
    OID_SIGN_GOSTR3410_2012_256,           // 4 GOST R 34.10-2012 256-bit signature
    OID_VKO_GOSTR3410_2012_256,            // 5 GOST R 34.10-2012 256-bit key agreement
    OID_SIGN_GOSTR3410_2012_512,           // 6 GOST R 34.10-2012 512-bit
};

}  // namespace

// Translates between key type numbers, algorithm OIDs and the DER record that a key file holds.
// KeyTypeOid and OidKeyType read one table in both directions, with null and 0 as the answers for
// no match. BuildKeyRecord assembles a node tree and serialises it, while ParseKeyRecord walks the
// bytes by offset into a new entry. Both report through status codes and set their output pointer
// to null first, so a failed parse hands out no entry.
const char* KeyTypeOid(u32 keyType) { return keyType >= 1 && keyType <= 6 ? GetOID(keyTypeOids[keyType]) : nullptr; }

u32 OidKeyType(const char* oid)
{
    for (u32 t = 1; t <= 6; ++t) {
        // The search starts at 1 because slot 0 repeats the OID of type 1.
        if (oid != nullptr && strcmp(oid, GetOID(keyTypeOids[t])) == 0) {
            return t;
        }
    }
    return 0;
}

u32 BuildKeyRecord(const char* oid, const u8* salt, const u8* exportRecord, u64 exportRecordLength, u8** record,
                   u64* recordLength)
{
    *record = nullptr;
    *recordLength = 0;
    static const u8 version[2] = {0x01, 0x01};
    _asn1Node* sequence = Asn1CreateNode(ASN1_SEQUENCE, nullptr, 0);
    _asn1Node* parts[4] = {nullptr, nullptr, nullptr, nullptr};
    // Creation stops at the first failure, and the remaining slots stay null for the loop below.
    bool ok = sequence != nullptr && Asn1CreateInteger(version, 2, nullptr, &parts[0]) != 0 &&
              Asn1CreateOid(oid, nullptr, &parts[1]) != 0 &&
              Asn1CreateOctetString(salt, STORAGE_SALT_SIZE, nullptr, &parts[2]) != 0 &&
              exportRecordLength > 0 && Asn1CreateOctetString(exportRecord, exportRecordLength, nullptr, &parts[3]) != 0;
    for (int i = 0; i < 4; ++i) {
        if (ok && Asn1AddChild(sequence, parts[i]) == GK_SUCCESS) {
            // The sequence now owns this node; clearing the slot keeps it from being released
            // twice. After a failure the nodes not yet added are released one by one, and those
            // added go with the sequence.
            parts[i] = nullptr;
        } else {
            ok = false;
            Asn1FreeNode(parts[i]);
        }
    }
    ok = ok && Asn1Serialise(sequence, record, recordLength) == GK_SUCCESS;
    Asn1FreeNode(sequence);
    return ok ? GK_SUCCESS : GK_ERROR_ASN1;
}

u32 ParseKeyRecord(const u8* record, u64 recordLength, _storageKeyEntry** entry)
{
    *entry = nullptr;
    u64 length = 0;
    u64 at = Asn1ReadTagLength(ASN1_SEQUENCE, record, recordLength, &length);
    // The sequence must fill the record exactly: with a header of 2 bytes and a length of 60,
    // recordLength has to be 62.
    if (at == 0 || length != recordLength - at) {
        return GK_ERROR_ASN1;
    }
    _storageKeyEntry* e = static_cast<_storageKeyEntry*>(calloc(1, sizeof(_storageKeyEntry)));
    if (e == nullptr) {
        return GK_ERROR_MEMORY;
    }
    // From here a step of 0 means failure and skips the reads that follow; otherwise `at` moves
    // past the field just read.
    u64 step = Asn1ReadInteger(record + at, recordLength - at, &length, nullptr);
    at += step;
    if (step != 0) {
        step = Asn1ReadOid(record + at, recordLength - at, &length, &e->algorithmOid);
        at += step;
    }
    if (step != 0) {
        step = Asn1ReadOctetString(record + at, recordLength - at, &length, &e->salt);
        at += step;
        // A salt of another size is turned into a failed step.
        step = length == STORAGE_SALT_SIZE ? step : 0;
    }
    if (step != 0) {
        step = Asn1ReadOctetString(record + at, recordLength - at, &e->exportRecordLength, &e->exportRecord);
        at += step;
    }
    // Bytes left over after the fourth field are an error too. Fields already read are released
    // with the entry.
    if (step == 0 || at != recordLength) {
        FreeStorageKeyEntry(e);
        return GK_ERROR_ASN1;
    }
    e->fileBytes = static_cast<u8*>(malloc(static_cast<size_t>(recordLength)));
    if (e->fileBytes == nullptr) {
        FreeStorageKeyEntry(e);
        return GK_ERROR_MEMORY;
    }
    // The entry keeps the raw bytes as well, so that the storage checksum can be computed without
    // reading the file again.
    memcpy(e->fileBytes, record, static_cast<size_t>(recordLength));
    e->fileLength = recordLength;
    *entry = e;
    return GK_SUCCESS;
}
