// Port-mode replies as a unit might send them: the fuzz bytes are the
// stream the port reads after its request (header, payload, identity).
// The first byte picks the mode asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "devicelib/ports/JxMsgPort.h"

using namespace devicelib::ports;

namespace {

// A Corvane port whose stream is the fuzz input; it never needs a router.
class ScriptedPort : public JxCorvaneMsgPort {
public:
    ScriptedPort(int32_t mode, const uint8_t* data, size_t size)
        : JxCorvaneMsgPort(mode, 0, 0x03ED, -1, -1), data_(data), size_(size) {}
    int32_t read(void* buffer, int32_t count) override {
        const size_t n = size_ - at_ < size_t(count) ? size_ - at_ : size_t(count);
        std::memcpy(buffer, data_ + at_, n);
        at_ += n;
        return int32_t(n);
    }
    int32_t write(const void*, int32_t count) override { return count; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    static const int32_t kModes[] = {2, 3, 4, 5};
    const int32_t mode = kModes[data[0] % 4];
    ScriptedPort port(mode, data + 1, size - 1);
    const int32_t rc = port.changePortMode(mode);
    const uint8_t* reply = port.replyBuffer();
    const uint32_t length = uint32_t(reply[4]) | uint32_t(reply[5]) << 8 | uint32_t(reply[6]) << 16 |
                            uint32_t(reply[7]) << 24;
    if (rc == 0 && (length == 0 || length > JxCorvaneMsgPort::kMaxReplyPayload)) {
        std::abort();  // a reply the buffer cannot hold was taken
    }
    if (rc == 0 && port.getPortId() != mode) {
        std::abort();
    }
    return 0;
}
