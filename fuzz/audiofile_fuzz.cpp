// The WAV and AIFF readers (loaded and deferred data), the impulse-response
// record readers and the sample decoder on arbitrary bytes: no crash, no
// access outside the input, no allocation driven by a hostile size. A WAV
// that reads must also read back, with the same samples, from what we write.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "corelib/files/JxMemoryFile.h"
#include "corelib/files/JxMemoryFileStatic.h"
#include "edlib/audio/JxAIFFFile.h"
#include "edlib/audio/JxImpulseResponse.h"
#include "edlib/audio/JxWAVFile.h"

namespace {

void checkWavRoundTrip(JxWAVFile& wav) {
    const uint8_t* data = wav.getData();
    JxMemoryFile out;
    if (!data || out.open(false, true, true) != 0 || wav.write(out) != 0) return;
    out.seek(0, IJxFile::kSeekStart);
    JxWAVFile back;
    if (back.read(out, true, "") != 0 || back.getDataSize() != wav.getDataSize() ||
        std::memcmp(back.getData(), wav.getData(), wav.getDataSize()) != 0)
        __builtin_trap();
}

// Decoding without the converter (whose filter design dominates a run).
void decodeAt48k(const uint8_t* data, uint32_t size, int32_t kind) {
    JxImpulseResponse ir;
    if (ir.readAudio(data, size, kind, "fuzz") != 0 || ir.audio()->getSampleRate() != 48000) return;
    uint32_t frames = 0, channels = 0;
    std::vector<float> samples;
    for (int32_t mode : {0, 1, 2}) ir.importSamples(mode, frames, channels, samples);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    const uint32_t n = static_cast<uint32_t>(size);

    for (bool loadData : {true, false}) {
        JxMemoryFileStatic wavSource(data, n);
        JxWAVFile wav;
        if (wav.read(wavSource, loadData, "fuzz") == 0) checkWavRoundTrip(wav);

        JxMemoryFileStatic aiffSource(data, n);
        JxAIFFFile aiff;
        if (aiff.read(aiffSource, loadData, "fuzz") == 0) {
            aiff.getData();
            JxMemoryFile out;
            out.open(false, true, true);
            aiff.write(out);
        }
    }
    decodeAt48k(data, n, 0);
    decodeAt48k(data, n, 1);

    JxImpulseResponse ir;
    ir.readJxIR(data, n);
    JxWAVFile record;
    deviceIRRecordToWav(data, n, record);
    return 0;
}
