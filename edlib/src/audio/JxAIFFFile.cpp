/*
 * Reads and writes AIFF files, whose numbers and samples are big-endian, while the samples handed
 * out by getData are little-endian. read walks the chunks inside the FORM container into local
 * variables and stores them in the object only after the whole walk has succeeded. Samples are
 * either loaded at once or left in the file for AudioSampleStore to fetch later; in both cases
 * they are swapped once on the way in. write swaps a copy back and recomputes the frame count
 * first.
 */
#include "edlib/audio/JxAIFFFile.h"

#include <cstring>
#include <utility>

#include "AudioSampleStore.h"
#include "corelib/containers/JxBuffer.h"
#include "corelib/files/JxFileError.h"
#include "edlib/files/JxEdLibIFFReader.h"
#include "edlib/files/JxEdLibIFFWriter.h"
#include "files/IffBytes.h"

namespace {

constexpr uint32_t kAiff = jxFourCC("AIFF");
constexpr uint32_t kComm = jxFourCC("COMM");
constexpr uint32_t kSsnd = jxFourCC("SSND");
constexpr uint32_t kName = jxFourCC("NAME");

// Decodes the 10-byte extended float: sign and exponent in two bytes, then the mantissa, of which
// only the upper 32 bits are used. For 44100 the exponent is 16398 - 16383 = 15, the shift is 16,
// and the mantissa 0xAC440000 gives 0xAC44 = 44100. Zero means that the rate cannot be
// represented, and read refuses such a file.
uint32_t decodeRate(const uint8_t* b) {
    if (b[0] & 0x80) return 0;   // negative
    const int32_t exponent = ((b[0] & 0x7F) << 8 | b[1]) - 16383;
    // Only whole rates that fit 32 bits; anything else would need a shift out of range.
    if (exponent < 0 || exponent > 31) return 0;
    const uint64_t mantissa = iffLoad32(b + 2, true);
    const int32_t shift = 31 - exponent;
    // Without this return the rounding below would shift by -1. For other shifts, the highest bit
    // shifted out rounds the rate to the nearest integer.
    if (shift == 0) return uint32_t(mantissa);
    const uint64_t rate = (mantissa >> shift) + ((mantissa >> (shift - 1)) & 1);
    return rate > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(rate);
}

// Sample points fill whole bytes, left-justified (12 bits in 2).
uint32_t bytesPerSample(uint16_t sampleSize) { return (uint32_t(sampleSize) + 7) / 8; }

// Depths held in 1, 2 or 4 bytes; 3-byte containers (17 to 24 bits) are not read.
bool isReadDepth(uint16_t sampleSize) {
    return (sampleSize >= 8 && sampleSize <= 16) || (sampleSize >= 25 && sampleSize <= 32);
}

}  // namespace

JxAIFFFile::JxAIFFFile() : store_(std::make_unique<AudioSampleStore>()) { setSampleRate(44100); }
JxAIFFFile::~JxAIFFFile() = default;

JxString JxAIFFFile::getName() { return store_->name; }
uint32_t JxAIFFFile::getChannels() { return common_.channels; }
uint32_t JxAIFFFile::getSampleRate() { return decodeRate(common_.sampleRate); }
uint32_t JxAIFFFile::getBitsPerSample() { return common_.sampleSize; }
int32_t JxAIFFFile::getSampleFormat() { return kFormatSignedPcm; }
uint32_t JxAIFFFile::getDataSize() { return store_->size(); }
// Deferred samples are swapped here by the width that sampleSize gives at the time of the fetch;
// samples already in memory are returned unchanged.
uint8_t* JxAIFFFile::getData() { return store_->fetch(bytesPerSample(common_.sampleSize)); }
uint8_t* JxAIFFFile::fetchData(uint32_t maxBytes) { return store_->fetch(bytesPerSample(common_.sampleSize), maxBytes); }
void JxAIFFFile::setName(const JxString& name) { store_->name = name; }
void JxAIFFFile::setChannels(uint32_t channels) { common_.channels = uint16_t(channels); }
void JxAIFFFile::setBitsPerSample(uint32_t bits) { common_.sampleSize = uint16_t(bits); }

// The inverse of decodeRate: the rate is shifted until its top bit is bit 31, and the lower four
// mantissa bytes stay zero. A rate of 0 has no top bit to find (__builtin_clz(0) is undefined), so
// its field stays all zero and decodes to 0 again.
void JxAIFFFile::setSampleRate(uint32_t rate) {
    std::memset(common_.sampleRate, 0, sizeof common_.sampleRate);
    if (rate == 0) return;
    const int32_t log2 = 31 - __builtin_clz(rate);
    iffStore16(common_.sampleRate, uint16_t(16383 + log2), true);
    iffStore32(common_.sampleRate + 2, rate << (31 - log2), true);
}

// Counts whole frames only: 1002 bytes of 16-bit stereo make 250 frames of 4 bytes. With no
// channels or no sample size the count is 0, which avoids dividing by zero.
void JxAIFFFile::updateFrameCount() {
    const uint32_t frameBytes = uint32_t(common_.channels) * bytesPerSample(common_.sampleSize);
    common_.numSampleFrames = frameBytes ? store_->size() / frameBytes : 0;
}

bool JxAIFFFile::setData(const void* bytes, uint32_t size) {
    const bool ok = store_->assign(bytes, size);
    updateFrameCount();
    return ok;
}

