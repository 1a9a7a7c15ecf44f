// DER codec (definite lengths), the OID table and the PKCS#8 reader.
// No function here takes an instance or logs; failure is 0 or null.
#ifndef GOSTKERN_DER_H
#define GOSTKERN_DER_H

#include "Types.h"

// One element of a DER tree. A node has either a value or children.
struct _asn1Node {
    u8 tag;
    u8* lengthOctets;     // encoded length, owned
    u8* value;            // content of a primitive node, owned; null when constructed
    u64 tagSize;          // always 1
    u64 lengthSize;
    u64 contentLength;    // value length, or the sum of the children's encoded sizes
    _asn1Node* firstChild;
    _asn1Node* nextSibling;
};

enum : u8 {
    ASN1_INTEGER = 0x02,
    ASN1_BIT_STRING = 0x03,
    ASN1_OCTET_STRING = 0x04,
    ASN1_NULL = 0x05,
    ASN1_OID = 0x06,
    ASN1_SEQUENCE = 0x30,
    ASN1_CONTEXT_0 = 0xA0,
    ASN1_CONTEXT_1 = 0xA1,
};

// EcParameters (explicit prime-field parameters) is declared in gostkern.h.

enum : u32 {
    ASYMMETRIC_PARAMS_EXPLICIT = 0,
    ASYMMETRIC_PARAMS_NAMED = 1,
    ASYMMETRIC_PARAMS_NULL = 2,
};

struct _asymmetricKeyParams {
    char* algorithm;              // dotted text
    u32 kind;                     // ASYMMETRIC_PARAMS_*
    EcParameters* explicitParams; // kind 0
    char* curveOid;               // kind 1
};

struct _asymmetricKey {
    u32 version;                  // 0 PrivateKeyInfo, 1 OneAsymmetricKey
    _asymmetricKeyParams* params;
    u8* privateKey;
    u64 privateKeyLength;
    u8* publicKey;                // BIT STRING content, normally 04 || x || y
    u64 publicKeyLength;
};

// ---- Readers ----------------------------------------------------------
// Each returns the offset just past the element, or 0. The content length
// must fit in what remains of the buffer. A null out only measures.

// Header of an element with the expected tag; *length := content length.
u64 Asn1ReadTagLength(u8 expectedTag, const u8* buffer, u64 bufferLength, u64* length);
// INTEGER content, one leading 0x00 dropped.
u64 Asn1ReadInteger(const u8* buffer, u64 bufferLength, u64* length, u8** out);
u64 Asn1ReadOctetString(const u8* buffer, u64 bufferLength, u64* length, u8** out);
// BIT STRING bits, right-aligned; *length := content length - 1.
u64 Asn1ReadBitString(const u8* buffer, u64 bufferLength, u64* length, u8** out);
// OBJECT IDENTIFIER as NUL-terminated dotted text; *length := text length.
u64 Asn1ReadOid(const u8* buffer, u64 bufferLength, u64* length, char** out);
// Skips one whole element with the given tag.
u64 Asn1SkipElement(u8 expectedTag, const u8* buffer, u64 bufferLength);

// A cursor over one buffer for reading elements in turn; every step reads
// what remains and fails (position unchanged) on a bad or empty element.
struct Asn1Cursor {
    const u8* data;
    u64 position;
    u64 end;

    const u8* here() const { return data + position; }
    u64 left() const { return end - position; }
    bool atEnd() const { return position == end; }
    bool next(u8 tag) const { return position < end && data[position] == tag; }
    bool advance(u64 step)
    {
        if (step == 0 || step > left()) {
            return false;
        }
        position += step;
        return true;
    }
    // Enters a constructed element: only its header is taken.
    bool header(u8 tag)
    {
        u64 length = 0;
        return advance(Asn1ReadTagLength(tag, here(), left(), &length));
    }
    bool skip(u8 tag) { return advance(Asn1SkipElement(tag, here(), left())); }
    bool integer(u8** out, u64* length) { return advance(Asn1ReadInteger(here(), left(), length, out)); }
    bool octets(u8** out, u64* length) { return advance(Asn1ReadOctetString(here(), left(), length, out)); }
    bool bits(u8** out, u64* length) { return advance(Asn1ReadBitString(here(), left(), length, out)); }
    bool oid(char** out)
    {
        u64 length = 0;
        return advance(Asn1ReadOid(here(), left(), &length, out));
    }
    // INTEGER of exactly one content byte; its value in *value.
    bool smallInteger(u32* value)
    {
        u64 length = 0;
        const u8* start = here();
        u64 headerSize = Asn1ReadTagLength(ASN1_INTEGER, start, left(), &length);
        if (headerSize == 0 || length != 1) {
            return false;
        }
        *value = start[headerSize];
        return advance(headerSize + 1);
    }
};

// ---- Builders ---------------------------------------------------------
// Each returns the encoded size, or 0. outDer (allocated) and outNode
// (caller's until added to a parent) are optional.

u64 Asn1CreateInteger(const u8* bytes, u64 length, u8** outDer, _asn1Node** outNode);
u64 Asn1CreateOctetString(const u8* bytes, u64 length, u8** outDer, _asn1Node** outNode);
u64 Asn1CreateBitString(const u8* bytes, u64 length, u8 unusedBits, u8** outDer, _asn1Node** outNode);
u64 Asn1CreateOid(const char* text, u8** outDer, _asn1Node** outNode);
// Primitive node with a copy of value, a constructed node (value null and
// length 0), or NULL for tag 5.
_asn1Node* Asn1CreateNode(u8 tag, const u8* value, u64 length);

// ---- Tree -------------------------------------------------------------

// Appends a complete child; the parent owns it from then on. 65535 or 0.
u32 Asn1AddChild(_asn1Node* parent, _asn1Node* child);
// Writes the node's DER into a new buffer. 65535 or 0.
u32 Asn1Serialise(const _asn1Node* node, u8** out, u64* outLength);
// Frees the node, its children and its following siblings; null ignored.
void Asn1FreeNode(_asn1Node* node);
// Length octets of a definite length (1-5); a null out only counts. 0 for
// lengths of 2^32 or more.
u64 Asn1EncodeLength(u64 length, u8* out);
// One OID arc in base 128 (1-5 bytes); a null out only counts.
u64 Asn1EncodeOidArc(u8* out, u32 arc);

// ---- PKCS#8 -----------------------------------------------------------

const u8* GetAsymmetricPrivateKey(const _asymmetricKey* key, u64* length);
const u8* GetAsymmetricPublicKey(const _asymmetricKey* key, u64* length);
void FreeAsymmetricKeyParams(_asymmetricKeyParams* params);

#endif
