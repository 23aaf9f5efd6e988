// Replies of a unit's update service as one byte stream, read by every command.
#include <cstddef>
#include <cstdint>

#include "devicelib/updater/UpdateDevice.h"

namespace {
// The unread rest of the input, shared by all commands of a run: the entry point sets both and
// readOp moves them on, so each command starts reading where the one before it stopped.
const uint8_t* gData;
size_t gLeft;

int32_t readOp(devicelib::bsp::BspConnection*, void* buffer, int32_t n) {
    // A spent stream gives a negative code, not a count of 0; with 3 bytes left, a read of 8 first
    // returns 3 and the next one gets this code.
    if (gLeft == 0) return -19;
    const size_t k = size_t(n) < gLeft ? size_t(n) : gLeft;
    __builtin_memcpy(buffer, gData, k);
    gData += k;
    gLeft -= k;
    return int32_t(k);
}
int32_t writeOp(devicelib::bsp::BspConnection*, const void*, int32_t n) { return n; }
int32_t skipOp(devicelib::bsp::BspConnection*, int32_t, int32_t) { return -1; }
int32_t flushOp(devicelib::bsp::BspConnection*, bool) { return 0; }
const devicelib::bsp::BspHost::ConnectionOps kOps{readOp, writeOp, skipOp, flushOp};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gData = data;
    gLeft = size;
    static devicelib::bsp::BspConnection connection;
    connection.ops = &kOps;
    JxUUE::UpdateDevice device(&connection);
    JxUUE::QueryRecord q;
    // No result is checked, so a command that fails still lets the later ones run on whatever
    // bytes remain.
    device.query(&q);
    JxUUE::DeviceInfo info;
    device.getDeviceInfo(&info);
    JxUUE::DeviceImageRecord record;
    device.getImageInfo(0, &record);
    JxUUE::NegotiationAnswer answer;
    device.negotiateImage({}, &answer);
    const uint8_t words[8] = {};
    int32_t result;
    uint32_t next;
    device.sendChunk({0, 0, 0, 2, 4, words}, &result, &next);
    JxUUE::FinishReply reply;
    device.finishSession(1, 0, &result, &reply);
    JxUUE::Command12Record r12;
    device.command12(1, 2, &r12);
    return 0;
}
