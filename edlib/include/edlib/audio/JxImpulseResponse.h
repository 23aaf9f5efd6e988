#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"
#include "edlib/audio/JxAudioFile.h"

class JxWAVFile;

// Statuses of impulse-response files and records.
constexpr int32_t kIRBadSchema = -8313;       // envelope schema not "JxImpulseResponse", or no payload
constexpr int32_t kIRBadVersion = -8314;      // envelope version not 1
constexpr int32_t kIRBadMeta = -8315;         // envelope "meta" present but not a dictionary
constexpr int32_t kIRBadRecord = -8316;       // "JxIR" record: wrong magic, channels, or too short

// Sizes of the unit's impulse responses and of the two records.
constexpr uint32_t kIRFrames = 2048;
constexpr uint32_t kIRSampleRate = 48000;
constexpr uint32_t kDeviceIRHeaderSize = 40;
constexpr uint32_t kJxIRHeaderSize = 64;
// The largest sample magnitude an import hands to the unit: 16 times full
// scale (+24 dBFS). Float files may carry headroom; a response beyond this
// is broken, and the unit would play it as a blast.
constexpr float kIRMaxMagnitude = 16.0f;

// One impulse response held as an audio file (WAV or AIFF), imported into
// the unit's form on request: mono 32-bit floats at 48000 Hz, 2048 samples,
// the tail faded. Reads audio bytes, the "JxImpulseResponse" envelope and
// "JxIR" records; writes the device record (40-byte header), "JxIR" records
// (64-byte header) and the audio file. Channel mode for stereo audio: 0 left,
// 1 right, 2 the average. Used by one thread at a time.
class JxImpulseResponse {
public:
    enum ChannelMode : int32_t { kLeft = 0, kRight = 1, kAverage = 2 };
    static constexpr int32_t kEnvelopeVersion = 1;

    JxImpulseResponse();
    virtual ~JxImpulseResponse();
    JxImpulseResponse(const JxImpulseResponse&) = delete;
    JxImpulseResponse& operator=(const JxImpulseResponse&) = delete;

    // The audio file in its own format into out (replaced); info gets "name"
    // and "type" 7. -1 without audio; else the write's status.
    virtual int32_t writeToBuffer(JxBuffer& out, JxVariant& info);
    // A "JxImpulseResponse" envelope (encoded form) whose payload is WAV
    // bytes, read with name as the default name. -4 no bytes; the envelope
    // reader's status; -8313 another schema or no payload; -8314 a version
    // other than 1; -8315 a "meta" that is not a dictionary; then the WAV
    // read's status. The current audio is replaced only once these checks
    // pass. info is not used.
    virtual int32_t readFromBuffer(const uint8_t* bytes, uint32_t length, const JxString& name, JxVariant& info);
    virtual int32_t readWav(const uint8_t* bytes, uint32_t length, const JxString& name);
    virtual int32_t readAiff(const uint8_t* bytes, uint32_t length, const JxString& name);
    // Not supported: -3 (out becomes an empty dictionary).
    virtual int32_t toVariant(JxVariant& out);
    virtual int32_t fromVariant(const JxVariant& in);
    // Imports and appends a device record of 2048 samples to out; info gets
    // "name". -1 without audio, -8403 no samples or a kept sample that is not
    // finite or beyond kIRMaxMagnitude, -2 out of memory, -4 a bad channel
    // mode or a rate the converter refuses.
    virtual int32_t writeDeviceRecord(JxBuffer& out, JxVariant& info, int32_t channelMode);
    // As writeDeviceRecord, appending a "JxIR" record; info is not touched.
    virtual int32_t writeJxIR(JxBuffer& out, int32_t channelMode);
    // The imported samples as signed 32-bit integers (-1.0 gives INT32_MIN,
    // 1.0 INT32_MAX; values outside are clamped); size receives their byte
    // count. name: the audio's name, else filePath without its last four
    // characters, cut to 31 bytes on a character boundary.
    virtual int32_t toPcm32(uint32_t& size, std::vector<int32_t>& samples, const JxString& filePath,
                            JxString& name, int32_t channelMode);
    // A "JxIR" record of length bytes. Drops the current audio first; -8316
    // for a wrong magic, channels other than 1 or 2 or a record shorter than
    // its header and samples.
    virtual int32_t readJxIR(const uint8_t* record, uint32_t length);
    // kind 0 WAV, 1 AIFF; -4 no bytes or another kind. The old audio is
    // dropped; after a failed read an empty audio file of that kind stays.
    virtual int32_t readAudio(const uint8_t* bytes, uint32_t length, int32_t kind, const JxString& name);

    JxString getName() const;
    JxAudioFile* audio() const { return audio_.get(); }

    // Decodes, picks or mixes channels, converts to 48000 Hz and fits to 2048
    // samples with a faded tail. Integer samples of any depth from 8 to 32
    // bits are read from whole bytes (12 bits left-justified in 2). -8403
    // when a kept sample (before the fade) is not finite or its magnitude
    // exceeds kIRMaxMagnitude. Without audio: frames and channels 0,
    // status 0. samples may hold more than frames values; only the first
    // frames count.
    int32_t importSamples(int32_t channelMode, uint32_t& frames, uint32_t& channels,
                          std::vector<float>& samples) const;

private:
    std::unique_ptr<JxAudioFile> audio_;
};

// Fills wav from a device impulse-response record of length bytes: IEEE
// float, 32 bits, the record's channels, 48000 Hz, its name and samples.
// -4 for channels other than 1 or 2 or a record shorter than its header and
// samples (wav is then unchanged).
int32_t deviceIRRecordToWav(const uint8_t* record, uint32_t length, JxWAVFile& wav);

// Bytes at the start of audio's data that an import reads: those of the
// samples the first 2048 outputs depend on (the whole data when the format is
// one the import refuses).
uint64_t importDataBytes(JxAudioFile& audio);

// Fades the last 120 of the first 2048 samples with the falling half of a
// 240-point Hann window, unless sample 2048 is exactly 0. samples holds at least 2048.
void fadeOutTail(float* samples);
