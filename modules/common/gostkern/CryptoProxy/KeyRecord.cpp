// Key record of a key file: SEQUENCE { INTEGER version, OBJECT IDENTIFIER
// algorithm, OCTET STRING salt, OCTET STRING export record }.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Storage.h"

namespace {

const char* const keyTypeOids[7] = {
    nullptr,
    "1.2.643.2.2.21",     // GOST 28147-89
    "1.2.643.7.1.1.5",    // GOST R 34.12-2015
    "1.2.643.2.2.3",      // GOST R 34.10-2001 signature
    "1.2.643.7.1.1.3.2",  // GOST R 34.10-2012 256-bit signature
    "1.2.643.7.1.1.6.1",  // GOST R 34.10-2012 256-bit key agreement
    "1.2.643.7.1.1.3.3",  // GOST R 34.10-2012 512-bit
};

u64 LengthOctets(u64 length)
{
    if (length < 128) {
        return 1;
    }
    u64 n = 0;
    for (u64 v = length; v != 0; v >>= 8) {
        ++n;
    }
    return n + 1;
}

u8* PutHeader(u8* out, u8 tag, u64 length)
{
    *out++ = tag;
    if (length < 128) {
        *out++ = static_cast<u8>(length);
        return out;
    }
    u64 n = LengthOctets(length) - 1;
    *out++ = static_cast<u8>(0x80 | n);
    for (u64 i = n; i > 0; --i) {
        *out++ = static_cast<u8>(length >> (8 * (i - 1)));
    }
    return out;
}

// Content bytes of a dotted OID text; returns the length, 0 when malformed.
u64 EncodeOid(const char* text, u8* out)
{
    u32 arcs[32];
    u32 count = 0;
    const char* p = text;
    while (true) {
        if (*p < '0' || *p > '9' || count == 32) {
            return 0;
        }
        u64 v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + static_cast<u64>(*p - '0');
            if (v > 0xFFFFFFFFu) {
                return 0;
            }
            ++p;
        }
        arcs[count++] = static_cast<u32>(v);
        if (*p == '\0') {
            break;
        }
        if (*p != '.') {
            return 0;
        }
        ++p;
    }
    if (count < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40)) {
        return 0;
    }
    u64 n = 0;
    for (u32 i = 1; i < count; ++i) {
        u64 v = i == 1 ? 40u * arcs[0] + arcs[1] : arcs[i];
        u8 groups[10];
        u32 g = 0;
        do {
            groups[g++] = static_cast<u8>(v & 0x7F);
            v >>= 7;
        } while (v != 0);
        while (g > 0) {
            --g;
            out[n++] = static_cast<u8>(groups[g] | (g > 0 ? 0x80 : 0));
        }
    }
    return n;
}

// Dotted text of OID content bytes; null when malformed or on allocation failure.
char* DecodeOid(const u8* content, u64 length)
{
    if (length < 2 || (content[length - 1] & 0x80) != 0) {
        return nullptr;
    }
    char* text = static_cast<char*>(malloc(static_cast<size_t>(length) * 11 + 16));
    if (text == nullptr) {
        return nullptr;
    }
    size_t at = 0;
    u64 i = 0;
    bool first = true;
    while (i < length) {
        u64 v = 0;
        u32 bytes = 0;
        do {
            if (i >= length || ++bytes > 5) {
                free(text);
                return nullptr;
            }
            v = (v << 7) | (content[i] & 0x7F);
        } while ((content[i++] & 0x80) != 0);
        if (v > 0xFFFFFFFFu) {
            free(text);
            return nullptr;
        }
        if (first) {
            u64 a = v < 80 ? v / 40 : 2;
            at += static_cast<size_t>(sprintf(text + at, "%u.%u", static_cast<unsigned>(a),
                                              static_cast<unsigned>(v - 40 * a)));
            first = false;
        } else {
            at += static_cast<size_t>(sprintf(text + at, ".%u", static_cast<unsigned>(v)));
        }
    }
    return text;
}

// Reads one element header with the expected tag; the content must fit in
// what remains. Returns the header size, 0 on failure.
u64 ReadHeader(const u8* data, u64 remaining, u8 tag, u64* length)
{
    if (remaining < 2 || data[0] != tag) {
        return 0;
    }
    u64 header;
    u64 len;
    if (data[1] < 0x80) {
        len = data[1];
        header = 2;
    } else {
        u64 n = data[1] & 0x7F;
        if (n == 0 || n > 8 || remaining - 2 < n) {
            return 0;
        }
        len = 0;
        for (u64 i = 0; i < n; ++i) {
            len = (len << 8) | data[2 + i];
        }
        header = 2 + n;
    }
    if (len > remaining - header) {
        return 0;
    }
    *length = len;
    return header;
}

}  // namespace

