/*
 * Reads and writes PCM and float audio as a little-endian RIFF/WAVE file. read() walks the chunks
 * into local variables and changes the object only once both "fmt " and "data" have been found, so
 * a failed read leaves the earlier format, name and samples in place. format_ holds the header
 * fields; the store holds the name and the samples, which are either loaded at once or described
 * by a file, an offset and a size. write() derives the header from format_ and takes the samples
 * through getData().
 */
#include "edlib/audio/JxWAVFile.h"

#include <cstring>
#include <utility>

#include "AudioSampleStore.h"
#include "corelib/containers/JxBuffer.h"
#include "edlib/files/JxEdLibIFFReader.h"
#include "edlib/files/JxEdLibIFFWriter.h"
#include "files/IffBytes.h"

namespace {

constexpr uint32_t kWave = jxFourCC("WAVE");
constexpr uint32_t kFmt = jxFourCC("fmt ");
constexpr uint32_t kData = jxFourCC("data");
constexpr uint32_t kInfo = jxFourCC("INFO");
constexpr uint32_t kInam = jxFourCC("INAM");
constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;

// The last 12 bytes shared by the standard KSDATAFORMAT_SUBTYPE GUIDs.
constexpr uint8_t kSubtypeTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                      0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Rounds a bit depth up to whole bytes: 20 bits give (20 + 7) / 8 = 3, and 12 bits give 2.
uint32_t containerBytes(uint16_t bits) { return (uint32_t(bits) + 7) / 8; }

// Parses a "fmt " chunk; 0, -8402 (too short) or -8403 (not handled).
int32_t parseFormat(const uint8_t* p, uint32_t size, JxWAVFile::Format& out) {
    if (size < 16) return kAudioNotAudioFile;
    JxWAVFile::Format f;
    f.formatTag = iffLoad16(p, false);
    f.channels = iffLoad16(p + 2, false);
    f.sampleRate = iffLoad32(p + 4, false);
    f.avgBytesPerSec = iffLoad32(p + 8, false);
    f.blockAlign = iffLoad16(p + 12, false);
    f.bitsPerSample = iffLoad16(p + 14, false);
    if (f.formatTag == kTagExtensible) {
        // The extensible form needs 40 bytes: 16 of plain format, the 2-byte extension size, and
        // the 22 bytes of extension it must announce. The subtype GUID starts at byte 24; its
        // first 4 bytes carry the real format tag and the other 12 must match the standard tail.
        if (size < 18 + 22 || iffLoad16(p + 16, false) != 22 ||
            std::memcmp(p + 24 + 4, kSubtypeTail, sizeof kSubtypeTail) != 0)
            return kAudioUnsupportedFormat;
        const uint32_t subFormat = iffLoad32(p + 24, false);
        if (subFormat != kTagPcm && subFormat != kTagFloat) return kAudioUnsupportedFormat;
        const uint16_t validBits = iffLoad16(p + 18, false);
        if (validBits != f.bitsPerSample) {
            // Fewer valid bits lie left-justified in the container, as in the
            // plain form of that depth; 8-bit containers stay unsigned bytes.
            if (subFormat != kTagPcm || validBits == 0 || validBits > f.bitsPerSample || f.bitsPerSample % 8 != 0)
                return kAudioUnsupportedFormat;
            // Only a depth that fills the same number of bytes replaces the container's. 20 valid
            // bits in 24 become 20, which still takes 3 bytes; 24 valid bits in 32 stay 32, since
            // a depth of 24 would make the reader step 3 bytes instead of 4.
            if (f.bitsPerSample > 8 && (validBits + 7) / 8 == f.bitsPerSample / 8) f.bitsPerSample = validBits;
        }
        // From here on an extensible header looks like a plain one, so the checks below and
        // getSampleFormat() need to know only two tags.
        f.formatTag = uint16_t(subFormat);
    }
    if (f.formatTag == kTagFloat) {
        // Doubles stay doubles: reading them as floats would turn every sample into noise.
        if (f.bitsPerSample != 32 && f.bitsPerSample != 64) return kAudioUnsupportedFormat;
    } else if (f.formatTag != kTagPcm) {
        return kAudioUnsupportedFormat;
    }
    // Samples are read packed in whole bytes: frames of another size would
    // be read as samples and padding mixed.
    if (f.blockAlign != uint32_t(f.channels) * containerBytes(f.bitsPerSample)) return kAudioUnsupportedFormat;
    out = f;
    return 0;
}

// Reads "INAM" from a LIST/INFO container at the current position; no
// sub-chunk may claim more than the file's size.
int32_t readInfoName(JxEdLibIFFReader& reader, int64_t fileSize, JxString& name) {
    // descend() is paired with the ascend() at the end. The error returns skip the ascend(), which
    // is fine only because read() gives up on any nonzero status.
    int32_t status = reader.descend();
    if (status) return status;
    uint32_t id = 0, size = 0;
    while (reader.peekChunk(&id, &size, nullptr) == 0) {
        if (size > fileSize) return kAudioNotAudioFile;
        status = id == kInam ? readChunkName(reader, size, name) : reader.skipChunk();
        if (status) return status;
    }
    return reader.ascend();
}

}  // namespace

