// A back-end for the manager's tests: counts its calls, answers application
// id 42, echoes messages and fires its callbacks when a test asks.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
struct Calls {
    int init = 0;
    int enable = 0;
    int cleanup = 0;
    int removal = 0;
    uint32_t enabledId = 0;
};
Calls gCalls;
// Guards gCallback and gContext as a pair, so a fire cannot combine a new function with an old
// context.
std::mutex gLock;
void (*gCallback)(void*, const void*) = nullptr;
void* gContext = nullptr;
// Pipes are opened and closed from several threads at once.
void count(int& counter) { std::atomic_ref<int>(counter).fetch_add(1); }
}  // namespace

EXPORT Calls* FakeBackendCalls() { return &gCalls; }
EXPORT void FakeBackendFire(const void* record) {
    // The lock stays held while the callback runs. A callback must therefore not register again
    // from the same thread, because this mutex is not recursive.
    std::lock_guard<std::mutex> g(gLock);
    if (gCallback) gCallback(gContext, record);
}
EXPORT int32_t VuvizuviviBackendInit(const void*) { count(gCalls.init); return 0; }
EXPORT int32_t VuvizuviviBackendEnableCallbacks(const void*, uint32_t id) {
    count(gCalls.enable);
    std::atomic_ref<uint32_t>(gCalls.enabledId).store(id);
    return 0;
}
EXPORT int32_t VuvizuviviBackendCleanup(const void*) { count(gCalls.cleanup); return 0; }
EXPORT int32_t VuvizuviviBackendGetVersion(uint32_t* v) { *v = 0x01000000; return 0; }
EXPORT int32_t VuvizuviviBackendGetDevCapsSize(const void*, uint32_t* size) { *size = 156; return 0; }
EXPORT int32_t VuvizuviviBackendGetDevCaps(const void*, void* buffer, uint32_t) {
    // The length argument is ignored, so the buffer must hold at least the 156 bytes that
    // GetDevCapsSize reports.
    std::memset(buffer, 0, 156);
    return 0;
}
EXPORT int32_t VuvizuviviBackendGetAppId(const void*, uint32_t* id) { *id = 42; return 0; }
EXPORT int32_t VuvizuviviBackendMessage(const void*, const void* request, void* reply, uint32_t replySize,
                                        uint32_t* bytes) {
    uint32_t size;
    std::memcpy(&size, request, 4);
    // The first word of the request is its own length, and the shorter of the two sizes wins: a
    // 24-byte request with a 16-byte reply copies and reports 16. With a null reply nothing is
    // copied, but the count is still reported.
    const uint32_t n = size < replySize ? size : replySize;
    if (reply && n) std::memmove(reply, request, n);
    if (bytes) *bytes = n;
    return 0;
}
EXPORT int32_t VuvizuviviBackendRegisterCallback(const void*, void (*fn)(void*, const void*), void* context, int32_t,
                                                 int32_t) {
    std::lock_guard<std::mutex> g(gLock);
    // Type and key are ignored, so the latest registration replaces the one before, and a null
    // function turns firing off.
    gCallback = fn;
    gContext = context;
    return 0;
}
#ifndef KASMO_FAKE_WITHOUT_REMOVAL
EXPORT int32_t VuvizuviviBackendSurpriseRemoval(const void*) { count(gCalls.removal); return 0; }
#endif
