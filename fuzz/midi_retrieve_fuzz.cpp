// Retrieve completions of any length and content through the MIDI capture
// pin's FIFO and its process pass into the client's frames; every frame
// handed back must hold whole events inside it.

#include "MidiFuzzLower.h"

using namespace midi_fuzz;

namespace {
void checkFrames(ks::PFILE_OBJECT pin) {
    for (const auto& f : host().takeCompletedFrames(pin)) {
        size_t at = 0;
        while (at + 8 <= f.data.size()) {
            uint32_t n = 0;
            memcpy(&n, f.data.data() + at + 4, 4);
            if (n > f.data.size() - at - 8) {
                fprintf(stderr, "event of %u bytes past its %zu-byte frame\n", n, f.data.size());
                abort();
            }
            at += 8 + ((n + 3) & ~size_t{3});
        }
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    Rig rig(u"\\MidiCapture");
    if (!rig.pin) return 0;
    while (in.left() > 0) {
        const uint8_t op = in.byte();
        switch (op % 4) {
            case 0:
            case 1: {
                // Any information length; the bytes that are there.
                const ULONG n = in.word() % 20000;
                size_t got = 0;
                const uint8_t* bytes = in.take(n, &got);
                rig.lower->answerRetrieve((op & 0x10) ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS, bytes, got, n);
                break;
            }
            case 2: host().submitFrame(rig.pin, nullptr, 0, 1 + in.word() % 4096, nullptr); break;
            default: host().setPinState(rig.device, rig.pin, (op >> 4) % 4); break;
        }
        checkFrames(rig.pin);
    }
    return 0;
}
