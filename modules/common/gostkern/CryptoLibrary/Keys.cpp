/*
 * Creates, re-masks, ages and destroys secret key objects, which hold a key as a share and a mask.
 * CreateKey checks its arguments and hands over to the symmetric or the EC generator; the
 * symmetric one draws a random value and mask and passes them to CreateKeyFromShares. That
 * function stamps the local creation time, then fills the arrays by key type. DeleteKey and a
 * failed fill both end in ReleaseKey, which overwrites the share before freeing it and blocks the
 * instance if random overwriting is not possible. The library globals must be set and the instance
 * initialised before a key can be created.
 */
#include "Keys.h"

#include <stdlib.h>
#include <string.h>

#include "Kernel/Library.h"
#include "EngineUtils.h"

namespace {

bool IsSymmetricType(u32 type) { return type == KEY_TYPE_GOST28147_89 || type == KEY_TYPE_GOSTR3412_2015; }

// Reads 4-byte words in the type's order: little-endian for type 1, big-endian otherwise.
void ReadWords(u32 type, const u8* bytes, u64 count, u32* words)
{
    // count is in words while the converters take bytes, hence the factor 4. Value and mask must
    // go through the same order, or the word-wise subtraction would not cancel out later.
    if (type == KEY_TYPE_GOST28147_89) {
        BytesToWordsLE(bytes, 4 * count, words);
    } else {
        BytesToWordsBE(bytes, 4 * count, words);
    }
}

// Fresh, memory-checked words for one share; null on failure with *error.
u32* AllocateWords(u64 words, u32* error)
{
    // The caller owns the result and releases it with free. *error is written on failure alone, so
    // the caller sets its starting value.
    u32* p = static_cast<u32*>(malloc(words * sizeof(u32)));
    if (p == nullptr) {
        GK_LOG("Error: create key memory allocate error\n");
        *error = GK_ERROR_MEMORY;
        return nullptr;
    }
    if (CheckMemory(p, words * sizeof(u32)) != GK_SUCCESS) {
        GK_LOG("Error: create key memory check error\n");
        free(p);
        *error = GK_ERROR_MEMORY;
        return nullptr;
    }
    return p;
}

// Releases a key object: the share is overwritten first; a failed overwrite
// (or an instance that is not ready) blocks the instance.
void ReleaseKey(_cryptoLibraryInstance* instance, _secretKey* key, bool instanceReady)
{
    // Also takes half-built keys: a null share skips the overwrite, and free accepts null for the
    // other fields. words must already match the share's real length, since it sets how much is
    // overwritten.
    if (key->share != nullptr) {
        // An instance that is not ready is never asked for random bytes; the test stops before the
        // call and the share is zeroed instead.
        if (!instanceReady || GetRandomBytes(instance, key->share, key->words * sizeof(u32)) != GK_SUCCESS) {
            GK_LOG("Error: delete key prng error\n");
            SecureZero(key->share, static_cast<size_t>(key->words * sizeof(u32)));
            BlockLibraryInstance(instance);
        }
    }
    free(key->time);
    free(key->share);
    free(key->mask);
    free(key->curve);
    free(key);
}

// Types 1 and 2: share := value - mask per word.
u32 FillSymmetricShares(_secretKey* key, const u8* value, const u8* mask, u64 length)
{
    u32 status = GK_SUCCESS;
    // Both symmetric types use 256-bit keys, so 32 bytes become 8 words. On any failure the arrays
    // made so far stay attached to key, and CreateKeyFromShares releases them.
    if (length != 32) {
        GK_LOG("Error: create key size is incompatible with type error\n");
        return GK_ERROR_BAD_ARGS;
    }
    // Set before the share exists, so that ReleaseKey knows its length even if the mask allocation
    // then fails.
    key->words = 8;
    key->share = AllocateWords(8, &status);
    if (key->share == nullptr) {
        return status;
    }
    key->mask = AllocateWords(8, &status);
    if (key->mask == nullptr) {
        return status;
    }
    ReadWords(key->type, value, 8, key->share);
    ReadWords(key->type, mask, 8, key->mask);
    for (u32 i = 0; i < 8; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, so no borrow passes between words. Value 5 and
        // mask 7 give share 0xFFFFFFFE, and adding the mask again gives 5.
        key->share[i] -= key->mask[i];
    }
    return GK_SUCCESS;
}

// A fresh random key of type 1 or 2: random value and mask, then the
// value buffer is overwritten with random bytes before release.
_secretKey* CreateSymmetricKey(_cryptoLibraryInstance* instance, u32 type, u32* error)
{
    // Temporary buffers: the key object gets its own word arrays from FillSymmetricShares, so both
    // are freed here on success as well as on failure.
    u8* value = static_cast<u8*>(malloc(32));
    u8* mask = static_cast<u8*>(malloc(32));
    _secretKey* key = nullptr;
    if (value == nullptr || mask == nullptr) {
        GK_LOG("Error: create key memory allocate error\n");
        *error = GK_ERROR_MEMORY;
    } else if (CheckMemory(value, 32) != GK_SUCCESS || CheckMemory(mask, 32) != GK_SUCCESS) {
        GK_LOG("Error: create key memory check error\n");
        *error = GK_ERROR_MEMORY;
    } else if (GetRandomBytes(instance, value, 32) != GK_SUCCESS || GetRandomBytes(instance, mask, 32) != GK_SUCCESS) {
        GK_LOG("Error: create key prng error\n");
        *error = GK_ERROR_PRNG;
    } else {
        key = CreateKeyFromShares(instance, type, value, mask, 32, nullptr, error);
        // A key whose plain value could not be overwritten with random bytes is not returned: it
        // is deleted and the caller gets null with GK_ERROR_PRNG.
        if (key != nullptr && GetRandomBytes(instance, value, 32) != GK_SUCCESS) {
            GK_LOG("Error: create key prng error\n");
            *error = GK_ERROR_PRNG;
            DeleteKey(instance, key);
            key = nullptr;
        }
    }
    // Reached on the failure paths too, where the buffer may already hold the drawn value; the
    // test covers a failed allocation.
    if (value != nullptr) {
        SecureZero(value, 32);  // after the random overwrite: nothing of the key stays
    }
    free(value);
    free(mask);
    return key;
}

}  // namespace

