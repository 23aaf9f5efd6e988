// Every reader of files that come from outside the program, against what a
// user or another program can put at a path: each answers with its error at
// once, having read and allocated no more than a bounded part of the file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "app/JxPreferences.h"
#include "app/JxXmlBridge.h"
#include "app/KaShell.h"
#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/files/JxFile.h"
#include "librarian/KaFileArchive.h"
#include "librarian/KasmoLibraryItems.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#define KASMO_COUNTS_ALLOCATIONS 1
#endif

namespace {

namespace fs = std::filesystem;

// What the process reads through read(2): every reader's bytes pass there.
uint64_t bytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// The largest single allocation since the last reset (sanitized builds;
// elsewhere it stays 0 and the bytes read alone bound the readers).
std::atomic<size_t> gLargestAllocation{0};

#ifdef KASMO_COUNTS_ALLOCATIONS
void noteAllocation(const volatile void*, size_t size) {
    size_t seen = gLargestAllocation.load(std::memory_order_relaxed);
    while (size > seen && !gLargestAllocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}
void noteFree(const volatile void*) {}
#endif

void countAllocations() {
#ifdef KASMO_COUNTS_ALLOCATIONS
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(noteAllocation, noteFree) != 0;
    ASSERT_TRUE(installed);
#endif
}

constexpr uint64_t kLargeFile = 200u << 20;

// A large file that costs no disk: its head, then a hole to kLargeFile.
void writeSparse(const std::string& path, const std::string& head) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << head;
    }
    ASSERT_EQ(0, ::truncate(path.c_str(), off_t(kLargeFile)));
}

std::string randomBytes(size_t n) {
    std::mt19937 random(106);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = char(random());
    return bytes;
}

struct Thing {
    const char* what;
    std::function<void(const std::string&)> make;
};

const Thing kThings[] = {
    {"FIFO", [](const std::string& p) { ASSERT_EQ(0, ::mkfifo(p.c_str(), 0600)); }},
    {"folder", [](const std::string& p) { fs::create_directory(p); }},
    {"/dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
    {"0 bytes", [](const std::string& p) { std::ofstream(p, std::ios::binary); }},
    {"unreadable",
     [](const std::string& p) {
         std::ofstream(p, std::ios::binary) << R"({"schema": "JxPreset", "version": 6, "data": {}})";
         ::chmod(p.c_str(), 0);
     }},
    {"200 MB of random bytes", [](const std::string& p) { writeSparse(p, randomBytes(1 << 20)); }},
    {"first member name escaped",
     [](const std::string& p) { writeSparse(p, R"({"\u0073chema":"JxPreset","data":)" + std::string(1 << 20, ' ')); }},
    {"first member name not ASCII",
     [](const std::string& p) { writeSparse(p, "{\"\xC3\xA9\":" + randomBytes(1 << 20)); }},
};

struct Reader {
    const char* what;
    // Reads what stands at path; true when it was refused.
    std::function<bool(const std::string& path)> refuses;
};

bool refusedAsItem(const std::string& path, bool forImport) {
    JxBuffer data;
    JxVariant meta;
    int32_t kind = 0;
    JxString name;
    const int32_t status = readFileItem(JxString(path.c_str()), data, meta, kind, name, forImport);
    return status < 0 && kind == -1 && data.length() == 0;
}

const Reader kReaders[] = {
    {"library item", [](const std::string& p) { return refusedAsItem(p, false); }},
    {"impulse-response import", [](const std::string& p) { return refusedAsItem(p, true); }},
    {"item kind",
     [](const std::string& p) {
         JxFile file(JxString(p.c_str()));
         return detectFileResDataType(file) == -1;
     }},
    {"backup",
     [](const std::string& p) {
         KaFileArchive archive(p.c_str());
         return archive.open(JxFileArchive::kModeRead) < 0;
     }},
    {"layout",
     [](const std::string& p) {
         JxXmlBridge bridge;
         XGSElement root = nullptr;
         const int status = bridge.loadDocument(p.c_str(), &root);
         if (root) bridge.freeDocument(root);
         return status != 0 && root == nullptr;
     }},
    {"dropped or named file",
     [](const std::string& p) {
         const int32_t kind = probeFileType(JxString(p.c_str()));
         return kind == 6 || (kind == 1 && fs::is_directory(p));
     }},
    {"preferences",
     [](const std::string& p) {
         testsupport::TempFolder data{"prefs"};
         testsupport::ScopedEnv home{"XDG_DATA_HOME", data.path().c_str()};
         JxPreferences prefs("Kasmo Edit", "");
         fs::rename(p, prefs.path().cString());
         const bool refused = !prefs.load() && prefs.values().count() == 0;
         fs::rename(prefs.path().cString(), p);
         return refused;
     }},
};

}  // namespace

// The bound: a preset's largest file read whole (2 MB) and the blocks around it.
TEST(OutsideFiles, EveryReaderRefusesWhatIsNoFileOfItsKindWithinABound) {
    countAllocations();
    constexpr uint64_t kBound = 4u << 20;
    const bool root = ::geteuid() == 0;
    for (const Thing& thing : kThings) {
        // Root reads any file: nothing is unreadable to it.
        if (root && std::string(thing.what) == "unreadable") continue;
        for (const Reader& reader : kReaders) {
            testsupport::TempFolder dir{"outside"};
            const std::string path = dir / "item.kap";
            thing.make(path);
            gLargestAllocation = 0;
            const uint64_t before = bytesReadSoFar();
            EXPECT_TRUE(reader.refuses(path)) << reader.what << " of " << thing.what;
            EXPECT_LT(bytesReadSoFar() - before, kBound) << reader.what << " of " << thing.what;
            EXPECT_LT(gLargestAllocation.load(), kBound) << reader.what << " of " << thing.what;
            ::chmod(path.c_str(), 0600);
        }
    }
}