int32_t JxAIFFFile::read(IJxFile& file, bool loadData, const JxString& defaultName) {
    const int64_t fileSize = file.size();
    JxEdLibIFFReader reader(file, true);
    uint32_t id = 0, size = 0, form = 0;
    if (fileSize < 0 || reader.peekChunk(&id, nullptr, &form) != 0 || id != kFourCCForm ||
        form != kAiff || reader.descend() != 0)
        return kAudioNotAudioFile;

    JxString name = defaultName;
    Common common;
    bool haveCommon = false;
    JxBuffer loaded;
    int64_t dataOffset = 0;
    uint32_t dataSize = 0;
    bool haveData = false;
    while (reader.peekChunk(&id, &size, nullptr) == 0) {
        // Checked before a chunk is handled, so that a corrupt size cannot cause an allocation
        // larger than the file itself.
        if (size > fileSize) return kAudioNotAudioFile;
        int32_t status = 0;
        if (id == kComm) {
            if (size != 18) return kAudioUnsupportedFormat;
            uint8_t bytes[18];
            status = reader.readChunk(bytes, sizeof bytes, nullptr);
            if (status) return status;
            common.channels = iffLoad16(bytes, true);
            common.numSampleFrames = iffLoad32(bytes + 2, true);
            common.sampleSize = iffLoad16(bytes + 6, true);
            std::memcpy(common.sampleRate, bytes + 8, 10);
            if (!isReadDepth(common.sampleSize)) return kAudioUnsupportedFormat;
            if (decodeRate(common.sampleRate) == 0) return kAudioUnsupportedFormat;
            haveCommon = true;
        } else if (id == kSsnd) {
            const int64_t position = file.tell();
            if (loadData) {
                JxBuffer bytes;
                if (size < 8 || !bytes.setLength(size) || !bytes.data()) return size < 8 ? kAudioNotAudioFile : -2;
                status = reader.readChunk(bytes.data(), size, nullptr);
                if (status) return status;
                const uint32_t offset = iffLoad32(bytes.data(), true);
                // The samples start offset bytes after the 8-byte SSND header. With size 108 and
                // offset 4, 96 bytes remain from byte 12 on; an offset above 100 would make the
                // subtraction below wrap around.
                if (offset > size - 8) return kAudioNotAudioFile;
                const uint32_t count = size - 8 - offset;
                JxBuffer samples;
                if (!samples.reset() || (count && !samples.append(bytes.data() + 8 + offset, count))) return -2;
                loaded = std::move(samples);
            } else {
                if (size < 8) return kAudioNotAudioFile;
                uint8_t header[8];
                status = reader.readChunkHeader(nullptr, nullptr);
                if (status == 0 && reader.readBytes(header, 8) != 0) status = kJxFileReadFault;
                if (status) return status;
                const uint32_t offset = iffLoad32(header, true);
                if (offset > size - 8) return kAudioNotAudioFile;
                // position is the start of the chunk, so 16 covers the chunk header and the SSND
                // header, 8 bytes each. A chunk at 38 with offset 4 has its samples at 58.
                dataOffset = position + 16 + offset;
                dataSize = size - 8 - offset;
                // No samples are read in this branch, so a truncated file has to be noticed here
                // by comparing the end of the data with the file size.
                if (dataOffset + dataSize > fileSize) return kAudioNotAudioFile;
                // Two headers have been consumed by now; skipChunk has to start from the beginning
                // of the chunk again.
                file.seek(position, IJxFile::kSeekStart);
                status = reader.skipChunk();
            }
            haveData = true;
        } else if (id == kName) {
            status = readChunkName(reader, size, name);
        } else {
            status = reader.skipChunk();
        }
        if (status) return status;
    }

    // Sound data are what the file is for; a WAV without them is refused too.
    if (!haveData) return kAudioNotAudioFile;
    // A file without COMM is still accepted, with channels, depth and rate all reading as 0.
    if (!haveCommon) common = Common{0, 0, 0, {}};
    // Swapping waits until the loop is done because COMM, which gives the sample width, may follow
    // SSND.
    if (loadData) iffSwapSamples(loaded.data(), loaded.length(), bytesPerSample(common.sampleSize));
    common_ = common;
    store_->name = name;
    // In the deferred case the store keeps a pointer to the caller's file, which must therefore
    // stay alive until the samples are fetched or replaced.
    store_->commit(std::move(loaded), loadData ? nullptr : &file, dataOffset, dataSize);
    return 0;
}

int32_t JxAIFFFile::write(IJxFile& file) {
    // The setters for channels and depth leave the frame count alone, so it is brought up to date
    // before COMM is written.
    updateFrameCount();
    JxEdLibIFFWriter writer(file, true);
    int32_t status = writer.beginContainer(kFourCCForm, kAiff);
    if (status) return status;

    uint8_t comm[18];
    iffStore16(comm, common_.channels, true);
    iffStore32(comm + 2, common_.numSampleFrames, true);
    iffStore16(comm + 6, common_.sampleSize, true);
    std::memcpy(comm + 8, common_.sampleRate, 10);
    status = writer.writeChunk(kComm, comm, sizeof comm);
    if (status) return status;

    if (!store_->name.isEmpty()) {
        status = writer.writeChunk(kName, store_->name.cString(), store_->name.byteLength());
        if (status) return status;
    }

    const uint8_t* data = getData();
    if (!data) return -2;
    // Asked for after getData, because a fetch can change the size that the store reports.
    const uint32_t size = getDataSize();
    if (size > 0xFFFFFFFFu - 8) return -2;
    JxBuffer ssnd;
    if (!ssnd.setLength(8 + size) || !ssnd.data()) return -2;
    std::memcpy(ssnd.data() + 8, data, size);   // the header's offset and blockSize stay 0
    // Only the copy is swapped; the stored samples stay little-endian for later getData calls.
    iffSwapSamples(ssnd.data() + 8, size, bytesPerSample(common_.sampleSize));
    status = writer.writeChunk(kSsnd, ssnd.data(), ssnd.length());
    if (status) return status;
    return writer.endContainer();
}
