/*
 * Declares an archive of firmware images in three levels: the archive owns nodes, a node owns
 * images, and an image holds its attributes, properties and payload words. Each level offers the
 * same read, serialize and write operations, and a Serializer carries the direction and the stream
 * through them. Ownership runs down through unique_ptr, so destroying the archive frees the levels
 * below it, and neither an archive nor a node can be copied.
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "devicelib/updater/InStream.h"
#include "devicelib/updater/JxUUEException.h"

namespace JxUUE {

enum ImageType : uint32_t {
    kImageType_Unknown = 0,
    kImageType_Boot = 1,
    kImageType_MainCode = 2,
    kImageType_RecoveryCode = 3,
    kImageType_TestCode = 4,
    kImageType_OtherCode = 5,
    kImageType_Data = 6,
    kImageType_UserData = 7,
};
const char* imageTypeName(uint32_t type);

// One direction of an archive transfer: reading from in, or writing to out.
struct Serializer {
    uint32_t version = 2;
    bool writing = false;
    // Both streams start out null; the one that matches writing must be set before the first
    // transfer.
    InStream* in = nullptr;
    OutStreamGlue* out = nullptr;

    void transfer(uint32_t& word);
};

class ISerializable {
public:
    virtual ~ISerializable() = default;
    virtual void read(InStream& stream) = 0;
    virtual void serialize(Serializer& s) = 0;
    virtual void write(OutStreamGlue& stream) = 0;
};

class ImageArchive : public ISerializable {
public:
    class Image : public ISerializable {
    public:
        uint32_t id = 0, version = 0, type = 0, wordSize = 0, wordCount = 0, attribute1 = 0, attribute2 = 0;
        uint32_t flags = 0;
        std::map<uint32_t, uint32_t> properties;
        // A wordSize of 4 and a wordCount of 3 make 12 bytes.
        std::vector<uint8_t> words;   // wordSize x wordCount bytes, each word in host order

        void read(InStream& stream) override;
        void serialize(Serializer& s) override;
        void write(OutStreamGlue& stream) override;
    };

    class Node : public ISerializable {
    public:
        uint32_t wordA = 0, wordB = 0;
        std::vector<std::unique_ptr<Image>> images;

        void read(InStream& stream) override;
        void serialize(Serializer& s) override;
        void write(OutStreamGlue& stream) override;
    };

    std::vector<std::unique_ptr<Node>> nodes;

    // Reading throws Exception on a foreign or truncated archive.
    void read(InStream& stream) override;
    void serialize(Serializer& s) override;
    void write(OutStreamGlue& stream) override;
};

}  // namespace JxUUE
