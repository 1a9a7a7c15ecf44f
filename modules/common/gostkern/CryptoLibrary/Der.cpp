// DER readers, builders and trees (X.690, definite lengths only).
#include "Der.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Longest length field accepted: eight octets after 0x80 | n.
const u64 MAX_LENGTH_OCTETS = 8;
// Five groups of 7 bits hold 35 bits, enough for a 32-bit arc; four would stop at 28.
const u64 MAX_OID_ARC_BYTES = 5;

u8* Duplicate(const u8* bytes, u64 length)
{
    // One spare byte so that an empty content still gets a buffer.
    u8* copy = static_cast<u8*>(malloc(static_cast<size_t>(length) + 1));
    if (copy != nullptr && length != 0) {
        memcpy(copy, bytes, static_cast<size_t>(length));
    }
    return copy;
}

// Reads a primitive element: header, then a content that fits.
u64 ReadPrimitive(u8 tag, const u8* buffer, u64 bufferLength, const u8** content, u64* contentLength)
{
    // On success the content pointer aims into the caller's buffer, so it is valid only as long as
    // that buffer is. The sum cannot pass bufferLength, because Asn1ReadTagLength has already
    // checked that the content fits.
    u64 header = Asn1ReadTagLength(tag, buffer, bufferLength, contentLength);
    if (header == 0) {
        return 0;
    }
    *content = buffer + header;
    return header + *contentLength;
}

// Finishes a builder: serialises into outDer and hands over or frees the node.
u64 FinishBuilt(_asn1Node* node, u8** outDer, _asn1Node** outNode)
{
    if (node == nullptr) {
        return 0;
    }
    // The size is taken now because the node may be freed below before it is returned.
    u64 size = node->tagSize + node->lengthSize + node->contentLength;
    if (outDer != nullptr) {
        u64 written = 0;
        // Serialising comes before the hand-over, so on failure the node is freed here and neither
        // output has been written.
        if (Asn1Serialise(node, outDer, &written) != GK_SUCCESS) {
            Asn1FreeNode(node);
            return 0;
        }
    }
    if (outNode != nullptr) {
        *outNode = node;
    } else {
        Asn1FreeNode(node);
    }
    return size;
}

// Writes the header, then the value or the children in list order, and returns the position just
// past the last byte. Nothing here checks the space left: out must have room for tagSize +
// lengthSize + contentLength bytes.
u8* WriteNode(const _asn1Node* node, u8* out)
{
    *out++ = node->tag;
    memcpy(out, node->lengthOctets, static_cast<size_t>(node->lengthSize));
    out += node->lengthSize;
    if (node->value != nullptr) {
        memcpy(out, node->value, static_cast<size_t>(node->contentLength));
        return out + node->contentLength;
    }
    for (const _asn1Node* child = node->firstChild; child != nullptr; child = child->nextSibling) {
        out = WriteNode(child, out);
    }
    return out;
}

// A node serialises when it has a value, or children that all serialise, or is NULL.
bool Serialisable(const _asn1Node* node)
{
    if (node->value != nullptr) {
        return node->firstChild == nullptr;
    }
    // An empty node passes only as NULL, so a constructed node that never got a child, such as an
    // empty SEQUENCE, does not serialise.
    if (node->firstChild == nullptr) {
        return node->tag == ASN1_NULL && node->contentLength == 0;
    }
    for (const _asn1Node* child = node->firstChild; child != nullptr; child = child->nextSibling) {
        if (!Serialisable(child)) {
            return false;
        }
    }
    return true;
}

// Keeps lengthOctets, lengthSize and contentLength in step; change a node's length only through
// here. The new octets are allocated before the old ones are released, so a failure leaves the
// node as it was.
bool SetLength(_asn1Node* node, u64 length)
{
    u64 count = Asn1EncodeLength(length, nullptr);
    if (count == 0) {
        return false;
    }
    u8* octets = static_cast<u8*>(malloc(static_cast<size_t>(count)));
    if (octets == nullptr) {
        return false;
    }
    Asn1EncodeLength(length, octets);
    free(node->lengthOctets);
    node->lengthOctets = octets;
    node->lengthSize = count;
    node->contentLength = length;
    return true;
}

}  // namespace

