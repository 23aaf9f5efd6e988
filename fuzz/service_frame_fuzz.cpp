// The unit's bytes as each kind of service reads them: frames cut by the
// service base's reader, bodies decoded as replies (Editor and Librarian) or
// notifications (Notify).
#include <cstddef>
#include <cstdint>
#include <span>

#include "corelib/serialization/JxMsgPack.h"
#include "services/KasmoNotifyService.h"
#include "services/testing/FakeDevicePort.h"

namespace {

class ReplyReader : public KasmoServiceBase {
public:
    explicit ReplyReader(devicelib::ports::IDevicePort* port) : KasmoServiceBase(nullptr, port, 0x210007, 1, 0) {
        createTransport();
    }
    ~ReplyReader() override { finalClose(); }
    int32_t handshake() override { return 0; }
    int32_t handleMessage(const ServiceFrameHeader& header, const uint8_t* body) override {
        JxVariant value;
        if (body != nullptr && readMsgPack(body, header.length, value, false) != 0 && engine() != nullptr) {
            engine()->handleReply(value);
        }
        return 0;
    }
    int32_t next() { return readFrame(); }
};

class NotifyReader : public KasmoNotifyService {
public:
    NotifyReader(devicelib::ports::IDevicePort* port, KasmoNotifySvcDelegate* d)
        : KasmoNotifyService(nullptr, port, 0x210007, 1, 0, d) {}
    int32_t next() { return readFrame(); }
};

// Every slot reads its argument, as the librarian's would.
class Reading : public KasmoNotifySvcDelegate {
public:
    uint32_t sum = 0;
    void touch(const JxVariant& v) { sum += v.count() + v.toUInt32(); }
    void onFlowChanged(uint32_t code, const JxVariant& d) override { sum += code; touch(d); }
    void onPresetLoadEvent(uint32_t code, const JxVariant& d) override { sum += code; touch(d); }
    void onSettingChanged(const JxVariant& d) override { touch(d); }
    void onEqSettingChanged(const JxVariant& d) override { touch(d); }
    void onEditorReply(const JxVariant& d) override { touch(d); }
};

template <class Reader>
void drain(Reader& reader) {
    for (int i = 0; i < 10000 && reader.next() >= 0; ++i) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Made once: an engine's 32 tokens are costly to build for every input.
    static platform::clock::ScopedManual clock;
    static FakeDevicePort replyPort;
    static ReplyReader replyReader(&replyPort);
    static FakeDevicePort notifyPort;
    static Reading delegate;
    static NotifyReader notifyReader(&notifyPort, &delegate);
    const std::span<const uint8_t> bytes(data, size);
    for (FakeDevicePort* port : {&replyPort, &notifyPort}) {
        port->open();   // empties the stream
        port->push(bytes);
        port->endStream();
    }
    drain(replyReader);
    notifyReader.endSuppress();
    drain(notifyReader);
    return 0;
}
