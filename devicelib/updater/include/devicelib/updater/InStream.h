#pragma once

#include <cstdint>
#include <vector>

// Item streams over memory through which archives are read.
class InStream {
public:
    virtual ~InStream() = default;
    // Items of size bytes read (at most count), or -1 when not one whole item
    // is left (or size is 0) while count is non-zero.
    virtual int32_t read(void* destination, uint32_t size, uint32_t count) = 0;
    // Wire items stored in hostSize bytes each: the first hostSize bytes of a
    // wider item, zero-filled after a narrower one.
    virtual int32_t readConverted(void* destination, uint32_t hostSize, uint32_t wireSize, uint32_t count) = 0;
    virtual uint64_t remaining() const = 0;
};

class MemoryInStream : public InStream {
public:
    MemoryInStream(const void* data, uint32_t length) : data_(static_cast<const uint8_t*>(data)), length_(length) {}

    int32_t read(void* destination, uint32_t size, uint32_t count) override;
    int32_t readConverted(void* destination, uint32_t hostSize, uint32_t wireSize, uint32_t count) override;
    uint64_t remaining() const override { return length_ - position_; }

private:
    uint32_t position_ = 0;
    const uint8_t* data_;
    uint32_t length_;
};

// Reverses the byte order of every item read: big-endian on the wire.
class InStreamGlue : public MemoryInStream {
public:
    using MemoryInStream::MemoryInStream;
    int32_t read(void* destination, uint32_t size, uint32_t count) override;
};

// Big-endian item writer into a growing buffer.
class OutStreamGlue {
public:
    void write(const void* source, uint32_t size, uint32_t count);
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};
