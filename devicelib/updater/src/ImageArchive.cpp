/*
 * Reads and writes the image archive through one serialize path per type, where Serializer's
 * writing flag decides the direction. The archive transfers magic, version and nodes, each node
 * its two words and images, each image its fields and word data. The version kept in the shared
 * Serializer selects the image layout, so it has to be transferred before the nodes. Malformed or
 * short input throws, which can leave the object partly filled.
 */
#include "devicelib/updater/ImageArchive.h"

namespace JxUUE {

namespace {
constexpr uint32_t kMagic = 0x4A784941;   // "JxIA"
// Two words and the image count: 3 * 4 = 12 bytes for a node without images.
constexpr uint32_t kNodeMinBytes = 12;
constexpr uint32_t kImageMinBytesV1 = 28;
// The seven words of version 1 (28 bytes) plus flags and the property count.
constexpr uint32_t kImageMinBytesV2 = 36;

[[noreturn]] void truncated() { throw Exception("Truncated archive!"); }

// A count read from the stream can never promise more elements than the
// bytes left could hold.
void checkCount(const Serializer& s, uint32_t count, uint32_t minBytes) {
    // The 64-bit product keeps a huge count from wrapping: 0x40000000 nodes of 12 bytes would come
    // to 0 in 32 bits and pass.
    if (!s.writing && uint64_t(count) * minBytes > s.in->remaining()) truncated();
}

template <class T>
void serializeList(Serializer& s, std::vector<std::unique_ptr<T>>& list, uint32_t minBytes) {
    uint32_t count = uint32_t(list.size());
    if (!s.writing) list.clear();
    s.transfer(count);
    if (s.writing) {
        for (auto& e : list) e->serialize(s);
        return;
    }
    checkCount(s, count, minBytes);
    for (uint32_t i = 0; i < count; ++i) {
        auto e = std::make_unique<T>();
        e->serialize(s);
        list.push_back(std::move(e));
    }
}

template <class T>
void readWith(T& object, InStream& stream) {
    Serializer s;
    s.in = &stream;
    object.serialize(s);
}

template <class T>
void writeWith(T& object, OutStreamGlue& stream) {
    Serializer s;
    s.writing = true;
    s.out = &stream;
    object.serialize(s);
}
}  // namespace

const char* imageTypeName(uint32_t type) {
    switch (type) {
        case kImageType_Boot: return "kImageType_Boot";
        case kImageType_MainCode: return "kImageType_MainCode";
        case kImageType_RecoveryCode: return "kImageType_RecoveryCode";
        case kImageType_TestCode: return "kImageType_TestCode";
        case kImageType_OtherCode: return "kImageType_OtherCode";
        case kImageType_Data: return "kImageType_Data";
        case kImageType_UserData: return "kImageType_UserData";
        default: return "kImageType_Unknown";
    }
}

void Serializer::transfer(uint32_t& word) {
    if (writing) {
        out->write(&word, 4, 1);
        return;
    }
    if (in->read(&word, 4, 1) != 1) truncated();
}

void ImageArchive::Image::serialize(Serializer& s) {
    // The order of this list is the file layout, so reordering it changes the format.
    for (uint32_t* w : {&id, &version, &type, &wordSize, &wordCount, &attribute1, &attribute2}) s.transfer(*w);
    if (s.version > 1) {
        s.transfer(flags);
        uint32_t count = uint32_t(properties.size());
        s.transfer(count);
        if (s.writing) {
            for (auto& [key, value] : properties) {
                // Map keys are const, while transfer takes a non-const reference, hence the
                // copies.
                uint32_t k = key, v = value;
                s.transfer(k);
                s.transfer(v);
            }
        } else {
            properties.clear();
            checkCount(s, count, 8);
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t k = 0, v = 0;
                s.transfer(k);
                s.transfer(v);
                properties[k] = v;
            }
        }
    } else if (!s.writing) {
        flags = 0;
        properties.clear();
    }
    // Widened before multiplying: 0x40000000 words of 4 bytes make 2^32, which would be 0 in 32
    // bits.
    const uint64_t bytes = uint64_t(wordSize) * wordCount;
    if (!s.writing) {
        // A word of no bytes cannot be sent; words past the end would be
        // flashed as zeros.
        if (wordSize == 0 || bytes > s.in->remaining()) truncated();
        words.assign(size_t(bytes), 0);
        if (wordCount && s.in->read(words.data(), wordSize, wordCount) != int32_t(wordCount)) truncated();
    } else if (bytes) {
        // A short buffer is padded with zeros in the image itself, so the bytes written match
        // wordCount: 5 words of 2 bytes with 8 bytes present grow to 10.
        if (words.size() < bytes) words.resize(size_t(bytes), 0);
        s.out->write(words.data(), wordSize, wordCount);
    }
}

void ImageArchive::Node::serialize(Serializer& s) {
    s.transfer(wordA);
    s.transfer(wordB);
    serializeList(s, images, s.version > 1 ? kImageMinBytesV2 : kImageMinBytesV1);
}

void ImageArchive::serialize(Serializer& s) {
    uint32_t magic = kMagic;
    s.transfer(magic);
    if (magic != kMagic) throw Exception("Invalid file format!");
    // Writing emits 2; reading overwrites it with the stored version. Versions 0 and 1 both take
    // the short image layout.
    s.version = 2;
    s.transfer(s.version);
    if (s.version >= 3) throw Exception("Invalid file format version!");
    serializeList(s, nodes, kNodeMinBytes);
}

void ImageArchive::Image::read(InStream& stream) { readWith(*this, stream); }
void ImageArchive::Image::write(OutStreamGlue& stream) { writeWith(*this, stream); }
void ImageArchive::Node::read(InStream& stream) { readWith(*this, stream); }
void ImageArchive::Node::write(OutStreamGlue& stream) { writeWith(*this, stream); }
void ImageArchive::read(InStream& stream) { readWith(*this, stream); }
void ImageArchive::write(OutStreamGlue& stream) { writeWith(*this, stream); }

}  // namespace JxUUE
