#pragma once

// Test helpers for the chunk and audio tests: byte builders for hand-made
// files and memory files; the outside references (sox, soxi, Python's wave
// module) run in a TempFolder.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "corelib/files/JxMemoryFile.h"
#include "corelib/files/JxMemoryFileStatic.h"
#include "edlib/audio/JxAudioFile.h"
#include "testsupport/TempFolder.h"

namespace audiotest {

using Bytes = std::vector<uint8_t>;

// Appends pieces of a hand-made file.
struct ByteWriter {
    Bytes bytes;
    bool bigEndian = false;

    ByteWriter& text(const char* s) {
        bytes.insert(bytes.end(), s, s + std::strlen(s));
        return *this;
    }
    ByteWriter& u8(uint8_t v) {
        bytes.push_back(v);
        return *this;
    }
    ByteWriter& u16(uint16_t v) {
        if (bigEndian) bytes.insert(bytes.end(), {uint8_t(v >> 8), uint8_t(v)});
        else bytes.insert(bytes.end(), {uint8_t(v), uint8_t(v >> 8)});
        return *this;
    }
    ByteWriter& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) u8(uint8_t(v >> (bigEndian ? 24 - 8 * i : 8 * i)));
        return *this;
    }
    ByteWriter& raw(const Bytes& b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    // id, size and data, padded to even length.
    ByteWriter& chunk(const char* id, const Bytes& data) {
        text(id).u32(uint32_t(data.size())).raw(data);
        if (data.size() & 1) u8(0);
        return *this;
    }
    size_t size() const { return bytes.size(); }
    // Puts the size of the container at offset (its header) in place.
    void patchSize(size_t offset) {
        const uint32_t v = uint32_t(bytes.size() - offset - 8);
        for (int i = 0; i < 4; ++i) bytes[offset + 4 + i] = uint8_t(v >> (bigEndian ? 24 - 8 * i : 8 * i));
    }
};

inline uint32_t load32(const uint8_t* p, bool bigEndian) {
    return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                     : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

inline std::string fourcc(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p), 4); }

// Top-level chunk list of a RIFF or FORM file as "id:size" strings, pad bytes respected.
inline std::vector<std::string> chunkList(const Bytes& file, bool bigEndian) {
    std::vector<std::string> out;
    size_t pos = 12;
    while (pos + 8 <= file.size()) {
        const uint32_t size = load32(&file[pos + 4], bigEndian);
        out.push_back(fourcc(&file[pos]) + ":" + std::to_string(size));
        pos += 8 + size + (size & 1);
    }
    return out;
}

inline Bytes bytesOf(JxMemoryFile& file) {
    return file.length() ? Bytes(file.data(), file.data() + file.length()) : Bytes();
}

// The sample bytes of audio (loading deferred ones).
inline Bytes dataOf(JxAudioFile& audio) {
    const uint8_t* p = audio.getData();
    return p ? Bytes(p, p + audio.getDataSize()) : Bytes();
}

// Reads audio from bytes held in memory; the reader's status.
inline int32_t readBytes(JxAudioFile& audio, const Bytes& bytes, bool loadData = true,
                         const char* defaultName = "default") {
    JxMemoryFileStatic file(bytes.data(), uint32_t(bytes.size()));
    file.open(true, false, false);
    return audio.read(file, loadData, defaultName);
}

// Writes audio to memory; its bytes, and the writer's status in *status.
inline Bytes writeBytes(JxAudioFile& audio, int32_t* status = nullptr) {
    JxMemoryFile file;
    file.open(false, true, true);
    const int32_t s = audio.write(file);
    if (status) *status = s;
    return bytesOf(file);
}

// A scratch folder for one test; run() runs sox and friends inside it.
using testsupport::TempFolder;

}  // namespace audiotest
