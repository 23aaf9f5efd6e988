/*
 * Holds one impulse response as an audio file object and converts it between WAV or AIFF bytes,
 * the JxImpulseResponse envelope, two binary record layouts and 32-bit PCM. The reading methods
 * fill audio_, and the writing ones return -1 while it is null. Both record writers and toPcm32
 * get their samples from importSamples, which delivers kIRFrames mono floats at kIRSampleRate
 * whatever the source was. Records are little-endian and carry no sample rate, so the readers set
 * kIRSampleRate themselves.
 */
#include "edlib/audio/JxImpulseResponse.h"

#include <cmath>
#include <cstring>
#include <new>

#include "IRRecordName.h"
#include "corelib/files/JxMemoryFile.h"
#include "corelib/files/JxMemoryFileStatic.h"
#include "edlib/audio/JxAIFFFile.h"
#include "edlib/audio/JxWAVFile.h"
#include "edlib/files/JxEdLibIFF.h"
#include "edlib/files/JxFileEnvelope.h"
#include "files/IffBytes.h"

namespace {

constexpr uint8_t kJxIRMagic[4] = {'J', 'x', 'I', 'R'};
constexpr const char* kIRSchema = "JxImpulseResponse";

void setInfo(JxVariant& info, const char* key, const JxVariant& value) {
    // An existing dictionary is kept, so entries the caller has put into info survive.
    if (!info.asDictionary()) info.makeDictionary();
    info[key] = value;
}

// Appends a record: header (header bytes, filled by the caller) then the samples.
int32_t appendRecord(JxBuffer& out, const uint8_t* header, uint32_t headerSize, const float* samples) {
    // Remembered so that a failed append can be undone: out then ends at its last complete record
    // instead of in a lone header.
    const uint32_t before = out.length();
    if (!out.append(header, headerSize) || !out.append(samples, kIRFrames * 4)) {
        out.setLength(before);
        return -2;
    }
    return 0;
}

}  // namespace

JxImpulseResponse::JxImpulseResponse() = default;
JxImpulseResponse::~JxImpulseResponse() = default;

JxString JxImpulseResponse::getName() const { return audio_ ? audio_->getName() : JxString(); }

int32_t JxImpulseResponse::readAudio(const uint8_t* bytes, uint32_t length, int32_t kind, const JxString& name) {
    if (!bytes || length == 0 || (kind != 0 && kind != 1)) return -4;
    // The previous audio is given up before the new bytes are parsed, so a failed read does not
    // bring it back.
    audio_.reset();
    if (kind == 0) audio_.reset(new (std::nothrow) JxWAVFile);
    else audio_.reset(new (std::nothrow) JxAIFFFile);
    if (!audio_) return -2;
    JxMemoryFileStatic file(bytes, length);
    const int32_t status = file.open(true, false, false);
    // Samples are loaded at once (true) because file is a local object; a deferred source would
    // point to it after this method has returned.
    return status ? status : audio_->read(file, true, name);
}

int32_t JxImpulseResponse::readWav(const uint8_t* bytes, uint32_t length, const JxString& name) {
    return readAudio(bytes, length, 0, name);
}

int32_t JxImpulseResponse::readAiff(const uint8_t* bytes, uint32_t length, const JxString& name) {
    return readAudio(bytes, length, 1, name);
}

int32_t JxImpulseResponse::toVariant(JxVariant& out) {
    out.makeDictionary();
    return -3;
}

int32_t JxImpulseResponse::fromVariant(const JxVariant& in) { return -3; }

int32_t JxImpulseResponse::writeToBuffer(JxBuffer& out, JxVariant& info) {
    if (!audio_) return -1;
    setInfo(info, "name", audio_->getName());
    setInfo(info, "type", int32_t(7));
    JxMemoryFile file;
    int32_t status = file.open(false, true, true);
    if (status == 0) status = audio_->write(file);
    if (status) return status;
    // out is replaced only after the audio has been written completely, so a failing write leaves
    // its old content in place.
    if (!out.reset() || (file.length() && !out.append(file.data(), file.length()))) return -2;
    return 0;
}

int32_t JxImpulseResponse::writeDeviceRecord(JxBuffer& out, JxVariant& info, int32_t channelMode) {
    if (!audio_) return -1;
    setInfo(info, "name", audio_->getName());
    uint32_t frames = 0, channels = 0;
    std::vector<float> samples;
    const int32_t status = importSamples(channelMode, frames, channels, samples);
    if (status) return status;
    if (frames == 0) return kAudioUnsupportedFormat;
    uint8_t header[kDeviceIRHeaderSize];
    // Layout: name in bytes 0 to 31, frame count at 32, channel count at 36, then the samples.
    // deviceIRRecordToWav reads the same offsets, so both must change together.
    irWriteName(header, audio_->getName());
    iffStore32(header + 32, kIRFrames, false);
    iffStore32(header + 36, 1, false);
    // Adds to the end of out without clearing it, so several records can be collected in one
    // buffer.
    return appendRecord(out, header, sizeof header, samples.data());
}

int32_t JxImpulseResponse::writeJxIR(JxBuffer& out, int32_t channelMode) {
    if (!audio_) return -1;
    uint32_t frames = 0, channels = 0;
    std::vector<float> samples;
    const int32_t status = importSamples(channelMode, frames, channels, samples);
    if (status) return status;
    if (frames == 0) return kAudioUnsupportedFormat;
    // Zeroed because bytes 44 to 55, between the name and the frame count, are not filled in
    // below.
    uint8_t header[kJxIRHeaderSize] = {};
    std::memcpy(header, kJxIRMagic, 4);
    iffStore32(header + 4, 1, false);
    // The length of the whole record, header included. readJxIR does not look at it but works out
    // the data size from frames and channels.
    iffStore32(header + 8, kJxIRHeaderSize + kIRFrames * 4, false);
    irWriteName(header + 12, audio_->getName());
    iffStore32(header + 56, kIRFrames, false);
    iffStore32(header + 60, 1, false);
    return appendRecord(out, header, sizeof header, samples.data());
}

