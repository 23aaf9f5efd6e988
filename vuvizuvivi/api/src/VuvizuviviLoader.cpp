/*
 * Finds the installed library in the common data folder, loads it and fills a table with the
 * addresses of its twelve exports. loadVuvizuvivi builds the path, opens the module and binds the
 * names one by one; the caller gets either a complete table or none of the pointers.
 * unloadVuvizuvivi frees the module and clears the table, after which no pointer copied from it
 * may be called.
 */
#include <cstdio>

#include "platform/files/KnownFolders.h"
#include "platform/modules/Module.h"
#include "vuvizuvivi/api/Vuvizuvivi.h"

namespace vuvizuvivi {

namespace pm = platform::modules;

const char* vuvizuviviFileName() {
    return sizeof(void*) == 8 ? "libVuvizuvivi64.so" : "libVuvizuvivi.so";
}

// A trailing slash is dropped so that the joined path has no double one. out is left alone on
// failure.
bool vuvizuviviPath(std::string& out) {
    std::string folder;
    if (platform::files::getKnownFolder(platform::files::KnownFolder::CommonAppData, false, folder) != 0) {
        return false;
    }
    if (!folder.empty() && folder.back() == '/') {
        folder.pop_back();
    }
    out = folder + "/Jexar/Vuvizuvivi/" + vuvizuviviFileName();
    return true;
}

namespace {

// F comes from the table's field, so nothing checks that the symbol really has that signature:
// field and export must be kept in step by hand.
template <typename F>
bool bind(pm::ModuleHandle module, const char* name, F& out) {
    void* address = nullptr;
    if (pm::getProcAddress(module, name, &address) != 0 || address == nullptr) {
        std::fprintf(stderr, "Vuvizuvivi: %s is missing from the library\n", name);
        return false;
    }
    out = reinterpret_cast<F>(address);
    return true;
}

}  // namespace

// Resets out without freeing what it held, so unload an earlier library first. kVzNotFound means
// no path or no loadable file, kVzFailure a library that lacks an export.
int32_t loadVuvizuvivi(VuvizuviviLibrary& out) {
    out = VuvizuviviLibrary{};
    if (!vuvizuviviPath(out.path)) {
        return kVzNotFound;
    }
    // Only the installed copy: nothing is taken from the current directory.
    pm::ModuleHandle module = nullptr;
    if (pm::loadLibrary(out.path.c_str(), &module) != 0) {
        return kVzNotFound;
    }
    VuvizuviviLibrary lib;
    lib.module = module;
    lib.path = out.path;
    // The chain stops at the first missing name, so one message is printed per failed load.
    const bool bound = bind(module, "VuvizuviviInit", lib.init) && bind(module, "VuvizuviviCleanup", lib.cleanup) &&
                       bind(module, "VuvizuviviGetVersion", lib.getVersion) &&
                       bind(module, "VuvizuviviGetDescriptorCount", lib.getDescriptorCount) &&
                       bind(module, "VuvizuviviGetDescriptors", lib.getDescriptors) &&
                       bind(module, "VuvizuviviOpenPipe", lib.openPipe) &&
                       bind(module, "VuvizuviviClosePipe", lib.closePipe) &&
                       bind(module, "VuvizuviviGetApplicationId", lib.getApplicationId) &&
                       bind(module, "VuvizuviviGetDevCapsSize", lib.getDevCapsSize) &&
                       bind(module, "VuvizuviviGetDevCaps", lib.getDevCaps) &&
                       bind(module, "VuvizuviviMessage", lib.message) &&
                       bind(module, "VuvizuviviRegisterCallback", lib.registerCallback);
    if (!bound) {
        // out still holds only the path here, so the caller is left with no handle to a freed
        // module.
        pm::freeLibrary(module);
        return kVzFailure;
    }
    out = lib;
    return kVzOk;
}

// Harmless on an empty or already unloaded table, since the module is null then.
void unloadVuvizuvivi(VuvizuviviLibrary& out) {
    if (out.module != nullptr) {
        pm::freeLibrary(out.module);
    }
    out = VuvizuviviLibrary{};
}

}  // namespace vuvizuvivi