// Returns the header size and sets *length only on success. Callers rely on header + *length
// staying within bufferLength, and add the two without checking again.
u64 Asn1ReadTagLength(u8 expectedTag, const u8* buffer, u64 bufferLength, u64* length)
{
    if (buffer == nullptr || length == nullptr || bufferLength < 2 || buffer[0] != expectedTag) {
        return 0;
    }
    u64 header = 2;
    u64 value = buffer[1];
    if (value >= 0x80) {
        u64 count = value & 0x7F;
        // 0x80 is the indefinite form, which DER does not allow.
        if (count == 0 || count > MAX_LENGTH_OCTETS || bufferLength - 2 < count) {
            return 0;
        }
        value = 0;
        // Eight octets just fill the 64-bit value, so no bits are shifted out. For 82 01 2C the
        // count is 2, the value becomes 0x012C = 300 and the header is 4 bytes with the tag.
        for (u64 i = 0; i < count; ++i) {
            value = (value << 8) | buffer[2 + i];
        }
        header = 2 + count;
    }
    // Compare with what remains; header + value could wrap.
    if (value > bufferLength - header) {
        return 0;
    }
    *length = value;
    return header;
}

u64 Asn1SkipElement(u8 expectedTag, const u8* buffer, u64 bufferLength)
{
    u64 length = 0;
    u64 header = Asn1ReadTagLength(expectedTag, buffer, bufferLength, &length);
    return header == 0 ? 0 : header + length;
}

namespace {

// A primitive's content to the caller: a copy in *out when asked for, its
// length in *length. end, or 0 when the copy cannot be made.
u64 HandContent(const u8* content, u64 contentLength, u64 end, u64* length, u8** out)
{
    // The copy is made before *length is set, so a failed allocation leaves the length untouched.
    if (out != nullptr) {
        *out = Duplicate(content, contentLength);
        if (*out == nullptr) {
            return 0;
        }
    }
    *length = contentLength;
    return end;
}

}  // namespace

// The content comes back as an unsigned magnitude. An INTEGER with no content bytes is refused.
u64 Asn1ReadInteger(const u8* buffer, u64 bufferLength, u64* length, u8** out)
{
    const u8* content = nullptr;
    u64 contentLength = 0;
    if (length == nullptr) {
        return 0;
    }
    u64 end = ReadPrimitive(ASN1_INTEGER, buffer, bufferLength, &content, &contentLength);
    if (end == 0 || contentLength == 0) {
        return 0;
    }
    // The length test keeps the value zero readable: 02 01 00 gives the single byte 00, while 02
    // 02 00 80 gives 80.
    if (contentLength >= 2 && content[0] == 0x00) {
        ++content;
        --contentLength;
    }
    return HandContent(content, contentLength, end, length, out);
}

u64 Asn1ReadOctetString(const u8* buffer, u64 bufferLength, u64* length, u8** out)
{
    const u8* content = nullptr;
    u64 contentLength = 0;
    if (length == nullptr) {
        return 0;
    }
    u64 end = ReadPrimitive(ASN1_OCTET_STRING, buffer, bufferLength, &content, &contentLength);
    if (end == 0) {
        return 0;
    }
    return HandContent(content, contentLength, end, length, out);
}

// The first content byte is the count of unused low bits in the last byte. The remaining bytes are
// shifted right by that count, which makes the bits usable as a big-endian number;
// Asn1CreateBitString does the reverse shift.
u64 Asn1ReadBitString(const u8* buffer, u64 bufferLength, u64* length, u8** out)
{
    const u8* content = nullptr;
    u64 contentLength = 0;
    if (length == nullptr) {
        return 0;
    }
    u64 end = ReadPrimitive(ASN1_BIT_STRING, buffer, bufferLength, &content, &contentLength);
    if (end == 0 || contentLength == 0) {
        return 0;
    }
    u8 unused = content[0];
    u64 count = contentLength - 1;
    // With no data bytes there is nothing to leave unused, so only a count of 0 is accepted there.
    if (unused > 7 || (count == 0 && unused != 0)) {
        return 0;
    }
    if (out != nullptr) {
        u8* bits = static_cast<u8*>(malloc(static_cast<size_t>(count) + 1));
        if (bits == nullptr) {
            return 0;
        }
        const u8* source = content + 1;
        for (u64 i = 0; i < count; ++i) {
            // The low bits pushed out of the previous byte enter at the top of this one. With
            // unused = 4, A5 F0 becomes 0A 5F: 0xA5 >> 4 is 0A, then 0xF0 >> 4 joined with the 5
            // moved up is 5F.
            u8 carried = (i == 0 || unused == 0) ? 0 : static_cast<u8>(source[i - 1] << (8 - unused));
            bits[i] = static_cast<u8>((source[i] >> unused) | carried);
        }
        *out = bits;
    }
    *length = count;
    return end;
}

