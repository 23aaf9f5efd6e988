// Backup files (".kab"): any bytes are either refused or read through every
// reader of the restore dialog and the restore's node check without
// crashing; a file the check passes holds only nodes the restore can write.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "librarian/KaFileArchive.h"
#include "librarian/KaLibrarianWorker.h"
#include "librarian/KasmoLibraryItems.h"

namespace {

const std::string& path() {
    static const std::string p = (std::filesystem::temp_directory_path() /
                                  ("kasmo_backup_fuzz_" + std::to_string(getpid()) + ".kab"))
                                     .string();
    // Registered once p is made, so it runs before p goes.
    static const int removeAtExit = std::atexit([] { std::remove(p.c_str()); });
    (void)removeAtExit;
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream f(path(), std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    KaFileArchive archive(path().c_str());
    if (archive.open(JxFileArchive::kModeRead) != 0) return 0;
    KaFileArchive::DeviceInfo info;
    const int32_t infoStatus = archive.readDeviceInfo(info);
    JxString description;
    archive.readDescription(description);
    std::vector<JxString> names;
    archive.readSetlistNames(names);
    JxBuffer node;
    for (uint32_t n = 0; n < 2; ++n) archive.readSetlist(n, node);
    for (uint32_t slot = 0; slot < KaLibrarianWorker::kSlots; ++slot) archive.readImpulse(slot, node);
    const int32_t check = checkBackupNodes(archive, KaLibrarianWorker::kPartsAll);
    if (check == 0) {
        // What the check let through is what a restore goes on to write.
        if (infoStatus != 0) __builtin_trap();
        if (archive.readNode(KaFileArchive::kGlobalsCode, node) != 0) __builtin_trap();
        JxVariant settings;
        if (!globalsFromText(node, settings)) __builtin_trap();
        for (uint32_t n = 0; n < 2; ++n) {
            if (archive.hasNode(KaFileArchive::setlistCode(n)) &&
                (archive.readSetlist(n, node) != 0 ||
                 detectResDataType(node.data(), node.length()) != kResDataType_JSONSetlist))
                __builtin_trap();
        }
    }
    return 0;
}