// Lets callers check a key's type and shape before using its arrays; a null key gives false. The
// type comparison matters because a 256-bit EC key also has 8 words.
bool IsSymmetricKeyOfType(const _secretKey* key, u32 type)
{
    return key != nullptr && key->type == type && key->share != nullptr && key->mask != nullptr && key->words == 8;
}

_secretKey* CreateKeyFromShares(_cryptoLibraryInstance* instance, u32 type, const u8* value, const u8* mask,
                                u64 length, const char* curveOid, u32* error)
{
    GK_EXPORT_ENTRY();
    if (!GlobalsSet()) {
        return nullptr;
    }
    // Tested before the first write through error. When the globals are not set, the function has
    // already returned and *error is left untouched.
    if (error == nullptr) {
        GK_LOG("Error: create key cannot return error code\n");
        return nullptr;
    }
    *error = GK_SUCCESS;
    if (instance == nullptr || value == nullptr || mask == nullptr || length % 4 != 0) {
        GK_LOG("Error: create key bad args error\n");
        *error = GK_ERROR_BAD_ARGS;
        return nullptr;
    }
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        GK_LOG("Error: create key library init error\n");
        *error = GK_ERROR_LIBRARY;
        return nullptr;
    }
    _secretKey* key = static_cast<_secretKey*>(malloc(sizeof(_secretKey)));
    if (key == nullptr) {
        GK_LOG("Error: create key memory allocate error\n");
        *error = GK_ERROR_MEMORY;
        return nullptr;
    }
    if (CheckMemory(key, sizeof(_secretKey)) != GK_SUCCESS) {
        GK_LOG("Error: create key memory check error\n");
        free(key);
        *error = GK_ERROR_MEMORY;
        return nullptr;
    }
    // Null pointers and zero words are what allow ReleaseKey to clean up from any point of the
    // construction below.
    memset(key, 0, sizeof(_secretKey));
    key->type = type;

    u32 status = GK_SUCCESS;
    key->time = static_cast<KeyTime*>(malloc(sizeof(KeyTime)));
    time_t now;
    struct tm local;
    if (key->time == nullptr) {
        GK_LOG("Error: create key memory allocate error\n");
        status = GK_ERROR_MEMORY;
    } else if (!LocalNow(&now, &local)) {
        GK_LOG("Error: create key get time error\n");
        status = GK_ERROR_TIME;
    } else {
        // Fields are kept as struct tm has them: years since 1900 and months from 0, so March 2024
        // is stored as 124 and 2. CheckLifetime relies on the same form.
        key->time->year = local.tm_year;
        key->time->month = local.tm_mon;
        key->time->day = local.tm_mday;
        key->time->hour = local.tm_hour;
        key->time->minute = local.tm_min;
        key->time->second = local.tm_sec;
        switch (type) {
        case KEY_TYPE_GOST28147_89:
        case KEY_TYPE_GOSTR3412_2015:
            status = FillSymmetricShares(key, value, mask, length);
            break;
        case KEY_TYPE_GOSTR3410_2001:
        case KEY_TYPE_GOSTR3410_2012_256_SIGN:
        case KEY_TYPE_GOSTR3410_2012_256_EXCHANGE:
        case KEY_TYPE_GOSTR3410_2012_512:
            status = FillEcShares(key, value, mask, length, curveOid);
            break;
        default:
            GK_LOG("Error: create key unknown key type error\n");
            status = GK_ERROR_BAD_ARGS;
            break;
        }
    }
    // The one exit for failures after the object exists. The instance was found ready above, hence
    // true.
    if (status != GK_SUCCESS) {
        ReleaseKey(instance, key, true);
        *error = status;
        return nullptr;
    }
    return key;
}