// Builds the text even when out is null, because the length is known only once the arcs are
// printed. Content 2A 85 03 gives "1.2.643": 42 splits into 1 and 2, and 85 03 is 5 * 128 + 3.
u64 Asn1ReadOid(const u8* buffer, u64 bufferLength, u64* length, char** out)
{
    const u8* content = nullptr;
    u64 contentLength = 0;
    if (length == nullptr) {
        return 0;
    }
    u64 end = ReadPrimitive(ASN1_OID, buffer, bufferLength, &content, &contentLength);
    // A last byte with its top bit set would mean an arc that never ends. The first byte must
    // stand alone, since the split below reads just that byte.
    if (end == 0 || contentLength < 2 || content[contentLength - 1] >= 0x80 || content[0] >= 0x80) {
        return 0;
    }
    // At most 11 characters per arc ("4294967295" and a dot); first byte gives two arcs.
    u64 capacity = 24 + 11 * (contentLength - 1);
    char* text = static_cast<char*>(malloc(static_cast<size_t>(capacity)));
    if (text == nullptr) {
        return 0;
    }
    // First arcs 0 and 1 allow second arcs up to 39, so bytes from 80 upward belong to first arc
    // 2: 0x55 = 85 gives 2.5.
    u32 first = content[0] < 80 ? content[0] / 40u : 2u;
    u32 second = content[0] - 40u * first;
    u64 used = static_cast<u64>(snprintf(text, static_cast<size_t>(capacity), "%u.%u", first, second));
    u64 i = 1;
    while (i < contentLength) {
        u64 arc = 0;
        u64 bytes = 0;
        // A leading 0x80 contributes seven zero bits, so the same arc would have a second, longer
        // encoding.
        if (content[i] == 0x80) {  // non-minimal arc
            free(text);
            return 0;
        }
        for (;;) {
            if (i >= contentLength || bytes == MAX_OID_ARC_BYTES) {
                free(text);
                return 0;
            }
            u8 b = content[i++];
            ++bytes;
            arc = (arc << 7) | (b & 0x7F);
            if (b < 0x80) {
                break;
            }
        }
        // Five groups can carry 35 bits, so the limit is checked before the cast to 32 bits could
        // cut the arc.
        if (arc > 0xFFFFFFFFull) {
            free(text);
            return 0;
        }
        used += static_cast<u64>(snprintf(text + used, static_cast<size_t>(capacity - used), ".%u", static_cast<u32>(arc)));
    }
    *length = used;
    if (out != nullptr) {
        *out = text;
    } else {
        free(text);
    }
    return end;
}

// Lengths under 128 take one octet; longer ones take 0x80 | n and then n big-endian octets. For
// 300, n is 2 and the octets are 82 01 2C, so 3 is returned. With a null out, call once to size
// the buffer and again to fill it.
u64 Asn1EncodeLength(u64 length, u8* out)
{
    if (length >= 0x100000000ull) {
        return 0;
    }
    if (length < 0x80) {
        if (out != nullptr) {
            out[0] = static_cast<u8>(length);
        }
        return 1;
    }
    u64 n = 1;
    while (n < 4 && (length >> (8 * n)) != 0) {
        ++n;
    }
    if (out != nullptr) {
        out[0] = static_cast<u8>(0x80 | n);
        for (u64 i = 0; i < n; ++i) {
            out[1 + i] = static_cast<u8>(length >> (8 * (n - 1 - i)));
        }
    }
    return n + 1;
}

// Seven bits go in each byte, highest group first, with the top bit set on all but the last. For
// 643 the count is 2 and the bytes are 85 03. Arc 0 still takes one byte.
u64 Asn1EncodeOidArc(u8* out, u32 arc)
{
    u64 count = 1;
    while (count < MAX_OID_ARC_BYTES && (static_cast<u64>(arc) >> (7 * count)) != 0) {
        ++count;
    }
    if (out != nullptr) {
        for (u64 i = 0; i < count; ++i) {
            u8 group = static_cast<u8>((static_cast<u64>(arc) >> (7 * (count - 1 - i))) & 0x7F);
            out[i] = static_cast<u8>(i + 1 < count ? group | 0x80 : group);
        }
    }
    return count;
}

