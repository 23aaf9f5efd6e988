// Tagged pool and MDLs.

#include "KernelInternal.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

#include "platform/kernel/KernelSim.h"

using namespace platform::kernel;
using namespace platform::kernel::detail;

namespace {

// Pool.
using Runs = std::vector<std::pair<size_t, size_t>>;  // {offset, length} of whole pages
struct Block {
    size_t size;
    ULONG tag;
    int fd;  // -1 unless backed by a memory file
    int userMappings;
    Runs userWritten;  // pages written through user mappings since unmapped, perhaps
};
struct UserMapping {
    void* mapBase;
    size_t mapLength;
    uintptr_t block;
    size_t blockOffset;  // of mapBase
};
// A released memory-file block kept for the next allocation of its length:
// mapping a fresh one and faulting its pages in cost a driver's start more
// than all its other work.
struct IdleBlock {
    void* base;
    int fd;
    // What was written before it was released: poisoned while idle, cleared
    // for its next user. A stale pointer reaches memory its owner used;
    // poisoning a large block's untouched rest too cost more than a device
    // start's other work.
    Runs written;
};
// Enough for all a device start of the USB audio driver maps (some 80 MB,
// mostly never written): each block it could not keep cost a memory file, a
// mapping and its page faults at every start.
constexpr size_t kIdlePoolBytes = 96 * 1024 * 1024;
// Nodes of the pool's own books, used again once let go: a driver's start
// allocates hundreds of blocks, and each would otherwise cost a second
// allocation under the sanitizer. Used under the pool's lock only.
template <class T>
struct RecyclingAllocator {
    using value_type = T;
    RecyclingAllocator() = default;
    template <class U>
    RecyclingAllocator(const RecyclingAllocator<U>&) {}
    T* allocate(size_t n) {
        if (n == 1 && spare) {
            void* node = spare;
            spare = *static_cast<void**>(spare);
            return static_cast<T*>(node);
        }
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) {
        if (n == 1) {
            static_assert(sizeof(T) >= sizeof(void*));
            *reinterpret_cast<void**>(p) = spare;
            spare = p;
            return;
        }
        ::operator delete(p);
    }
    bool operator==(const RecyclingAllocator&) const { return true; }
    static inline void* spare = nullptr;
};

struct Pool {
    std::mutex mutex;
    std::map<uintptr_t, Block, std::less<>, RecyclingAllocator<std::pair<const uintptr_t, Block>>> blocks;
    std::map<void*, UserMapping> mappings;
    std::multimap<size_t, IdleBlock> idle;  // by mapped length
    size_t idleBytes = 0;
    ULONG failTag = 0;
    unsigned failCountdown = 0;
};
Pool& pool() {
    static auto* p = new Pool;
    return *p;
}

size_t pageSize() {
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

constexpr ULONG tagOf(const char (&name)[5]) {
    return static_cast<ULONG>(static_cast<uint8_t>(name[0])) | static_cast<ULONG>(static_cast<uint8_t>(name[1])) << 8 |
           static_cast<ULONG>(static_cast<uint8_t>(name[2])) << 16 |
           static_cast<ULONG>(static_cast<uint8_t>(name[3])) << 24;
}
constexpr ULONG kMdlTag = tagOf("Mdl ");

size_t mappedLength(size_t size) {
    return (size + pageSize() - 1) & ~(pageSize() - 1);
}

// The page-table entries of [base, base + length): a page this mapping ever
// touched is present, or moved out for a while (a swap-type entry). The
// tables skip untouched stretches quickly; asking the page cache about every
// page, as mincore does for a shared mapping, cost a device start more than
// its other kernel calls together. Null when the tables cannot be read.
// Called under the pool's lock.
uint64_t* pageTableEntries(void* base, size_t length) {
    static int pagemap = [] {
        // A forked child reads its own tables.
        pthread_atfork(nullptr, nullptr, [] {
            if (pagemap >= 0) {
                close(pagemap);
            }
            pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
        });
        return open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    }();
    static std::vector<uint64_t> entries;
    const size_t page = pageSize();
    entries.resize(length / page);
    const auto bytes = static_cast<ssize_t>(entries.size() * sizeof(uint64_t));
    const auto at = static_cast<off_t>(reinterpret_cast<uintptr_t>(base) / page * sizeof(uint64_t));
    if (pagemap < 0 || pread(pagemap, entries.data(), static_cast<size_t>(bytes), at) != bytes) {
        return nullptr;
    }
    return entries.data();
}

constexpr uint64_t kTouched = 3ull << 62;  // present or swapped

// The runs of pages whose entry says touched, each offset by `offset`,
// appended to runs. Unchecked by the sanitizers, as it only reads our own
// buffer: their checks of the some 20,000 entries a device start reads cost
// more than reading them.
__attribute__((no_sanitize("address", "undefined"))) void touchedRuns(const uint64_t* entries, size_t pages, size_t offset,
                                                          Runs& runs) {
    const size_t page = pageSize();
    for (size_t i = 0; i < pages;) {
        // Most of a block was never touched: eight entries a step there.
        if (i + 8 <= pages && !((entries[i] | entries[i + 1] | entries[i + 2] | entries[i + 3] | entries[i + 4] |
                                 entries[i + 5] | entries[i + 6] | entries[i + 7]) &
                                kTouched)) {
            i += 8;
            continue;
        }
        if (!(entries[i] & kTouched)) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < pages && (entries[j] & kTouched)) {
            ++j;
        }
        runs.emplace_back(offset + i * page, (j - i) * page);
        i = j;
    }
}

// Whether the machine may move pages out: asked again every 64th free at
// most, as a device start frees several blocks. Under the pool's lock.
bool maySwap() {
    static bool swap = true;
    static unsigned asks = 0;
    if (asks++ % 64 == 0) {
        struct sysinfo system {};
        swap = sysinfo(&system) != 0 || system.totalswap != 0;
    }
    return swap;
}

// The runs of a memory file's data: every page ever written through any
// mapping, in memory or moved out. Two calls a run; false when the file
// system cannot tell.
bool fileDataRuns(int fd, size_t length, Runs& runs) {
    const size_t page = pageSize();
    for (off_t at = 0; at < static_cast<off_t>(length);) {
        const off_t data = lseek(fd, at, SEEK_DATA);
        if (data < 0) {
            return errno == ENXIO;  // no data after at
        }
        off_t hole = lseek(fd, data, SEEK_HOLE);
        if (hole < 0) {
            return false;
        }
        hole = std::min<off_t>(hole, static_cast<off_t>(length));
        const auto from = static_cast<size_t>(data) / page * page;
        runs.emplace_back(from, (static_cast<size_t>(hole) + page - 1) / page * page - from);
        at = hole;
    }
    return true;
}

// The runs of a memory-file block's pages that were ever written, as
// {offset, length}. A page of the file never written is not in memory and
// reads as zeros, and a device start leaves most of its large blocks
// unwritten. The block's own mapping shows what was written through it; user
// mappings, gone by now, told what they saw as they went. A page moved out
// to swap leaves a shared mapping's tables, so with swap the file itself
// says where it holds data. Called under the pool's lock.
Runs writtenRuns(void* base, size_t length, const Block& block) {
    static Runs scratch;
    scratch.clear();
    if (maySwap()) {
        if (!fileDataRuns(block.fd, length, scratch)) {
            return {{0, length}};
        }
        return Runs(scratch.begin(), scratch.end());
    }
    uint64_t* entries = pageTableEntries(base, length);
    if (!entries) {
        return {{0, length}};
    }
    const size_t page = pageSize();
    for (const auto& [at, run] : block.userWritten) {
        for (size_t i = at / page; i < std::min(length, at + run) / page; ++i) {
            entries[i] |= kTouched;
        }
    }
    touchedRuns(entries, length / page, 0, scratch);
    return Runs(scratch.begin(), scratch.end());
}

// Notes what a user mapping of a block wrote, just before it goes.
void noteUserWrites(Block& block, const UserMapping& mapping) {
    if (const uint64_t* entries = maySwap() ? nullptr : pageTableEntries(mapping.mapBase, mapping.mapLength)) {
        touchedRuns(entries, mapping.mapLength / pageSize(), mapping.blockOffset, block.userWritten);
    } else {
        block.userWritten.emplace_back(mapping.blockOffset, mapping.mapLength);
    }
}

void* poolAllocate(POOL_TYPE type, size_t size, ULONG tag, bool zeroed = true,
                   const char* caller = "ExAllocatePoolWithTag") {
    requireIrqlAtMost(type == PagedPool ? APC_LEVEL : DISPATCH_LEVEL, caller);
    Pool& p = pool();
    std::unique_lock<std::mutex> hold(p.mutex);
    if (p.failCountdown && (p.failTag == 0 || p.failTag == tag)) {
        if (--p.failCountdown == 0) {
            return nullptr;
        }
    }
    const size_t n = size ? size : 1;
    void* block = nullptr;
    int fd = -1;
    if (n >= kMappablePoolSize) {
        const size_t length = mappedLength(n);
        if (auto idle = p.idle.find(length); idle != p.idle.end()) {
            block = idle->second.base;
            p.blocks[reinterpret_cast<uintptr_t>(block)] = Block{n, tag, idle->second.fd, 0, {}};
            const auto written = std::move(idle->second.written);
            p.idleBytes -= length;
            p.idle.erase(idle);
            hold.unlock();
            // Whole pages: a user mapping sees the page tails too.
            auto* bytes = static_cast<uint8_t*>(block);
            for (const auto& [at, run] : written) {
                ASAN_UNPOISON_MEMORY_REGION(bytes + at, run);
                if (zeroed) {
                    memset(bytes + at, 0, run);
                }
            }
            return block;
        }
        fd = memfd_create("kernel-pool", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(length)) != 0) {
            if (fd >= 0) {
                close(fd);
            }
            return nullptr;
        }
        block = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (block == MAP_FAILED) {
            close(fd);
            return nullptr;
        }
    } else {
        block = zeroed ? calloc(1, n) : malloc(n);
        if (!block) {
            return nullptr;
        }
    }
    p.blocks[reinterpret_cast<uintptr_t>(block)] = Block{n, tag, fd, 0, {}};
    return block;
}