const char* KeyTypeOid(u32 keyType) { return keyType >= 1 && keyType <= 6 ? keyTypeOids[keyType] : nullptr; }

u32 OidKeyType(const char* oid)
{
    for (u32 t = 1; t <= 6; ++t) {
        if (oid != nullptr && strcmp(oid, keyTypeOids[t]) == 0) {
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
    u8 oidBytes[32 * 5];
    if (strlen(oid) > 120) {
        return GK_ERROR_ASN1;
    }
    u64 oidLength = EncodeOid(oid, oidBytes);
    if (oidLength == 0 || exportRecordLength == 0) {
        return GK_ERROR_ASN1;
    }
    u64 content = 4 + 1 + LengthOctets(oidLength) + oidLength + 2 + STORAGE_SALT_SIZE + 1 +
                  LengthOctets(exportRecordLength) + exportRecordLength;
    u64 total = 1 + LengthOctets(content) + content;
    u8* out = static_cast<u8*>(malloc(static_cast<size_t>(total)));
    if (out == nullptr) {
        return GK_ERROR_MEMORY;
    }
    u8* p = PutHeader(out, 0x30, content);
    p = PutHeader(p, 0x02, 2);
    *p++ = 0x01;
    *p++ = 0x01;
    p = PutHeader(p, 0x06, oidLength);
    memcpy(p, oidBytes, static_cast<size_t>(oidLength));
    p += oidLength;
    p = PutHeader(p, 0x04, STORAGE_SALT_SIZE);
    memcpy(p, salt, STORAGE_SALT_SIZE);
    p += STORAGE_SALT_SIZE;
    p = PutHeader(p, 0x04, exportRecordLength);
    memcpy(p, exportRecord, static_cast<size_t>(exportRecordLength));
    *record = out;
    *recordLength = total;
    return GK_SUCCESS;
}

u32 ParseKeyRecord(const u8* record, u64 recordLength, _storageKeyEntry** entry)
{
    *entry = nullptr;
    u64 length;
    u64 header = ReadHeader(record, recordLength, 0x30, &length);
    if (header == 0 || header + length != recordLength) {
        return GK_ERROR_ASN1;
    }
    _storageKeyEntry* e = static_cast<_storageKeyEntry*>(calloc(1, sizeof(_storageKeyEntry)));
    if (e == nullptr) {
        return GK_ERROR_MEMORY;
    }
    const u8* p = record + header;
    u64 left = length;
    u32 status = GK_ERROR_ASN1;
    u64 h = ReadHeader(p, left, 0x02, &length);
    if (h == 0 || length == 0) {
        goto fail;
    }
    p += h + length;
    left -= h + length;
    h = ReadHeader(p, left, 0x06, &length);
    if (h == 0) {
        goto fail;
    }
    e->algorithmOid = DecodeOid(p + h, length);
    if (e->algorithmOid == nullptr) {
        goto fail;
    }
    p += h + length;
    left -= h + length;
    h = ReadHeader(p, left, 0x04, &length);
    if (h == 0 || length != STORAGE_SALT_SIZE) {
        goto fail;
    }
    e->salt = static_cast<u8*>(malloc(STORAGE_SALT_SIZE));
    if (e->salt == nullptr) {
        status = GK_ERROR_MEMORY;
        goto fail;
    }
    memcpy(e->salt, p + h, STORAGE_SALT_SIZE);
    p += h + length;
    left -= h + length;
    h = ReadHeader(p, left, 0x04, &length);
    if (h == 0 || h + length != left) {
        goto fail;
    }
    e->exportRecord = static_cast<u8*>(malloc(length > 0 ? static_cast<size_t>(length) : 1));
    if (e->exportRecord == nullptr) {
        status = GK_ERROR_MEMORY;
        goto fail;
    }
    memcpy(e->exportRecord, p + h, static_cast<size_t>(length));
    e->exportRecordLength = length;
    *entry = e;
    return GK_SUCCESS;
fail:
    FreeStorageKeyEntry(e);
    return status;
}
