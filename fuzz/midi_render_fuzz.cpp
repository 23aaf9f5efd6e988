// Music-format frames of any shape through the MIDI render pin: any event
// count, any byte count (past the frame too) and any bytes; the records that
// reach the USB audio driver below must be well formed, and the sends end
// as the input says.

#include "MidiFuzzLower.h"

using namespace midi_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    Rig rig(u"\\MidiRender");
    if (!rig.pin) return 0;
    while (in.left() > 0) {
        const uint8_t op = in.byte();
        switch (op % 4) {
            case 0:
            case 1: {
                // A frame of the next bytes as they are.
                size_t n = 0;
                const uint8_t* frame = in.take(in.word() % 4096, &n);
                host().submitFrame(rig.pin, n ? frame : nullptr, static_cast<ULONG>(n), 0, nullptr);
                break;
            }
            case 2: rig.lower->completeRecord((op & 0x10) ? STATUS_INVALID_DEVICE_REQUEST : STATUS_SUCCESS); break;
            default: host().setPinState(rig.device, rig.pin, (op >> 4) % 4); break;
        }
        host().takeCompletedFrames(rig.pin);
    }
    return 0;
}