// value must be null exactly when length is 0, so an empty primitive such as a zero-length OCTET
// STRING cannot be made here. A constructed node starts at length 0 and grows through
// Asn1AddChild.
_asn1Node* Asn1CreateNode(u8 tag, const u8* value, u64 length)
{
    if ((value == nullptr) != (length == 0)) {
        return nullptr;
    }
    // Zeroed memory leaves the owned pointers and links null, which lets SetLength and
    // Asn1FreeNode work on a half-built node.
    _asn1Node* node = static_cast<_asn1Node*>(calloc(1, sizeof(_asn1Node)));
    if (node == nullptr) {
        return nullptr;
    }
    node->tag = tag;
    node->tagSize = 1;
    if (value != nullptr) {
        node->value = Duplicate(value, length);
        if (node->value == nullptr) {
            free(node);
            return nullptr;
        }
    }
    if (!SetLength(node, length)) {
        Asn1FreeNode(node);
        return nullptr;
    }
    return node;
}

// Takes an unsigned big-endian magnitude and encodes it as a non-negative INTEGER in its shortest
// form. 00 00 80 loses both zeros, then gains one for the sign, giving 02 02 00 80.
u64 Asn1CreateInteger(const u8* bytes, u64 length, u8** outDer, _asn1Node** outNode)
{
    if (bytes == nullptr || length == 0) {
        return 0;
    }
    u64 skip = 0;
    // Stopping one byte short of the end keeps a single 00 when the number is zero.
    while (skip + 1 < length && bytes[skip] == 0) {
        ++skip;
    }
    u64 significant = length - skip;
    bool pad = bytes[skip] >= 0x80;
    u8* content = static_cast<u8*>(malloc(static_cast<size_t>(significant + 1)));
    if (content == nullptr) {
        return 0;
    }
    content[0] = 0;
    // Without padding the copy starts at content[0] and overwrites the zero just stored there.
    memcpy(content + (pad ? 1 : 0), bytes + skip, static_cast<size_t>(significant));
    _asn1Node* node = Asn1CreateNode(ASN1_INTEGER, content, significant + (pad ? 1 : 0));
    free(content);
    return FinishBuilt(node, outDer, outNode);
}

u64 Asn1CreateOctetString(const u8* bytes, u64 length, u8** outDer, _asn1Node** outNode)
{
    if (bytes == nullptr || length == 0) {
        return 0;
    }
    return FinishBuilt(Asn1CreateNode(ASN1_OCTET_STRING, bytes, length), outDer, outNode);
}

// Takes right-aligned bits, as Asn1ReadBitString returns them, and shifts them left so that the
// unused bits end up at the bottom of the last byte. 0A 5F with unusedBits 4 becomes A5 F0 after
// the count byte 04.
u64 Asn1CreateBitString(const u8* bytes, u64 length, u8 unusedBits, u8** outDer, _asn1Node** outNode)
{
    if (bytes == nullptr || length == 0 || unusedBits > 7) {
        return 0;
    }
    // The left shift would push these top bits out of the first byte, so they must be zero or data
    // would be lost.
    if (unusedBits != 0 && (bytes[0] >> (8 - unusedBits)) != 0) {
        return 0;
    }
    u8* content = static_cast<u8*>(malloc(static_cast<size_t>(length + 1)));
    if (content == nullptr) {
        return 0;
    }
    content[0] = unusedBits;
    for (u64 i = 0; i < length; ++i) {
        u8 next = (i + 1 < length && unusedBits != 0) ? static_cast<u8>(bytes[i + 1] >> (8 - unusedBits)) : 0;
        content[1 + i] = static_cast<u8>((bytes[i] << unusedBits) | next);
    }
    _asn1Node* node = Asn1CreateNode(ASN1_BIT_STRING, content, length + 1);
    free(content);
    return FinishBuilt(node, outDer, outNode);
}