// Both getters return the key's own array, not a copy; it must not be freed and ends with the key.
u32* GetKeyShare(const _secretKey* key) { return key == nullptr ? nullptr : key->share; }
u32* GetKeyMask(const _secretKey* key) { return key == nullptr ? nullptr : key->mask; }

// time must come from malloc, because the key later releases it with free. Its fields follow
// struct tm, as in CreateKeyFromShares.
void SetKeyTime(_secretKey* key, KeyTime* time)
{
    if (key == nullptr || time == nullptr) {
        return;
    }
    free(key->time);
    key->time = time;
}

// Used when the value given at creation was itself masked. With key word 5, old mask 2 and new
// mask 7, the value was 3 and the share 3 - 7; adding 2 makes it 5 - 7, so share plus mask is 5
// again. key->mask is not changed.
u32 RemoveOldMask(_cryptoLibraryInstance* instance, _secretKey* key, const u8* mask)
{
    GK_EXPORT_ENTRY();
    if (!GlobalsSet()) {
        return GK_ERROR_SET_GLOBAL_VARS;
    }
    if (instance == nullptr || key == nullptr || mask == nullptr) {
        GK_LOG("Error: remove old mask bad args error\n");
        return GK_ERROR_BAD_ARGS;
    }
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        GK_LOG("Error: remove old mask library init error\n");
        return GK_ERROR_LIBRARY;
    }
    // The range test relies on the EC types having consecutive values, 3 to 6. RemoveOldMaskEc
    // does not repeat the null checks made above.
    if (key->type >= KEY_TYPE_GOSTR3410_2001 && key->type <= KEY_TYPE_GOSTR3410_2012_512) {
        return RemoveOldMaskEc(instance, key, mask);
    }
    if (!IsSymmetricType(key->type) || key->share == nullptr || key->words != 8) {
        GK_LOG("Error: remove old mask unknown key type error\n");
        return GK_ERROR_BAD_ARGS;
    }
    u32* words = static_cast<u32*>(malloc(8 * sizeof(u32)));
    if (words == nullptr) {
        GK_LOG("Error: remove old mask memory allocate error\n");
        return GK_ERROR_MEMORY;
    }
    if (CheckMemory(words, 8 * sizeof(u32)) != GK_SUCCESS) {
        GK_LOG("Error: remove old mask memory check error\n");
        free(words);
        return GK_ERROR_MEMORY;
    }
    ReadWords(key->type, mask, 8, words);
    for (u32 i = 0; i < 8; ++i) {
        key->share[i] += words[i];
    }
    // The share is already updated here, so an error from the wipe does not mean the key is
    // unchanged, and repeating the call would add the mask twice.
    u32 status = WipeSecret(instance, words, 8 * sizeof(u32));
    free(words);
    return status == GK_SUCCESS ? GK_SUCCESS : GK_ERROR_PRNG;
}

