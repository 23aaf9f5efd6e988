#pragma once

#include <cstdint>
#include <memory>

#include "edlib/audio/JxAudioFile.h"

struct AudioSampleStore;

// A RIFF/WAVE file: PCM (8-bit unsigned, signed of 9 to 32 bits, left-justified
// in whole bytes), IEEE float (32 or 64 bits) and the extensible form of
// either (PCM with fewer valid bits than its container reads as the plain form
// of that depth), read chunk by chunk (sizes little-endian); blockAlign must
// be channels x whole bytes per sample. The name comes from LIST/INFO "INAM".
// Writes a plain "fmt " of 18 bytes, "data", and LIST/INFO/INAM when named.
// New objects: PCM, 1 channel, 44100 Hz, 16 bits, no data.
class JxWAVFile : public JxAudioFile {
public:
    struct Format {
        uint16_t formatTag = 1;
        uint16_t channels = 1;
        uint32_t sampleRate = 44100;
        uint32_t avgBytesPerSec = 88200;
        uint16_t blockAlign = 2;
        uint16_t bitsPerSample = 16;
    };

    JxWAVFile();
    ~JxWAVFile() override;

    JxString getName() override;
    uint32_t getChannels() override;
    uint32_t getSampleRate() override;
    uint32_t getBitsPerSample() override;
    // formatTag 1: 2 at 8 bits, else 1; formatTag 3: 3; others 0.
    int32_t getSampleFormat() override;
    uint32_t getDataSize() override;
    uint8_t* getData() override;
    uint8_t* fetchData(uint32_t maxBytes) override;
    void setName(const JxString& name) override;
    void setChannels(uint32_t channels) override;
    void setSampleRate(uint32_t rate) override;
    void setBitsPerSample(uint32_t bits) override;
    bool setData(const void* bytes, uint32_t size) override;
    int32_t write(IJxFile& file) override;
    // -8402 not a WAV (or no "fmt "/"data", a chunk larger than the file);
    // -8403 a format other than those above, or another blockAlign.
    int32_t read(IJxFile& file, bool loadData, const JxString& defaultName) override;

    const Format& format() const { return format_; }
    void setFormatTag(uint16_t tag) { format_.formatTag = tag; }

private:
    Format format_;
    std::unique_ptr<AudioSampleStore> store_;
};