JxWAVFile::JxWAVFile() : store_(std::make_unique<AudioSampleStore>()) {}
JxWAVFile::~JxWAVFile() = default;

JxString JxWAVFile::getName() { return store_->name; }
uint32_t JxWAVFile::getChannels() { return format_.channels; }
uint32_t JxWAVFile::getSampleRate() { return format_.sampleRate; }
uint32_t JxWAVFile::getBitsPerSample() { return format_.bitsPerSample; }

int32_t JxWAVFile::getSampleFormat() {
    // WAVE stores 8-bit PCM as unsigned bytes and deeper PCM as signed integers, so the tag alone
    // does not settle the sample format.
    if (format_.formatTag == kTagPcm) return format_.bitsPerSample == 8 ? kFormatUnsigned8 : kFormatSignedPcm;
    if (format_.formatTag == kTagFloat) return kFormatFloat;
    return kFormatUnsupported;
}

uint32_t JxWAVFile::getDataSize() { return store_->size(); }
uint8_t* JxWAVFile::getData() { return store_->fetch(0); }
uint8_t* JxWAVFile::fetchData(uint32_t maxBytes) { return store_->fetch(0, maxBytes); }
void JxWAVFile::setName(const JxString& name) { store_->name = name; }
// The header field is 16 bits wide, so channels must not exceed 65535; the same holds for
// setBitsPerSample().
void JxWAVFile::setChannels(uint32_t channels) { format_.channels = uint16_t(channels); }
void JxWAVFile::setSampleRate(uint32_t rate) { format_.sampleRate = rate; }
void JxWAVFile::setBitsPerSample(uint32_t bits) { format_.bitsPerSample = uint16_t(bits); }
bool JxWAVFile::setData(const void* bytes, uint32_t size) { return store_->assign(bytes, size); }

