// Replies of any size, id and words to each unit message of the applet:
// the unit operations and the Driver page's load, changes, refresh and
// revert run over them.

#include <cstring>
#include <vector>

#include "Fakes.h"
#include "controlpanel/DriverPage.h"
#include "controlpanel/MavlinDevice.h"

namespace {

namespace vz = vuvizuvivi;

// One stream of input bytes feeds both the fake library's message callback and the values the test
// sets, so the order of calls decides what each reply holds. The unit operations run first, then
// the page over the same unit. Once the input is used up the cursor yields zeros, and a reply that
// starts with zero is reported as unavailable.
struct Cursor {
    const uint8_t* p;
    size_t n;
    uint8_t byte() { return n ? (--n, *p++) : 0; }
    uint32_t word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t{byte()} << (8 * i);
        return v;
    }
};
Cursor in{nullptr, 0};

int32_t openPipe(uint32_t, vz::VuvizuviviPipe* pipe) {
    *pipe = &in;
    return 0;
}
int32_t closePipe(vz::VuvizuviviPipe) { return 0; }
// As the Vuvizuvivi does: never more than the caller's room is written.
int32_t message(vz::VuvizuviviPipe, const void* request, void* reply, uint32_t replySize, uint32_t* got) {
    const uint8_t how = in.byte();
    if (how == 0) return vz::kVzUnavailable;
    // The length is 0 to 39 and only whole words are filled, so a 10-byte reply holds two words
    // and two zero bytes.
    std::vector<uint8_t> r(in.byte() % 40);
    for (size_t i = 0; i + 4 <= r.size(); i += 4) vz::writeU32(r.data() + i, in.word());
    // Bit 0 echoes the request's second word, which needs a request of at least eight bytes.
    if (r.size() >= 8 && (how & 1)) vz::writeU32(r.data() + 4, vz::readU32(static_cast<const uint8_t*>(request) + 4));
    // The stored length is the full one, even when the copy below is cut to replySize.
    if (r.size() >= 4 && (how & 2)) vz::writeU32(r.data(), static_cast<uint32_t>(r.size()));
    const uint32_t n = std::min<uint32_t>(replySize, static_cast<uint32_t>(r.size()));
    if (reply && n) std::memcpy(reply, r.data(), n);
    if (got) *got = n;
    // Bit 2 changes only the status; reply and count are already written.
    return (how & 4) ? vz::kVzShared : vz::kVzOk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    in = {data, size};
    vz::VuvizuviviLibrary l;
    l.openPipe = openPipe;
    l.closePipe = closePipe;
    l.message = message;
    vz::VuvizuviviDeviceDescriptor record{};
    record.productId = 0x4247;
    controlpanel::MavlinDevice d(l, record);
    uint32_t a = 0, b = 0;
    controlpanel::ControlPanelFormat f;
    d.getAsioSettings(&a, &b);
    d.setAsioSettings(in.word(), in.word());
    d.getPacketsPerQuantum(&a);
    d.setPacketsPerQuantum(in.word());
    d.getDefaultFormat(&f);
    d.setDefaultFormat(f);
    d.getFormat(&f);

    cp_test::FakeHost host;
    host.version = in.byte() % 16;
    host.page.bindControls();
    host.device = &d;
    host.page.load();
    if (host.ctrl(controlpanel::driverpage::kSlider).value > 6) __builtin_trap();
    host.userSelects(controlpanel::driverpage::kAsioBits, 16);
    host.userSets(controlpanel::driverpage::kSlider, 1 + in.byte() % 6);
    host.userSelects(controlpanel::driverpage::kDefaultRate, 48000);
    host.page.onTimer(0);
    host.page.onTimer(in.word());
    host.page.commit(in.byte() & 1);
    // After a commit no change may be left pending, whatever the unit replied.
    if (host.page.hasChanges()) __builtin_trap();
    return 0;
}