int32_t JxImpulseResponse::toPcm32(uint32_t& size, std::vector<int32_t>& out, const JxString& filePath,
                                   JxString& name, int32_t channelMode) {
    if (!audio_) return -1;
    uint32_t frames = 0, channels = 0;
    std::vector<float> samples;
    const int32_t status = importSamples(channelMode, frames, channels, samples);
    if (status) return status;
    try {
        out.resize(frames);
    } catch (const std::bad_alloc&) {
        return -2;
    }
    for (uint32_t i = 0; i < frames; ++i) {
        double s = samples[i];
        // NaN becomes silence and the rest is clamped, since converting a double outside the range
        // of uint32_t is undefined.
        s = std::isnan(s) ? 0.0 : s < -1.0 ? -1.0 : s > 1.0 ? 1.0 : s;
        // Maps -1 .. 1 to 0 .. 4294967295, rounded, and then moves it down by 2^31. So -1 gives
        // -2147483648, 0 gives 2147483648 - 2147483648 = 0, and 1 gives 2147483647.
        const auto v = uint32_t(std::trunc((s + 1.0) * 0.5 * 4294967295.0 + 0.5));
        out[i] = int32_t(int64_t(v) - 2147483648LL);
    }
    size = frames * 4;

    JxString full = audio_->getName();
    // An unnamed response takes its name from the path without the last four characters, so
    // "hall.wav" gives "hall"; a path of four characters or fewer gives an empty name.
    if (full.isEmpty()) full = filePath.length() > 4 ? filePath.left(filePath.length() - 4) : JxString();
    // Cut to 31 bytes without splitting a UTF-8 character, the same limit that irWriteName applies
    // to records.
    name.assignBytes(full.cString(), int32_t(irNameBytes(full.cString(), full.byteLength(), 31)));
    return 0;
}

int32_t JxImpulseResponse::readJxIR(const uint8_t* record, uint32_t length) {
    audio_.reset();
    if (!record || length < kJxIRHeaderSize || std::memcmp(record, kJxIRMagic, 4) != 0) return kIRBadRecord;
    const uint32_t frames = iffLoad32(record + 56, false);
    const uint32_t channels = iffLoad32(record + 60, false);
    if (channels != 1 && channels != 2) return kIRBadRecord;
    // Computed in 64 bits: 0x40000000 mono frames take 2^32 bytes, which would wrap to 0 in 32
    // bits and pass the length check.
    const uint64_t dataSize = uint64_t(frames) * channels * 4;
    if (dataSize > length - kJxIRHeaderSize) return kIRBadRecord;

    // Built apart from audio_ and moved there when complete, so a failed setData leaves no
    // half-filled object behind.
    std::unique_ptr<JxWAVFile> wav(new (std::nothrow) JxWAVFile);
    if (!wav) return -2;
    // Format tag 3 is IEEE float in WAV files, matching the 32-bit float samples of the record.
    wav->setFormatTag(3);
    wav->setBitsPerSample(32);
    wav->setChannels(channels);
    wav->setSampleRate(kIRSampleRate);
    wav->setName(irReadName(record + 12));
    if (!wav->setData(record + kJxIRHeaderSize, uint32_t(dataSize))) return -2;
    audio_ = std::move(wav);
    return 0;
}

// Reads the layout of writeDeviceRecord, which has no magic bytes, so only the channel count and
// the data size can reveal a wrong record. wav is not touched until these checks have passed.
// Bytes after the samples are ignored.
int32_t deviceIRRecordToWav(const uint8_t* record, uint32_t length, JxWAVFile& wav) {
    if (!record || length < kDeviceIRHeaderSize) return -4;
    const uint32_t frames = iffLoad32(record + 32, false);
    const uint32_t channels = iffLoad32(record + 36, false);
    if (channels != 1 && channels != 2) return -4;
    const uint64_t dataSize = uint64_t(frames) * channels * 4;
    if (dataSize > length - kDeviceIRHeaderSize) return -4;
    if (!wav.setData(record + kDeviceIRHeaderSize, uint32_t(dataSize))) return -2;
    wav.setFormatTag(3);
    wav.setBitsPerSample(32);
    wav.setChannels(channels);
    wav.setSampleRate(kIRSampleRate);
    wav.setName(irReadName(record));
    return 0;
}

int32_t JxImpulseResponse::readFromBuffer(const uint8_t* bytes, uint32_t length, const JxString& name,
                                          JxVariant& info) {
    if (!bytes || length == 0) return -4;
    JxString schema;
    uint32_t version = 0;
    JxBuffer payload;
    JxVariant meta;
    const int32_t status = readEnvelopeBytes(bytes, length, schema, version, payload, meta);
    // Another kind of envelope (a preset keeps its payload inline, which the
    // byte reader refuses) is named as such, not as a broken envelope.
    if (status) return !schema.isEmpty() && schema != kIRSchema ? kIRBadSchema : status;
    if (schema != kIRSchema || payload.length() == 0) return kIRBadSchema;
    if (version != uint32_t(kEnvelopeVersion)) return kIRBadVersion;
    if (!meta.isNull() && !meta.asDictionary()) return kIRBadMeta;
    // Reached only when the envelope has been accepted; a refused one leaves the current audio in
    // place. The payload is then parsed as a WAV file.
    audio_.reset();
    return readAudio(payload.data(), payload.length(), 0, name);
}
