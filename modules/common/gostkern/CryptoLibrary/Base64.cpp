// RFC 4648 Base64 codec of the engine (int results: 0, -1, -2).
#include <stdlib.h>

#include "Types.h"

namespace {

// A character's position is its 6-bit value; Value() computes the inverse, so the two must agree.
const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A zero byte counts as space, so a text passed with its terminator still decodes.
bool IsSpace(u8 c) { return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Value of a Base64 character, or -1.
int Value(u8 c)
{
    // For example, '7' gives 7 + 52 = 59. '=' has no value, so padding in the middle of a text is
    // rejected.
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Next data character from pos, skipping whitespace when allowed; -1 on a bad character.
int NextValue(const u8* in, u32 end, u32* pos, bool allowWhitespace)
{
    // pos moves past each character read, so successive calls walk the text. Running out of input
    // also gives -1.
    while (*pos < end) {
        u8 c = in[(*pos)++];
        if (allowWhitespace && IsSpace(c)) {
            continue;
        }
        return Value(c);
    }
    return -1;
}

}  // namespace

extern "C" {

// With a null out only the needed size is reported. Otherwise the caller owns the malloc'ed
// buffer, which has no terminating zero. Empty input returns 0 and writes neither output.
GOSTKERN_API int Base64Encoder(const uint8_t* in, uint32_t length, uint8_t** out, uint32_t* outLength)
{
    if (in == nullptr || outLength == nullptr) {
        return -1;
    }
    if (length == 0) {
        return 0;
    }
    // Each started group of three bytes takes four characters: 5 bytes give 4 + 4 = 8. The sum is
    // 64-bit because it can exceed 32 bits; the limit below also keeps i + 3 from wrapping.
    u64 size64 = 4ull * (length / 3) + (length % 3 != 0 ? 4 : 0);
    if (size64 > UINT32_MAX) {
        return -1;
    }
    u32 size = static_cast<u32>(size64);
    if (out == nullptr) {
        *outLength = size;
        return 0;
    }
    u8* buffer = static_cast<u8*>(malloc(size));
    if (buffer == nullptr) {
        return -1;
    }
    u32 o = 0;
    u32 i = 0;
    for (; i + 3 <= length; i += 3) {
        // "Man" packs to 0x4D616E, which splits into 19, 22, 5, 46: "TWFu".
        u32 v = static_cast<u32>(in[i]) << 16 | static_cast<u32>(in[i + 1]) << 8 | in[i + 2];
        buffer[o++] = alphabet[v >> 18];
        buffer[o++] = alphabet[(v >> 12) & 63];
        buffer[o++] = alphabet[(v >> 6) & 63];
        buffer[o++] = alphabet[v & 63];
    }
    // Missing bytes count as zero bits and '=' fills the group: "M" gives "TQ==", "Ma" gives
    // "TWE=".
    if (length - i == 1) {
        u32 v = static_cast<u32>(in[i]) << 16;
        buffer[o++] = alphabet[v >> 18];
        buffer[o++] = alphabet[(v >> 12) & 63];
        buffer[o++] = '=';
        buffer[o++] = '=';
    } else if (length - i == 2) {
        u32 v = static_cast<u32>(in[i]) << 16 | static_cast<u32>(in[i + 1]) << 8;
        buffer[o++] = alphabet[v >> 18];
        buffer[o++] = alphabet[(v >> 12) & 63];
        buffer[o++] = alphabet[(v >> 6) & 63];
        buffer[o++] = '=';
    }
    *out = buffer;
    *outLength = size;
    return 0;
}

GOSTKERN_API int Base64Decoder(const char* text, uint32_t length, uint8_t** out, uint32_t* outLength,
                               uint8_t allowWhitespace)
{
    if (text == nullptr || out == nullptr || outLength == nullptr || length == 0) {
        return -1;
    }
    const u8* in = reinterpret_cast<const u8*>(text);
    u32 end = length;
    // Trailing space is dropped even when allowWhitespace is 0.
    while (end > 0 && IsSpace(in[end - 1])) {
        --end;
    }
    if (end == 0) {
        *out = nullptr;  // whitespace only: an empty result
        *outLength = 0;
        return 0;
    }
    u8 last = in[end - 1];
    if (last != '=' && Value(last) < 0) {
        return -2;
    }
    u32 padded = 0;  // data characters of the final group
    // One '=' leaves three data characters in the last group, two leave two. end then stops before
    // the padding.
    if (last == '=') {
        padded = 3;
        --end;
        if (end > 0 && in[end - 1] == '=') {
            padded = 2;
            --end;
        }
    }
    bool ws = allowWhitespace != 0;
    u32 spaces = 0;
    if (ws) {
        for (u32 i = 0; i < end; ++i) {
            if (IsSpace(in[i])) {
                ++spaces;
            }
        }
    }
    u32 data = end - spaces;
    // padded is compared first because the unsigned subtraction would wrap. "TWFuTQ==" passes with
    // data 6 and padded 2; unpadded "TQ" fails.
    if (data == 0 || padded > data || (data - padded) % 4 != 0) {
        return -1;
    }
    // Rounds down to whole bytes: 6 characters hold 36 bits, hence 4 bytes.
    u32 size = static_cast<u32>(6ull * data / 8);
    u8* buffer = static_cast<u8*>(malloc(size != 0 ? size : 1));
    if (buffer == nullptr) {
        return -1;
    }
    u32 pos = 0;
    u32 o = 0;
    bool ok = true;
    for (u32 g = 0; ok && g < (data - padded) / 4; ++g) {
        u32 v = 0;
        for (int c = 0; c < 4; ++c) {
            int x = NextValue(in, end, &pos, ws);
            if (x < 0) {
                ok = false;
                break;
            }
            v = v << 6 | static_cast<u32>(x);
        }
        if (ok) {
            buffer[o++] = static_cast<u8>(v >> 16);
            buffer[o++] = static_cast<u8>(v >> 8);
            buffer[o++] = static_cast<u8>(v);
        }
    }
    // Two characters carry 12 bits and three carry 18, so the lowest 4 or 2 are dropped: "TQ"
    // gives 1232, and 1232 >> 4 is 77, 'M'.
    if (ok && padded != 0) {
        u32 v = 0;
        for (u32 c = 0; c < padded; ++c) {
            int x = NextValue(in, end, &pos, ws);
            if (x < 0) {
                ok = false;
                break;
            }
            v = v << 6 | static_cast<u32>(x);
        }
        if (ok && padded == 2) {
            buffer[o++] = static_cast<u8>(v >> 4);
        } else if (ok && padded == 3) {
            buffer[o++] = static_cast<u8>(v >> 10);
            buffer[o++] = static_cast<u8>(v >> 2);
        }
    }
    // A bad character may turn up after some bytes are written, so the partial result is
    // discarded.
    if (!ok) {
        free(buffer);
        *out = nullptr;
        return -1;
    }
    *out = buffer;
    *outLength = size;
    return 0;
}

}  // extern "C"
