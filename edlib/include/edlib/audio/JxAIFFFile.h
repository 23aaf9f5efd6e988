#pragma once

#include <cstdint>
#include <memory>

#include "edlib/audio/JxAudioFile.h"

struct AudioSampleStore;

// A FORM/AIFF file of signed samples of 8 to 16 or 25 to 32 bits, each in 1, 2
// or 4 whole bytes, left-justified (17 to 24 bits, in 3 bytes, are not read),
// read and written chunk by chunk with big-endian sizes ("COMM", "NAME",
// "SSND"; other chunks are skipped and not kept). Samples are held
// little-endian (8-bit as they are).
// The written frame count always follows the data. New objects: 1 channel,
// 0 frames, 16 bits, 44100 Hz.
class JxAIFFFile : public JxAudioFile {
public:
    struct Common {
        uint16_t channels = 1;
        uint32_t numSampleFrames = 0;
        uint16_t sampleSize = 16;
        uint8_t sampleRate[10] = {};   // 80-bit extended, bytes in file order
    };

    JxAIFFFile();
    ~JxAIFFFile() override;

    JxString getName() override;
    uint32_t getChannels() override;
    // The whole part of the 80-bit rate, rounded; 0 when it does not fit 1 to 2^32 - 1.
    uint32_t getSampleRate() override;
    uint32_t getBitsPerSample() override;
    int32_t getSampleFormat() override;   // always signed PCM
    uint32_t getDataSize() override;
    uint8_t* getData() override;
    uint8_t* fetchData(uint32_t maxBytes) override;
    void setName(const JxString& name) override;
    void setChannels(uint32_t channels) override;
    // Stores the rate as an 80-bit extended value (0 gives all zero bytes).
    void setSampleRate(uint32_t rate) override;
    void setBitsPerSample(uint32_t bits) override;
    // Also sets the frame count from the size and the current format.
    bool setData(const void* bytes, uint32_t size) override;
    int32_t write(IJxFile& file) override;
    // -8402 not a FORM/AIFF file, a chunk that does not fit the file or no
    // "SSND";
    // -8403 "COMM" not 18 bytes, a sample size other than those above or an
    // unusable rate.
    int32_t read(IJxFile& file, bool loadData, const JxString& defaultName) override;

    const Common& common() const { return common_; }

private:
    void updateFrameCount();

    Common common_;
    std::unique_ptr<AudioSampleStore> store_;
};
