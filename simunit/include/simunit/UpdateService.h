#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "simunit/PortModeService.h"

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
    // The chunk with this index (of every image) arrives with one bit
    // flipped, so its sums do not match; -1 turns the fault off.
    void damageChunk(int64_t index);
    // The byte and pair tables answered to command 3.
    void setBytes(std::vector<uint8_t> byteTable, UpdatePairs pairTable);

    // Takes host bytes; returns the unit's answers to every whole command.
    std::vector<uint8_t> consume(const uint8_t* data, size_t size);

    UnitImage image(uint32_t index) const;
    std::vector<uint8_t> commands() const;   // command codes in arrival order
    uint32_t sumMismatches() const;
    bool finished() const;
    // A new connection: partial commands are dropped and the widths go back
    // to the protocol's first ones until the next query.
    void restart();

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
    int64_t damaged_ = -1;
    bool finished_ = false;
};

// The update service behind port mode 1 of one unit port. The host greets it
// with a 10-byte frame {u16 kind 1; u16 service 0; u32 length 2; two bytes};
// the unit answers with a header {1, 0, payload length} and its payload, and
// every byte after the greeting is the service's command stream. Each new
// connection starts with a new greeting and a restarted service.
class UpdatePort {
public:
    static constexpr size_t kHandshakeSize = 10;

    // Takes over the port-mode service's stream; the destructor gives it back
    // and must not run while the host still sends on the port.
    UpdatePort(PortModeService& modes, UpdateService& service);
    ~UpdatePort();
    UpdatePort(const UpdatePort&) = delete;
    UpdatePort& operator=(const UpdatePort&) = delete;

    // The greeting's answer (two bytes unless a test asks for a fault).
    void setHandshakePayload(std::vector<uint8_t> payload);
    uint32_t handshakes() const;
    // Greetings that were not the update frame (not answered), and bytes
    // that arrived on a connection in another mode (dropped).
    uint32_t badHandshakes() const;
    uint64_t foreignBytes() const;

private:
    void take(BspPeer& peer, std::vector<uint8_t> bytes);

    PortModeService& modes_;
    UpdateService& service_;
    mutable std::mutex mutex_;
    std::vector<uint8_t> payload_{0x01, 0x00};
    std::vector<uint8_t> pending_;
    uint32_t connection_ = 0;   // the peer's open count the greeting belongs to
    bool greeted_ = false;
    uint32_t handshakes_ = 0;
    uint32_t badHandshakes_ = 0;
    uint64_t foreignBytes_ = 0;
};

}  // namespace simunit
