#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

// The unit's firmware update service as a byte stream: commands arrive as
// {0xAA, 0, 0, code} and their arguments, in little-endian fields whose
// widths the unit announces in its answer to command 1; every reply goes out
// at once, in the same widths. Chunks are checked against their running sums
// and their words kept per image, so a test sees what would be flashed.
namespace simunit {

using UpdatePairs = std::map<uint32_t, std::pair<uint32_t, uint32_t>>;

struct UnitImage {
    uint32_t state = 1;     // 3: never to be written; 4 and 5: must be written
    uint32_t version = 0;
    uint32_t type = 2;      // 7: user data
    uint32_t wordSize = 4;
    uint8_t flagA = 0;
    uint8_t flagB = 0;
    UpdatePairs properties;

    // What the host wrote.
    std::vector<uint8_t> words;   // in the wire's (little-endian) order
    uint32_t chunks = 0;
    bool started = false;
    bool ended = false;
};

class UpdateService {
public:
    static constexpr int32_t kSumMismatch = -20;
    static constexpr int32_t kBadSequence = -21;

    UpdateService();

    // Widths answered to command 1 (each 1..4, or out of range for a fault).
    void setWidths(uint8_t version, uint8_t widthA, uint8_t countWidth, uint8_t valueWidth);
    void addImage(const UnitImage& image);
    // Negotiation: answer 0 declines, 1 accepts with the chunk limit and
    // properties, anything else is a foreign answer.
    void setNegotiation(uint32_t answer, uint32_t chunkLimitWords, UpdatePairs properties = {});
    // Asked for in every chunk reply (0: keep the chunk size).
    void setNextChunkWords(uint32_t words);
    // The next replies to this command carry this device result.
    void failCommand(uint8_t code, int32_t deviceResult);
    // The byte and pair tables answered to command 3.
    void setBytes(std::vector<uint8_t> byteTable, UpdatePairs pairTable);

    // Takes host bytes; returns the unit's answers to every whole command.
    std::vector<uint8_t> consume(const uint8_t* data, size_t size);

    UnitImage image(uint32_t index) const;
    std::vector<uint8_t> commands() const;   // command codes in arrival order
    uint32_t sumMismatches() const;
    bool finished() const;

private:
    struct Reader;
    bool handleOne(std::vector<uint8_t>& out);  // false: the command is not whole yet

    mutable std::mutex mutex_;
    std::vector<uint8_t> pending_;
    uint8_t widths_[4] = {1, 1, 2, 4};   // version, width A, count, value
    uint8_t active_[4] = {0, 1, 4, 1};   // before a query: count 4, value 1
    std::vector<UnitImage> images_;
    std::vector<uint8_t> byteTable_;
    UpdatePairs pairTable_;
    uint32_t answer_ = 1;
    uint32_t chunkLimit_ = 64;
    UpdatePairs negotiated_;
    uint32_t next_ = 0;
    std::map<uint8_t, int32_t> failures_;
    std::vector<uint8_t> commands_;
    int32_t current_ = -1;   // image being written
    uint32_t sumMismatches_ = 0;
    bool finished_ = false;
};

}  // namespace simunit
