// The twelve C exports: check the arguments, find the manager, forward.
#include <dlfcn.h>

#include <memory>
#include <mutex>

#include "platform/modules/ModuleVersion.h"
#include "vuvizuvivi/api/DeviceManager.h"
#include "vuvizuvivi/api/Vuvizuvivi.h"

#define VUVIZUVIVI_EXPORT extern "C" __attribute__((visibility("default")))

namespace vuvizuvivi {
namespace {

// Guards the three globals below. It is released before start(), stop() and the forwarded calls
// run, so slow manager work does not hold up the other exports.
std::mutex gGlobal;
std::shared_ptr<VuvizuviviDeviceManager> gManager;
// Initialisations not yet matched by a clean-up; at least 1 for as long as gManager is set.
int32_t gCount = 0;
uint32_t gVersion = 0;

// Calls in flight hold their own reference, so the last clean-up cannot
// delete the manager under them.
std::shared_ptr<VuvizuviviDeviceManager> manager() {
    std::lock_guard<std::mutex> g(gGlobal);
    return gManager;
}

}  // namespace

// Puts the major number in the top byte, the two decimal digits of the minor number in a nibble
// each, then v[2], then a letter. {1, 95, 0, 0} gives nibbles 9 and 5, so 0x01950000.
uint32_t packVersion(const uint16_t v[4]) {
    const uint32_t major = v[0] & 0xFF;
    const uint32_t minor = v[1] & 0xFF;
    // A remainder of 1 to 25 becomes 'a' to 'y' (0x61 to 0x79); a multiple of 26 leaves the byte
    // 0.
    const uint32_t letter = (v[3] & 0xFF) % 26 == 0 ? 0 : 0x60 + (v[3] & 0xFF) % 26;
    return major << 24 | ((minor / 10) % 16) << 20 | (minor % 10) << 16 | (v[2] & 0xFF) << 8 | letter;
}

namespace {

// Hands its own address to dladdr to learn the path of the binary that holds this code, whichever
// program loaded it. A failure yields 0 rather than an error, so an unreadable version does not
// fail VuvizuviviInit.
uint32_t readModuleVersion() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&readModuleVersion), &info) == 0 || info.dli_fname == nullptr) return 0;
    platform::modules::ModuleVersionRecord record{};
    if (platform::modules::getFileVersionInfo(info.dli_fname, &record) != 0) return 0;
    return packVersion(record.productVersion);
}

}  // namespace
}  // namespace vuvizuvivi

using namespace vuvizuvivi;

VUVIZUVIVI_EXPORT int32_t VuvizuviviInit() {
    std::shared_ptr<VuvizuviviDeviceManager> created;
    {
        std::lock_guard<std::mutex> g(gGlobal);
        if (gManager) {
            ++gCount;
            return kVzShared;
        }
        // An exception must not leave a C function. gManager is still empty at this point, so a
        // later call can try again.
        try {
            created = std::make_shared<VuvizuviviDeviceManager>(vuvizuviviSystemFolder());
        } catch (...) {
            return kVzFailure;
        }
        // Published before start() runs, so that an overlapping call shares this manager instead
        // of building a second one.
        gManager = created;
        gCount = 1;
    }
    // Started outside the global lock; an overlapping VuvizuviviInit answers 1.
    const int32_t status = created->start();
    if (status >= 0) {
        const uint32_t version = readModuleVersion();
        std::lock_guard<std::mutex> g(gGlobal);
        gVersion = version;
    }
    return status;
}

// Undoes one VuvizuviviInit. The call that brings the count to 0 takes the manager out under the
// lock, so new callers get kVzNotInitialised, and then stops it with the lock released.
VUVIZUVIVI_EXPORT int32_t VuvizuviviCleanup() {
    std::shared_ptr<VuvizuviviDeviceManager> last;
    {
        std::lock_guard<std::mutex> g(gGlobal);
        if (!gManager) return kVzNotInitialised;
        if (--gCount > 0) return 0;
        last = std::move(gManager);
        gManager.reset();
    }
    last->stop();
    return 0;
}

