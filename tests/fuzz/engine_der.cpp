// The engine's DER reader: PKCS#8 private keys as the key import reads them,
// the EC key made of an accepted one, and the element readers walked over
// the bytes as a cursor.
#include <cstdint>
#include <cstdlib>

#include "CryptoLibrary/Der.h"
#include "EngineInstance.h"
#include "gostkern.h"

namespace {

// Every element readable at each level, entering SEQUENCEs and [0]/[1].
void walk(const u8* data, u64 length, int depth)
{
    u64 position = 0;
    while (position < length && depth < 32) {
        const u8 tag = data[position];
        u64 content = 0;
        const u64 header = Asn1ReadTagLength(tag, data + position, length - position, &content);
        if (header == 0)
            return;
        // The header's length; the content follows it.
        const u8* inside = data + position + header;
        switch (tag) {
        case ASN1_SEQUENCE:
        case ASN1_CONTEXT_0:
        case ASN1_CONTEXT_1:
            walk(inside, content, depth + 1);
            break;
        case ASN1_INTEGER: {
            u64 size = 0;
            u8* value = nullptr;
            if (Asn1ReadInteger(data + position, length - position, &size, &value) != 0)
                free(value);
            break;
        }
        case ASN1_OCTET_STRING: {
            u64 size = 0;
            u8* value = nullptr;
            if (Asn1ReadOctetString(data + position, length - position, &size, &value) != 0)
                free(value);
            break;
        }
        case ASN1_BIT_STRING: {
            u64 size = 0;
            u8* value = nullptr;
            if (Asn1ReadBitString(data + position, length - position, &size, &value) != 0)
                free(value);
            break;
        }
        case ASN1_OID: {
            u64 size = 0;
            char* value = nullptr;
            if (Asn1ReadOid(data + position, length - position, &size, &value) != 0)
                free(value);
            break;
        }
        default:
            break;
        }
        position += header + content;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    walk(data, size, 0);
    _asymmetricKey* key = ReadPKCS8Key(data, size);
    if (key == nullptr)
        return 0;
    for (KeyTypes type : {KEY_TYPE_GOSTR3410_2012_256_SIGN, KEY_TYPE_GOSTR3410_2012_512}) {
        uint32_t error = 0;
        _secretKey* made = CreateKeyFromPKCS8(fuzz::engine(), type, key, &error);
        DeleteKey(fuzz::engine(), made);
    }
    FreeAsymmetricKey(key);
    return 0;
}