// Parses dotted decimal into arcs, sizes the content with a counting pass, then encodes it in a
// second pass. "1.2.643" gives 06 03 2A 85 03. Empty arcs fail, as does a trailing dot, because
// every arc must start with a digit.
u64 Asn1CreateOid(const char* text, u8** outDer, _asn1Node** outNode)
{
    if (text == nullptr || text[0] == '\0') {
        return 0;
    }
    // Parse the arcs, checking the shape of the text.
    u64 arcsCapacity = strlen(text) / 2 + 1;
    u32* arcs = static_cast<u32*>(malloc(static_cast<size_t>(arcsCapacity * sizeof(u32))));
    if (arcs == nullptr) {
        return 0;
    }
    u64 count = 0;
    const char* c = text;
    bool ok = true;
    while (ok) {
        if (*c < '0' || *c > '9') {
            ok = false;
            break;
        }
        u64 arc = 0;
        while (*c >= '0' && *c <= '9') {
            arc = arc * 10 + static_cast<u64>(*c - '0');
            // Testing after every digit keeps the 64-bit accumulator from wrapping on a long run
            // of digits.
            if (arc > 0xFFFFFFFFull) {
                ok = false;
                break;
            }
            ++c;
        }
        if (!ok || count == arcsCapacity) {
            ok = false;
            break;
        }
        arcs[count++] = static_cast<u32>(arc);
        if (*c == '\0') {
            break;
        }
        if (*c != '.') {
            ok = false;
            break;
        }
        ++c;
    }
    // The count is tested first because fewer than two arcs would leave arcs[1] unset. The last
    // test keeps 40 * arcs[0] + arcs[1] within 32 bits.
    if (!ok || count < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40) || arcs[1] > 0xFFFFFFFFu - 80) {
        free(arcs);
        return 0;
    }
    u32 firstArc = arcs[0] * 40 + arcs[1];
    u64 contentLength = Asn1EncodeOidArc(nullptr, firstArc);
    for (u64 i = 2; i < count; ++i) {
        contentLength += Asn1EncodeOidArc(nullptr, arcs[i]);
    }
    u8* content = static_cast<u8*>(malloc(static_cast<size_t>(contentLength)));
    if (content == nullptr) {
        free(arcs);
        return 0;
    }
    u64 at = Asn1EncodeOidArc(content, firstArc);
    for (u64 i = 2; i < count; ++i) {
        at += Asn1EncodeOidArc(content + at, arcs[i]);
    }
    free(arcs);
    _asn1Node* node = Asn1CreateNode(ASN1_OID, content, contentLength);
    free(content);
    return FinishBuilt(node, outDer, outNode);
}

// The parent's length counts the child's size as it is now, and no ancestor's length is adjusted,
// so build from the leaves up. The child must not already have siblings. On failure the parent is
// unchanged and the child still belongs to the caller.
u32 Asn1AddChild(_asn1Node* parent, _asn1Node* child)
{
    if (parent == nullptr || child == nullptr || parent->value != nullptr || parent == child) {
        return 0;
    }
    u64 childSize = child->tagSize + child->lengthSize;
    if (child->contentLength > ~0ull - childSize) {
        return 0;
    }
    childSize += child->contentLength;
    if (parent->contentLength > ~0ull - childSize) {
        return 0;
    }
    // The length is updated before the link is made, so when it fails no half-attached child is
    // left behind.
    if (!SetLength(parent, parent->contentLength + childSize)) {
        return 0;
    }
    _asn1Node** slot = &parent->firstChild;
    // Walking to the last link keeps the children in the order they were added, which is the order
    // they are written in.
    while (*slot != nullptr) {
        slot = &(*slot)->nextSibling;
    }
    *slot = child;
    return GK_SUCCESS;
}

// *outLength is cleared first, so it reads 0 after a failure; *out is set only on success, and the
// caller then frees that buffer with free.
u32 Asn1Serialise(const _asn1Node* node, u8** out, u64* outLength)
{
    if (outLength != nullptr) {
        *outLength = 0;
    }
    if (node == nullptr || out == nullptr || outLength == nullptr || !Serialisable(node)) {
        return 0;
    }
    u64 size = node->tagSize + node->lengthSize + node->contentLength;
    u8* buffer = static_cast<u8*>(malloc(static_cast<size_t>(size)));
    if (buffer == nullptr) {
        return 0;
    }
    u8* end = WriteNode(node, buffer);
    if (static_cast<u64>(end - buffer) != size) {
        free(buffer);
        return 0;
    }
    *out = buffer;
    *outLength = size;
    return GK_SUCCESS;
}

// Siblings are handled by the loop and children by recursion, so stack depth follows nesting, not
// list length. Call it on the root only: a node freed while still linked would leave its parent or
// earlier sibling with a dangling pointer.
void Asn1FreeNode(_asn1Node* node)
{
    while (node != nullptr) {
        _asn1Node* next = node->nextSibling;
        Asn1FreeNode(node->firstChild);
        free(node->lengthOctets);
        free(node->value);
        free(node);
        node = next;
    }
}