void poolFree(void* block, ULONG tag, bool checkTag) {
    if (!block) {
        recordViolation("ExFreePool of a null block");
        return;
    }
    requireIrqlAtMost(DISPATCH_LEVEL, "ExFreePoolWithTag");
    Pool& p = pool();
    std::lock_guard<std::mutex> hold(p.mutex);
    auto it = p.blocks.find(reinterpret_cast<uintptr_t>(block));
    if (it == p.blocks.end()) {
        recordViolation("ExFreePool of a block that is not allocated (double free?)");
        return;
    }
    if (checkTag && it->second.tag != tag) {
        recordViolation("ExFreePoolWithTag with tag " + poolTagName(tag) + " of a block tagged " +
                        poolTagName(it->second.tag));
    }
    if (it->second.userMappings > 0) {
        recordViolation("pool block freed while still mapped into user mode");
    }
    if (it->second.fd >= 0) {
        const size_t length = mappedLength(it->second.size);
        if (it->second.userMappings == 0 && p.idleBytes + length <= kIdlePoolBytes) {
            auto written = writtenRuns(block, length, it->second);
            auto* bytes = static_cast<uint8_t*>(block);
            for (const auto& [at, run] : written) {
                ASAN_POISON_MEMORY_REGION(bytes + at, run);
            }
            p.idle.emplace(length, IdleBlock{block, it->second.fd, std::move(written)});
            p.idleBytes += length;
        } else {
            munmap(block, length);
            close(it->second.fd);
        }
    } else {
        free(block);
    }
    p.blocks.erase(it);
}

}  // namespace

