#pragma once

#include <cstdint>

#include "corelib/files/IJxFile.h"
#include "corelib/text/JxString.h"

// An audio file: a format description, a name and the sample bytes (held in
// file order for WAV, little-endian for AIFF). Sample bytes are loaded by
// read, or (loadData false) fetched once from the same IJxFile on the first
// getData; that file is borrowed and must outlive the fetch. One thread at a time.
class JxAudioFile {
public:
    enum SampleFormat : int32_t {
        kFormatUnsupported = 0,
        kFormatSignedPcm = 1,
        kFormatUnsigned8 = 2,
        kFormatFloat = 3,
    };

    virtual ~JxAudioFile() = default;

    virtual JxString getName() = 0;
    virtual uint32_t getChannels() = 0;
    virtual uint32_t getSampleRate() = 0;          // Hz; 0 when the file states none usable
    virtual uint32_t getBitsPerSample() = 0;
    virtual int32_t getSampleFormat() = 0;
    // Bytes of sample data, loaded or still to be fetched.
    virtual uint32_t getDataSize() = 0;
    // Fetches deferred data first; null when there are none or the fetch failed
    // (the data then stay empty). Valid until the next change of the object.
    virtual uint8_t* getData() = 0;
    // As getData, but fetches at most maxBytes of deferred data: the data then
    // end there (getDataSize says so). Loaded data are returned whole.
    virtual uint8_t* fetchData(uint32_t maxBytes) {
        (void)maxBytes;
        return getData();
    }
    virtual void setName(const JxString& name) = 0;
    virtual void setChannels(uint32_t channels) = 0;
    virtual void setSampleRate(uint32_t rate) = 0;
    virtual void setBitsPerSample(uint32_t bits) = 0;
    // Replaces the data (copied) and drops any deferred source. False when the
    // bytes cannot be held.
    virtual bool setData(const void* bytes, uint32_t size) = 0;
    // Writes the whole file at the file's current position: 0, -2 without data,
    // or the file's error.
    virtual int32_t write(IJxFile& file) = 0;
    // Reads a whole file from an open IJxFile. The name starts as defaultName
    // and is replaced by one the file holds. A failure leaves format, name and
    // data as they were.
    virtual int32_t read(IJxFile& file, bool loadData, const JxString& defaultName) = 0;
};