int32_t JxWAVFile::read(IJxFile& file, bool loadData, const JxString& defaultName) {
    const int64_t fileSize = file.size();
    JxEdLibIFFReader reader(file, false);
    if (fileSize < 0 || reader.descendInto(kFourCCRiff, kWave) != 0) return kAudioNotAudioFile;

    // The caller's name stands unless a LIST/INFO chunk supplies one.
    JxString name = defaultName;
    Format format;
    bool haveFormat = false, haveData = false;
    JxBuffer loaded;
    int64_t dataOffset = 0;
    uint32_t dataSize = 0;
    uint32_t id = 0, size = 0, form = 0;
    // A zero-size chunk is skipped like any other: it is legal and ends nothing.
    while (reader.peekChunk(&id, &size, &form) == 0) {
        if (size > fileSize) return kAudioNotAudioFile;
        int32_t status = 0;
        if (id == kFmt) {
            JxBuffer bytes;
            // At least one byte is allocated, so an empty chunk still gives parseFormat() a valid
            // pointer; it then refuses the chunk for being under 16 bytes.
            if (!bytes.setLength(size ? size : 1) || !bytes.data()) return -2;
            status = reader.readChunk(bytes.data(), size, nullptr);
            if (status) return status;
            status = parseFormat(bytes.data(), size, format);
            if (status) return status;
            haveFormat = true;
        } else if (id == kData) {
            // The position is taken before the chunk is consumed, while the file stands at its
            // header. The samples begin 8 bytes later, after the 4-byte id and the 4-byte size.
            const int64_t position = file.tell();
            if (loadData) {
                JxBuffer bytes;
                if (!bytes.reset()) return -2;
                if (size && (!bytes.setLength(size) || !bytes.data())) return -2;
                status = reader.readChunk(bytes.data(), size, nullptr);
                loaded = std::move(bytes);
            } else {
                // Nothing is read in this mode, so a truncated file has to be caught here: with
                // the header at 36, a size of 1000 and a file of 500 bytes, 1044 > 500 refuses it.
                // The sum is 64-bit and cannot wrap.
                if (position + 8 + size > fileSize) return kAudioNotAudioFile;
                dataOffset = position + 8;
                dataSize = size;
                status = reader.skipChunk();
            }
            if (status) return status;
            haveData = true;
        } else if (id == kFourCCList && form == kInfo) {
            status = readInfoName(reader, fileSize, name);
        } else {
            status = reader.skipChunk();
        }
        if (status) return status;
    }
    // The two chunks may come in either order, and if one is repeated the last one counts.
    if (!haveFormat || !haveData) return kAudioNotAudioFile;

    format_ = format;
    store_->name = name;
    // With loadData the store gets the bytes and a null file; otherwise it gets an empty buffer
    // and the place of the samples in the file.
    store_->commit(std::move(loaded), loadData ? nullptr : &file, dataOffset, dataSize);
    return 0;
}

int32_t JxWAVFile::write(IJxFile& file) {
    JxEdLibIFFWriter writer(file, false);
    int32_t status = writer.beginContainer(kFourCCRiff, kWave);
    if (status) return status;

    // The last two bytes stay zero and state that no format extension follows.
    uint8_t fmt[18] = {};
    // Must agree with the check in parseFormat(), or read() would refuse the written file. Stereo
    // at 24 bits gives 2 * 3 = 6, and at 44100 Hz 264600 bytes per second.
    const uint32_t blockAlign = uint32_t(format_.channels) * containerBytes(format_.bitsPerSample);
    iffStore16(fmt, format_.formatTag, false);
    iffStore16(fmt + 2, format_.channels, false);
    iffStore32(fmt + 4, format_.sampleRate, false);
    iffStore32(fmt + 8, uint32_t(uint64_t(blockAlign) * format_.sampleRate), false);
    iffStore16(fmt + 12, uint16_t(blockAlign), false);
    iffStore16(fmt + 14, format_.bitsPerSample, false);
    status = writer.writeChunk(kFmt, fmt, sizeof fmt);
    if (status) return status;

    const uint8_t* data = getData();
    if (!data) return -2;
    status = writer.writeChunk(kData, data, getDataSize());
    if (status) return status;

    if (!store_->name.isEmpty()) {
        status = writer.beginContainer(kFourCCList, kInfo);
        // The extra byte writes the name's terminating zero as part of the chunk.
        if (status == 0) status = writer.writeChunk(kInam, store_->name.cString(), store_->name.byteLength() + 1);
        if (status == 0) status = writer.endContainer();
        if (status) return status;
    }
    // Closes the RIFF container opened first; the LIST container inside it has to be closed before
    // this.
    return writer.endContainer();
}