namespace platform::kernel {

std::string poolTagName(ULONG tag) {
    std::string name;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        name.push_back(c >= 0x20 && c < 0x7F ? c : '?');
    }
    return name;
}

std::map<std::string, TagUsage> outstandingPool() {
    Pool& p = pool();
    std::lock_guard<std::mutex> hold(p.mutex);
    std::map<std::string, TagUsage> out;
    for (const auto& [address, block] : p.blocks) {
        TagUsage& u = out[poolTagName(block.tag)];
        ++u.blocks;
        u.bytes += block.size;
    }
    return out;
}

size_t poolBytesFrom(const void* address) {
    Pool& p = pool();
    std::lock_guard<std::mutex> hold(p.mutex);
    const auto a = reinterpret_cast<uintptr_t>(address);
    auto it = p.blocks.upper_bound(a);
    if (it == p.blocks.begin()) {
        return 0;
    }
    --it;
    return a < it->first + it->second.size ? it->first + it->second.size - a : 0;
}

void failPoolAllocation(ULONG tag, unsigned nth) {
    Pool& p = pool();
    std::lock_guard<std::mutex> hold(p.mutex);
    p.failTag = tag;
    p.failCountdown = nth;
}

void clearPoolFailure() {
    failPoolAllocation(0, 0);
}

void releaseOutstandingPool() {
    std::vector<void*> blocks;
    {
        Pool& p = pool();
        std::lock_guard<std::mutex> hold(p.mutex);
        for (auto& [base, mapping] : p.mappings) {
            if (auto block = p.blocks.find(mapping.block); block != p.blocks.end()) {
                noteUserWrites(block->second, mapping);
            }
            munmap(mapping.mapBase, mapping.mapLength);
        }
        p.mappings.clear();
        for (auto& [address, block] : p.blocks) {
            block.userMappings = 0;
            blocks.push_back(reinterpret_cast<void*>(address));
        }
    }
    const KIRQL saved = tIrql;
    tIrql = PASSIVE_LEVEL;
    for (void* b : blocks) {
        poolFree(b, 0, false);
    }
    tIrql = saved;
}

}  // namespace platform::kernel

