/*
 * Hands out random bytes from a 4096-byte buffer per thread, refilled from the kernel when it runs
 * out. A refill tries the vDSO function first and falls back to the getrandom system call when
 * that is absent, switched off or failing. The vDSO function is looked up once per process, while
 * the opaque state it works on belongs to one thread. Bytes are erased from the buffer as they are
 * copied out, and a forked child starts with an empty buffer so that it does not repeat its
 * parent's output.
 */
#include "SystemRandom.h"

#include <elf.h>
#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/random.h>

#include "Library.h"
#include "../EngineUtils.h"

namespace {

// The kernel's getrandom in the vDSO (Linux 6.11 on): the same generator
// without a system call, over an opaque state per thread that the kernel
// sizes and that is mapped as it asks. Absent or failing, the system call
// serves.
using VdsoGetrandom = long (*)(void* buffer, size_t length, unsigned int flags, void* state, size_t stateSize);

// The layout is fixed by the kernel, which fills this struct in when queried, so fields must not
// be reordered or resized.
struct VdsoGetrandomParams {
    u32 stateSize;
    u32 mmapProt;
    u32 mmapFlags;
    u32 reserved[13];
};

VdsoGetrandom FindVdsoGetrandom()
{
    const unsigned long base = getauxval(AT_SYSINFO_EHDR);
    if (base == 0) {
        return nullptr;
    }
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(base);
    if (memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64) {
        return nullptr;
    }
    const auto* programs = reinterpret_cast<const Elf64_Phdr*>(base + header->e_phoff);
    unsigned long bias = 0;
    bool loaded = false;
    const Elf64_Dyn* dynamic = nullptr;
    for (u32 i = 0; i < header->e_phnum; ++i) {
        if (programs[i].p_type == PT_LOAD && !loaded) {
            // Addresses in the dynamic table and symbols are link-time ones; bias turns them into
            // mapped ones. With base 0x7000, offset 0 and vaddr 0x1000, bias is 0x6000, and a
            // symbol at 0x1234 is found at 0x7234.
            bias = base + programs[i].p_offset - programs[i].p_vaddr;
            loaded = true;
        } else if (programs[i].p_type == PT_DYNAMIC) {
            dynamic = reinterpret_cast<const Elf64_Dyn*>(base + programs[i].p_offset);
        }
    }
    if (!loaded || dynamic == nullptr) {
        return nullptr;
    }
    const Elf64_Sym* symbols = nullptr;
    const char* names = nullptr;
    const Elf32_Word* hash = nullptr;
    for (const Elf64_Dyn* d = dynamic; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_SYMTAB) {
            symbols = reinterpret_cast<const Elf64_Sym*>(bias + d->d_un.d_ptr);
        } else if (d->d_tag == DT_STRTAB) {
            names = reinterpret_cast<const char*>(bias + d->d_un.d_ptr);
        } else if (d->d_tag == DT_HASH) {
            hash = reinterpret_cast<const Elf32_Word*>(bias + d->d_un.d_ptr);
        }
    }
    if (symbols == nullptr || names == nullptr || hash == nullptr) {
        return nullptr;
    }
    for (Elf32_Word i = 0; i < hash[1]; ++i) {  // hash[1]: the number of symbols
        const Elf64_Sym& sym = symbols[i];
        if (ELF64_ST_TYPE(sym.st_info) == STT_FUNC && sym.st_shndx != SHN_UNDEF &&
            strcmp(names + sym.st_name, "__vdso_getrandom") == 0) {
            return reinterpret_cast<VdsoGetrandom>(bias + sym.st_value);
        }
    }
    return nullptr;
}

struct Vdso {
    VdsoGetrandom call = nullptr;
    VdsoGetrandomParams params = {};
    Vdso()
    {
        VdsoGetrandom found = FindVdsoGetrandom();
        // A state size of all ones with no buffer asks for the mapping parameters instead of
        // random bytes. call stays null unless that query succeeds, so a non-null call implies
        // usable params.
        if (found != nullptr && found(nullptr, 0, 0, &params, ~static_cast<size_t>(0)) == 0 && params.stateSize != 0) {
            call = found;
        }
    }
};

const Vdso& TheVdso()
{
    static const Vdso vdso;
    return vdso;
}

bool useVdso = true;