// Needs no manager: before the first successful start it answers 0 and writes version 0.
VUVIZUVIVI_EXPORT int32_t VuvizuviviGetVersion(uint32_t* version) {
    if (version == nullptr) return kVzBadArgument;
    std::lock_guard<std::mutex> g(gGlobal);
    *version = gVersion;
    return 0;
}

// Both outputs are zeroed before the manager is looked up, so a caller who ignores
// kVzNotInitialised still reads an empty list.
VUVIZUVIVI_EXPORT int32_t VuvizuviviGetDescriptorCount(int32_t* count, int32_t* recordSize) {
    if (count == nullptr || recordSize == nullptr) return kVzBadArgument;
    *count = 0;
    *recordSize = 0;
    const auto m = manager();
    return m ? m->getDescriptorCount(count, recordSize) : kVzNotInitialised;
}

VUVIZUVIVI_EXPORT int32_t VuvizuviviGetDescriptors(void* buffer, uint32_t length) {
    if (buffer == nullptr || length == 0) return kVzBadArgument;
    const auto m = manager();
    return m ? m->getDescriptors(buffer, length) : kVzNotInitialised;
}

// The handle is cleared first, so no stale value survives when there is no manager.
VUVIZUVIVI_EXPORT int32_t VuvizuviviOpenPipe(uint32_t deviceNumber, VuvizuviviPipe* pipe) {
    if (pipe == nullptr) return kVzBadArgument;
    *pipe = nullptr;
    const auto m = manager();
    return m ? m->openPipe(deviceNumber, pipe) : kVzNotInitialised;
}

VUVIZUVIVI_EXPORT int32_t VuvizuviviClosePipe(VuvizuviviPipe pipe) {
    if (pipe == nullptr) return kVzBadArgument;
    const auto m = manager();
    return m ? m->closePipe(pipe) : kVzNotInitialised;
}

VUVIZUVIVI_EXPORT int32_t VuvizuviviGetApplicationId(VuvizuviviPipe pipe, uint32_t* id) {
    if (pipe == nullptr || id == nullptr) return kVzBadArgument;
    const auto m = manager();
    return m ? m->getApplicationId(pipe, id) : kVzNotInitialised;
}

VUVIZUVIVI_EXPORT int32_t VuvizuviviGetDevCapsSize(VuvizuviviPipe pipe, uint32_t* size) {
    if (pipe == nullptr || size == nullptr) return kVzBadArgument;
    const auto m = manager();
    return m ? m->getDevCapsSize(pipe, size) : kVzNotInitialised;
}

// The minimum length is checked before the pipe is looked up: 155 bytes is a bad argument even for
// an unknown pipe.
VUVIZUVIVI_EXPORT int32_t VuvizuviviGetDevCaps(VuvizuviviPipe pipe, void* buffer, uint32_t length) {
    if (pipe == nullptr || buffer == nullptr || length < 156) return kVzBadArgument;
    const auto m = manager();
    return m ? m->getDevCaps(pipe, buffer, length) : kVzNotInitialised;
}

// reply and replyBytes may be null. A refused call returns before *replyBytes is zeroed and leaves
// it untouched.
VUVIZUVIVI_EXPORT int32_t VuvizuviviMessage(VuvizuviviPipe pipe, const void* request, void* reply, uint32_t replySize,
                                            uint32_t* replyBytes) {
    if (pipe == nullptr || request == nullptr) return kVzBadArgument;
    if (replyBytes != nullptr) *replyBytes = 0;
    const auto m = manager();
    return m ? m->message(pipe, request, reply, replySize, replyBytes) : kVzNotInitialised;
}

// A null callback is passed on to the manager, not refused here; type 511 is the highest accepted.
VUVIZUVIVI_EXPORT int32_t VuvizuviviRegisterCallback(VuvizuviviPipe pipe, VuvizuviviCallback callback, void* context,
                                                     int32_t type, int32_t key) {
    if (pipe == nullptr || type >= 512) return kVzBadArgument;
    const auto m = manager();
    return m ? m->registerCallback(pipe, callback, context, type, key) : kVzNotInitialised;
}