// ---- pool --------------------------------------------------------------------

PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T size, ULONG tag) {
    return poolAllocate(type, size, tag);
}

PVOID ExAllocatePool2(POOL_FLAGS flags, SIZE_T size, ULONG tag) {
    const bool paged = flags & POOL_FLAG_PAGED;
    if (paged == static_cast<bool>(flags & POOL_FLAG_NON_PAGED)) {
        recordViolation("ExAllocatePool2 without exactly one of the paged and non-paged flags");
        return nullptr;
    }
    return poolAllocate(paged ? PagedPool : NonPagedPool, size, tag, !(flags & POOL_FLAG_UNINITIALIZED),
                        "ExAllocatePool2");
}

void ExFreePoolWithTag(PVOID block, ULONG tag) {
    poolFree(block, tag, true);
}

void ExFreePool(PVOID block) {
    poolFree(block, 0, false);
}

// ---- MDLs ----------------------------------------------------------------------

PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN, BOOLEAN, PIRP) {
    if (!virtualAddress || length == 0) {
        return nullptr;
    }
    auto* mdl = static_cast<PMDL>(poolAllocate(NonPagedPool, sizeof(MDL), kMdlTag));
    if (!mdl) {
        return nullptr;
    }
    mdl->StartVa = virtualAddress;
    mdl->ByteCount = length;
    mdl->ByteOffset = static_cast<ULONG>(reinterpret_cast<uintptr_t>(virtualAddress) & (pageSize() - 1));
    return mdl;
}

void IoFreeMdl(PMDL mdl) {
    if (mdl && mdl->UserVa) {
        recordViolation("IoFreeMdl of an MDL still mapped into user mode");
    }
    poolFree(mdl, kMdlTag, true);
}

void MmBuildMdlForNonPagedPool(PMDL mdl) {
    mdl->MappedSystemVa = mdl->StartVa;
    mdl->MdlFlags |= 0x4;
}

PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG) {
    return mdl->MappedSystemVa ? mdl->MappedSystemVa : mdl->StartVa;
}

PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE, PVOID, ULONG bugCheck,
                                   ULONG) {
    if (accessMode == KernelMode) {
        return MmGetSystemAddressForMdlSafe(mdl, 0);
    }
    requireIrqlAtMost(APC_LEVEL, "MmMapLockedPagesSpecifyCache");
    Pool& p = pool();
    std::lock_guard<std::mutex> hold(p.mutex);
    const auto va = reinterpret_cast<uintptr_t>(mdl->StartVa);
    auto it = p.blocks.upper_bound(va);
    if (it == p.blocks.begin()) {
        recordViolation("MmMapLockedPagesSpecifyCache of memory that is not pool");
        return nullptr;
    }
    --it;
    Block& block = it->second;
    if (va + mdl->ByteCount > it->first + block.size) {
        recordViolation("MmMapLockedPagesSpecifyCache beyond its pool block");
        return nullptr;
    }
    if (block.fd < 0) {
        if (bugCheck) {
            recordViolation("user mapping of a pool block too small to be mapped");
        }
        return nullptr;
    }
    const size_t offset = va - it->first;
    const size_t pageStart = offset & ~(pageSize() - 1);
    const size_t length = ((offset + mdl->ByteCount - pageStart) + pageSize() - 1) & ~(pageSize() - 1);
    void* map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, block.fd, static_cast<off_t>(pageStart));
    if (map == MAP_FAILED) {
        return nullptr;
    }
    void* user = static_cast<char*>(map) + (offset - pageStart);
    p.mappings[user] = UserMapping{map, length, it->first, pageStart};
    ++block.userMappings;
    mdl->UserVa = user;
    return user;
}

void MmUnmapLockedPages(PVOID baseAddress, PMDL mdl) {
    Pool& p = pool();
    std::lock_guard<std::mutex> hold(p.mutex);
    auto it = p.mappings.find(baseAddress);
    if (it == p.mappings.end()) {
        if (baseAddress != mdl->MappedSystemVa) {
            recordViolation("MmUnmapLockedPages of an address that is not mapped");
        }
        return;
    }
    auto block = p.blocks.find(it->second.block);
    if (block != p.blocks.end()) {
        noteUserWrites(block->second, it->second);
        --block->second.userMappings;
    }
    munmap(it->second.mapBase, it->second.mapLength);
    p.mappings.erase(it);
    if (mdl->UserVa == baseAddress) {
        mdl->UserVa = nullptr;
    }
}