// This thread's opaque state, mapped on first use and unmapped at its end.
struct VdsoState {
    void* state = nullptr;
    size_t size = 0;
    bool refused = false;
    ~VdsoState()
    {
        if (state != nullptr) {
            munmap(state, size);
        }
    }
    void* get()
    {
        // A failed mapping is remembered in refused, so this thread goes straight to the system
        // call from then on.
        if (state == nullptr && !refused) {
            const Vdso& vdso = TheVdso();
            size = vdso.params.stateSize;
            void* mapped = mmap(nullptr, size, static_cast<int>(vdso.params.mmapProt),
                                static_cast<int>(vdso.params.mmapFlags), -1, 0);
            if (mapped == MAP_FAILED) {
                refused = true;
            } else {
                state = mapped;
            }
        }
        return state;
    }
};

thread_local VdsoState vdsoState;

// Fills out through the vDSO; false when it is not there or fails.
bool ReadVdso(u8* out, size_t length)
{
    const Vdso& vdso = TheVdso();
    if (!useVdso || vdso.call == nullptr) {
        return false;
    }
    void* state = vdsoState.get();
    if (state == nullptr) {
        return false;
    }
    // A call may deliver fewer bytes than asked, so the loop advances by what came. On failure out
    // may be partly filled; ReadSource then starts again from its own unmoved pointer.
    while (length > 0) {
        const long got = vdso.call(out, length, 0, state, vdso.params.stateSize);
        if (got == -EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        out += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

// One buffer per thread; bytes are handed out once and wiped as they go.
struct RandomBuffer {
    u8 bytes[4096];
    // The index of the first unread byte; sizeof(bytes) means empty, which makes the first request
    // refill.
    size_t pos = sizeof(bytes);
    ~RandomBuffer() { SecureZero(bytes, sizeof(bytes)); }
};

thread_local RandomBuffer randomBuffer;

// A forked child must not hand out the bytes its parent buffered: the child
// of the forking thread starts with an empty buffer.
void EmptyBufferInChild()
{
    SecureZero(randomBuffer.bytes, sizeof(randomBuffer.bytes));
    randomBuffer.pos = sizeof(randomBuffer.bytes);
}

// The variable exists so that the handler is registered during static initialisation.
[[maybe_unused]] const int childHandler = pthread_atfork(nullptr, nullptr, EmptyBufferInChild);

bool ReadSource(u8* out, size_t length)
{
    if (ReadVdso(out, length)) {
        return true;
    }
    // Requests above 256 bytes can be cut short by a signal, so both short reads and EINTR
    // continue the loop.
    while (length > 0) {
        ssize_t got = getrandom(out, length, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        out += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

bool Refill()
{
    if (!ReadSource(randomBuffer.bytes, sizeof(randomBuffer.bytes))) {
        return false;
    }
    // Moved only after a full read, so a failed refill leaves the buffer marked empty and its
    // partial contents are not handed out.
    randomBuffer.pos = 0;
    return true;
}

u32 systemRandomWord = 0;

}  // namespace

// Copies from the buffer in pieces: 5000 bytes from an empty buffer take 4096, refill, then take
// 904 and leave pos at 904. On false, the start of the output may already be written. Length 0
// succeeds without touching the source.
bool SystemRandomFill(void* buffer, u64 length)
{
    u8* out = static_cast<u8*>(buffer);
    RandomBuffer& rb = randomBuffer;
    while (length > 0) {
        if (rb.pos == sizeof(rb.bytes) && !Refill()) {
            return false;
        }
        size_t take = sizeof(rb.bytes) - rb.pos;
        if (take > length) {
            take = static_cast<size_t>(length);
        }
        memcpy(out, rb.bytes + rb.pos, take);
        SecureZero(rb.bytes + rb.pos, take);
        rb.pos += take;
        out += take;
        length -= take;
    }
    return true;
}

u32 GetSystemRandomWord(void)
{
    u8 b[4];
    if (!SystemRandomFill(b, sizeof(b))) {
        systemRandomWord = 0;
        return 0;
    }
    // The first byte is the lowest: 01 02 03 04 gives 0x04030201.
    systemRandomWord = static_cast<u32>(b[0]) | static_cast<u32>(b[1]) << 8 |
                       static_cast<u32>(b[2]) << 16 | static_cast<u32>(b[3]) << 24;
    SecureZero(b, sizeof(b));
    return systemRandomWord;
}

namespace gostkern_internal {

bool SetSystemRandomVdso(bool on)
{
    // Takes effect at the next refill; bytes already buffered are still served.
    useVdso = on && TheVdso().call != nullptr;
    return useVdso;
}

}  // namespace gostkern_internal