// Compares whole calendar months first and looks at day and time only in the last month. With
// checking off even a null time passes; with it on, a null time or an unreadable clock counts as
// expired.
u32 CheckLifetime(const KeyTime* t)
{
    if (GetKeyLifetimeCheck() == 0) {
        return GK_SUCCESS;
    }
    if (t == nullptr) {
        return 0;
    }
    time_t now;
    struct tm local;
    if (!LocalNow(&now, &local)) {
        return 0;
    }
    i64 dy = static_cast<i64>(local.tm_year) - t->year;
    if (dy < 0) {
        return 0;
    }
    // Created in November 2023 (month 10) and checked in February 2024 (month 1): 12 * 1 - 10 + 1
    // = 3 months. A negative result means the creation month lies in the future, which is refused.
    i64 months = 12 * dy - t->month + local.tm_mon;
    i64 limit = static_cast<i32>(GetKeyLifetimeMonths());
    if (months < 0 || months > limit) {
        return 0;
    }
    if (months < limit) {
        return GK_SUCCESS;
    }
    // Compared from day down to second; the first difference decides. With a limit of 3 months, a
    // key of 15 January 10:00:00 passes on 15 April at 09:59:00 and at exactly 10:00:00, and fails
    // at 10:00:01.
    const i32 mine[4] = {t->day, t->hour, t->minute, t->second};
    const i32 current[4] = {local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
    for (u32 i = 0; i < 4; ++i) {
        if (mine[i] > current[i]) {
            return GK_SUCCESS;
        }
        if (mine[i] < current[i]) {
            return 0;
        }
    }
    return GK_SUCCESS;
}

extern "C" {

GOSTKERN_API _secretKey* CreateKey(_cryptoLibraryInstance* instance, KeyTypes type, const char* curveOid,
                                   uint32_t* error)
{
    GK_EXPORT_ENTRY();
    if (!GlobalsSet()) {
        return nullptr;
    }
    if (error == nullptr) {
        GK_LOG("Error: create key cannot return error code\n");
        return nullptr;
    }
    *error = GK_SUCCESS;
    if (instance == nullptr) {
        GK_LOG("Error: create key bad args error\n");
        *error = GK_ERROR_BAD_ARGS;
        return nullptr;
    }
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        GK_LOG("Error: create key library init error\n");
        *error = GK_ERROR_LIBRARY;
        return nullptr;
    }
    // curveOid is passed on for the EC types and ignored for the symmetric ones.
    switch (type) {
    case KEY_TYPE_GOST28147_89:
    case KEY_TYPE_GOSTR3412_2015:
        return CreateSymmetricKey(instance, type, error);
    case KEY_TYPE_GOSTR3410_2001:
    case KEY_TYPE_GOSTR3410_2012_256_SIGN:
    case KEY_TYPE_GOSTR3410_2012_256_EXCHANGE:
    case KEY_TYPE_GOSTR3410_2012_512:
        return CreateEcKey(instance, type, curveOid, error);
    default:
        GK_LOG("Error: create key unknown key type error\n");
        *error = GK_ERROR_BAD_ARGS;
        return nullptr;
    }
}

// A null key counts as success, so cleanup code may call this unconditionally. With a null
// instance the key is not freed.
GOSTKERN_API uint32_t DeleteKey(_cryptoLibraryInstance* instance, _secretKey* key)
{
    GK_EXPORT_ENTRY();
    if (!GlobalsSet()) {
        return GK_ERROR_SET_GLOBAL_VARS;
    }
    if (instance == nullptr) {
        GK_LOG("Error: delete key bad args error\n");
        return GK_ERROR_BAD_ARGS;
    }
    if (key == nullptr) {
        return GK_SUCCESS;
    }
    // A key is released even when the instance is not ready; ReleaseKey then zeroes the share and
    // blocks the instance, and the result is still GK_SUCCESS.
    bool ready = IsLibraryInitialized(instance) == GK_SUCCESS;
    if (!ready) {
        GK_LOG("Error: delete key library init error\n");
    }
    ReleaseKey(instance, key, ready);
    return GK_SUCCESS;
}

GOSTKERN_API uint32_t CheckKeyLifetime(const _secretKey* key)
{
    // Refused even when lifetime checking is off, unlike a key without a time.
    if (key == nullptr) {
        GK_LOG("Error: check key lifetime bad args error\n");
        return GK_ERROR_BAD_ARGS;
    }
    return CheckLifetime(key->time);
}

GOSTKERN_API KeyTypes GetKeyType(const _secretKey* key)
{
    // 0 lies outside the key types 1 to 6, so it marks a null key.
    return key == nullptr ? static_cast<KeyTypes>(0) : static_cast<KeyTypes>(key->type);
}

// Counts 32-bit words, not bytes: a 32-byte key gives 8, a 64-byte key 16.
GOSTKERN_API uint64_t GetKeySize(const _secretKey* key) { return key == nullptr ? 0 : key->words; }

GOSTKERN_API const char* GetKeyCurve(const _secretKey* key) { return key == nullptr ? nullptr : key->curve; }

// Points into the key; SetKeyTime or DeleteKey makes it invalid.
GOSTKERN_API const KeyTime* GetKeyTime(const _secretKey* key) { return key == nullptr ? nullptr : key->time; }

}  // extern "C"
