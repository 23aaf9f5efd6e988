/*
 * Plays the unit's side of an image update over a byte stream. UpdatePort sits on a port's mode
 * service, waits for a handshake on each new connection and then hands the remaining bytes to
 * UpdateService. The service collects them, carries out each whole command and returns the
 * replies, which the port writes back. Field widths are negotiated by command 1, and chunks are
 * accepted once an image has been selected by command 5 and started by command 6. Tests set the
 * answers, failures and damage beforehand and read the records afterwards, so each class guards
 * its state with its own mutex.
 */
#include "simunit/UpdateService.h"

#include <cstring>

namespace simunit {

// Reads fields from the front of the pending bytes; `whole` turns false as
// soon as a field runs past what has arrived.
struct UpdateService::Reader {
    // A reference to the live buffer, not a copy: the pending bytes must not grow or shrink while
    // fields are still being read.
    const std::vector<uint8_t>& bytes;
    size_t at = 0;
    bool whole = true;

    // Reads a little-endian field of the given width. Bytes past the fourth are consumed but do
    // not enter the value. A short read returns 0 and makes all later reads fail too, so a caller
    // can read several fields and check `whole` once.
    uint32_t get(uint32_t width) {
        if (!whole || bytes.size() - at < width) {
            whole = false;
            return 0;
        }
        uint32_t v = 0;
        for (uint32_t i = 0; i < width; ++i)
            if (i < 4) v |= uint32_t(bytes[at + i]) << (8 * i);
        at += width;
        return v;
    }
    // Returns a pointer into the pending bytes, valid until they are next changed, or null if
    // fewer than n have arrived.
    const uint8_t* take(size_t n) {
        if (!whole || bytes.size() - at < n) {
            whole = false;
            return nullptr;
        }
        const uint8_t* p = bytes.data() + at;
        at += n;
        return p;
    }
};

namespace {
// The counterpart of Reader::get: low byte first, with zeros past the fourth byte. A value too
// large for the width loses its high bytes: 0x1234 in one byte becomes 0x34.
void put(std::vector<uint8_t>& out, uint32_t v, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i) out.push_back(i < 4 ? uint8_t(v >> (8 * i)) : 0);
}
}  // namespace

UpdateService::UpdateService() = default;

// These are the widths offered in the answer to command 1. Parsing goes on with the active widths
// until that command arrives.
void UpdateService::setWidths(uint8_t version, uint8_t widthA, uint8_t countWidth, uint8_t valueWidth) {
    std::lock_guard<std::mutex> lock(mutex_);
    widths_[0] = version;
    widths_[1] = widthA;
    widths_[2] = countWidth;
    widths_[3] = valueWidth;
}

void UpdateService::addImage(const UnitImage& image) {
    std::lock_guard<std::mutex> lock(mutex_);
    images_.push_back(image);
}

void UpdateService::setNegotiation(uint32_t answer, uint32_t chunkLimitWords, UpdatePairs properties) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = answer;
    chunkLimit_ = chunkLimitWords;
    negotiated_ = std::move(properties);
}

void UpdateService::setNextChunkWords(uint32_t words) {
    std::lock_guard<std::mutex> lock(mutex_);
    next_ = words;
}

// The result replaces the one sent for commands 2 and 6 to 11; the others carry no such result.
// The entry stays, so each later command with this code reports it as well.
void UpdateService::failCommand(uint8_t code, int32_t deviceResult) {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_[code] = deviceResult;
}

// The index is compared with the one the host puts in its chunk command, so a negative value
// matches no chunk.
void UpdateService::damageChunk(int64_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    damaged_ = index;
}

void UpdateService::setBytes(std::vector<uint8_t> byteTable, UpdatePairs pairTable) {
    std::lock_guard<std::mutex> lock(mutex_);
    byteTable_ = std::move(byteTable);
    pairTable_ = std::move(pairTable);
}

// Input may be cut anywhere: an incomplete command stays pending and is parsed again from its
// header on the next call. The loop ends because each successful pass removes at least one byte.
std::vector<uint8_t> UpdateService::consume(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.insert(pending_.end(), data, data + size);
    std::vector<uint8_t> out;
    while (!pending_.empty() && handleOne(out)) {
    }
    return out;
}

// Handles one command or skips one stray byte, and returns false when more input is needed. Each
// case must read all its fields and check `whole` before it changes any state, since an incomplete
// command is parsed again later and would otherwise take effect twice.
bool UpdateService::handleOne(std::vector<uint8_t>& out) {
    // Bytes that are not a command header are skipped one at a time.
    if (pending_[0] != 0xAA) {
        pending_.erase(pending_.begin());
        return true;
    }
    Reader r{pending_};
    const uint8_t* head = r.take(4);
    if (!head) return false;
    // The fourth header byte is the command code; the second and third are not looked at.
    const uint8_t code = head[3];
    // Count and value widths as they stood when this command arrived. If command 1 changes them,
    // the new ones apply from the next command on.
    const uint32_t cw = active_[2], vw = active_[3];
    std::vector<uint8_t> reply;
    // A configured failure changes just the number reported. What the command did to the image or
    // the sequence stays done.
    auto result = [&](int32_t fallback = 0) {
        auto it = failures_.find(code);
        put(reply, uint32_t(it != failures_.end() ? it->second : fallback), 4);
    };
    // Writes the number of entries, then each key and its two values; the second value has the
    // count width, not the value width.
    auto pairs = [&](const UpdatePairs& table) {
        put(reply, uint32_t(table.size()), cw);
        for (auto& [key, value] : table) {
            put(reply, key, vw);
            put(reply, value.first, vw);
            put(reply, value.second, cw);
        }
    };
    switch (code) {
    case 1:
        // The offer is sent as four plain bytes whatever the widths are. It becomes active only if
        // the three widths lie between 1 and 4, the sizes a 32-bit field can fill; the version
        // byte is not checked.
        reply.assign(widths_, widths_ + 4);
        if (widths_[1] >= 1 && widths_[1] <= 4 && widths_[2] >= 1 && widths_[2] <= 4 && widths_[3] >= 1 &&
            widths_[3] <= 4)
            std::memcpy(active_, widths_, 4);
        break;
    case 2:
        // Forgets the selected image, so commands 6 and 7 report a bad sequence until command 5
        // selects one again.
        current_ = -1;
        result();
        break;
    case 3:
        put(reply, uint32_t(images_.size()), vw);
        put(reply, uint32_t(byteTable_.size()), cw);
        for (size_t i = 0; i < byteTable_.size(); ++i) {
            put(reply, uint32_t(i), vw);
            put(reply, byteTable_[i], vw);
        }
        pairs(pairTable_);
        break;
    case 4: {
        const uint32_t index = r.get(vw);
        if (!r.whole) return false;
        // An index past the last image is answered with the fields of a default image, not with an
        // error.
        const UnitImage im = index < images_.size() ? images_[index] : UnitImage{};
        put(reply, im.state, vw);
        put(reply, im.version, 4);
        put(reply, im.type, vw);
        put(reply, im.wordSize, vw);
        put(reply, im.flagA, vw);
        put(reply, im.flagB, vw);
        pairs(im.properties);
        break;
    }
    case 5: {
        const uint32_t id = r.get(vw);
        // The body has a variable length. With the initial widths (count 4, value 1), a blob of 10
        // bytes and 2 properties take 1 + 16 + 4 + 10 + 4 + 2 * 6 = 47 bytes after the header.
        for (int i = 0; i < 4; ++i) r.get(cw);
        const uint32_t blob = r.get(cw);
        r.take(blob);
        const uint32_t props = r.get(cw);
        // Stopping at the first short read keeps a large property count from looping on over
        // missing data.
        for (uint32_t i = 0; i < props && r.whole; ++i) {
            r.get(vw);
            r.get(vw);
            r.get(cw);
        }
        if (!r.whole) return false;
        put(reply, answer_, vw);
        // The length of the reply depends on the answer: 0 adds a four-byte zero, 1 selects the
        // image and adds the chunk limit and properties, and any other value stands alone.
        if (answer_ == 0) {
            put(reply, 0, 4);
        } else if (answer_ == 1) {
            current_ = id < images_.size() ? int32_t(id) : -1;
            put(reply, chunkLimit_, cw);
            pairs(negotiated_);
        }
        break;
    }
    case 6:
        // Chunks are refused until this flag is set on the selected image.
        if (current_ >= 0) images_[size_t(current_)].started = true;
        result(current_ >= 0 ? 0 : kBadSequence);
        break;
    case 7: {
        const uint32_t index = r.get(cw);
        const uint32_t sum1 = r.get(cw), sum2 = r.get(cw);
        const uint32_t words = r.get(cw);
        // Without a selected image the word size is taken as 1, so that the chunk still has a
        // length and can be removed from the stream.
        const uint32_t wordSize = current_ >= 0 ? images_[size_t(current_)].wordSize : 1;
        const size_t at = r.at;
        r.take(size_t(words) * wordSize);
        if (!r.whole) return false;
        // Flips a bit before the sums are computed, so the chunk fails the comparison below as if
        // damaged on the way. An empty chunk is left out because the byte at this position would
        // not belong to it.
        if (int64_t(index) == damaged_ && words > 0) pending_[at] ^= 0x01;
        const uint8_t* data = pending_.data() + at;
        int32_t status = kBadSequence;
        if (current_ >= 0 && images_[size_t(current_)].started) {
            uint32_t s1 = 0, s2 = 0;
            if (wordSize == 1 || wordSize == 2 || wordSize == 4) {
                // The first sum adds the little-endian words, the second adds each running value
                // of the first, which makes it depend on word order. Words 1, 2, 3 give 6 and 1 +
                // 3 + 6 = 10.
                for (uint32_t i = 0; i < words; ++i) {
                    uint32_t w = 0;
                    for (uint32_t b = 0; b < wordSize; ++b) w |= uint32_t(data[i * wordSize + b]) << (8 * b);
                    s1 += w;
                    s2 += s1;
                }
            }
            // The host's sums arrive in count-width bytes, so ours are cut to the same size: with
            // width 1, a sum of 0x1F4 is compared as 0xF4. Width 4 is handled apart because
            // shifting a 32-bit value by 32 is undefined.
            const uint32_t mask = cw >= 4 ? 0xFFFFFFFFu : (1u << (8 * cw)) - 1;
            // On a mismatch neither the words nor the chunk count of the image change.
            if ((s1 & mask) != sum1 || (s2 & mask) != sum2) {
                ++sumMismatches_;
                status = kSumMismatch;
            } else {
                UnitImage& im = images_[size_t(current_)];
                im.words.insert(im.words.end(), data, data + size_t(words) * wordSize);
                ++im.chunks;
                status = 0;
            }
        }
        result(status);
        // The configured next chunk size follows the status whether the chunk was taken or
        // refused.
        put(reply, next_, vw);
        break;
    }
    case 8:
    case 9:
        // Both commands get the same answer, but 9 also marks the selected image as ended; without
        // a selection it just answers.
        if (code == 9 && current_ >= 0) images_[size_t(current_)].ended = true;
        result();
        break;
    case 10: {
        const uint32_t flag = r.get(vw);
        // A nonzero flag announces one more value, so the command's length is known only after the
        // flag has been read.
        if (flag) r.get(vw);
        if (!r.whole) return false;
        finished_ = true;
        result();
        put(reply, 0, vw);
        break;
    }
    case 11:
        r.get(vw);
        if (!r.whole) return false;
        result();
        break;
    case 12:
        r.get(vw);
        r.get(vw);
        if (!r.whole) return false;
        for (int i = 0; i < 4; ++i) put(reply, 0, cw);
        break;
    // Just the four header bytes are removed. Whatever follows is scanned as new input and skipped
    // up to the next 0xAA.
    default:
        break;   // unknown commands get no answer
    }
    commands_.push_back(code);
    // Comes after the last use of the reader and of pointers into the buffer, which this erase
    // invalidates.
    pending_.erase(pending_.begin(), pending_.begin() + long(r.at));
    out.insert(out.end(), reply.begin(), reply.end());
    return true;
}

UnitImage UpdateService::image(uint32_t index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return index < images_.size() ? images_[index] : UnitImage{};
}

std::vector<uint8_t> UpdateService::commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

uint32_t UpdateService::sumMismatches() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sumMismatches_;
}

bool UpdateService::finished() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
}

// Returns the parser to its state before any negotiation: one-byte values, four-byte counts, no
// selected image. Images, received words, the command log and the finished flag survive, so an
// update can be followed across connections.
void UpdateService::restart() {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.clear();
    const uint8_t first[4] = {0, 1, 4, 1};
    std::memcpy(active_, first, 4);
    current_ = -1;
}

// --- UpdatePort ---------------------------------------------------------------

UpdatePort::UpdatePort(PortModeService& modes, UpdateService& service) : modes_(modes), service_(service) {
    // The sink captures this; the destructor removes it so that no bytes reach a destroyed port.
    modes_.setStreamSink([this](BspPeer& peer, std::vector<uint8_t> bytes) { take(peer, std::move(bytes)); });
}

UpdatePort::~UpdatePort() {
    modes_.setStreamSink(nullptr);
}

void UpdatePort::setHandshakePayload(std::vector<uint8_t> payload) {
    std::lock_guard<std::mutex> lock(mutex_);
    payload_ = std::move(payload);
}

uint32_t UpdatePort::handshakes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handshakes_;
}

uint32_t UpdatePort::badHandshakes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return badHandshakes_;
}

uint64_t UpdatePort::foreignBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return foreignBytes_;
}

// Decides under the lock what the bytes are, then releases it before calling the service and
// writing to the peer. That way neither call runs with this mutex held.
void UpdatePort::take(BspPeer& peer, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> answer;
    std::vector<uint8_t> stream;
    bool restart = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Bytes arriving in any mode but 1 are counted and dropped before the handshake logic sees
        // them.
        if (modes_.mode() != 1) {
            foreignBytes_ += bytes.size();
            return;
        }
        // The peer's count of opens serves as a connection number. When it changes, a
        // half-received handshake is discarded and a new greeting is required.
        const uint32_t connection = peer.stats().opens;
        if (connection != connection_) {
            connection_ = connection;
            greeted_ = false;
            pending_.clear();
            restart = true;
        }
        if (greeted_) {
            stream = std::move(bytes);
        } else {
            pending_.insert(pending_.end(), bytes.begin(), bytes.end());
            if (pending_.size() < kHandshakeSize) {
                // Not whole yet.
            } else {
                const uint8_t* f = pending_.data();
                // Read as two little-endian 32-bit numbers, the handshake must begin with 1 and
                // then 2.
                const bool update = f[0] == 1 && f[1] == 0 && f[2] == 0 && f[3] == 0 && f[4] == 2 && f[5] == 0 &&
                                    f[6] == 0 && f[7] == 0;
                if (update) {
                    greeted_ = true;
                    ++handshakes_;
                    // The answer is the number 1, the payload size and the payload; an empty
                    // payload makes it eight bytes long.
                    answer = {1, 0, 0, 0};
                    put(answer, uint32_t(payload_.size()), 4);
                    answer.insert(answer.end(), payload_.begin(), payload_.end());
                    // Commands may arrive together with the handshake; the bytes behind it are
                    // passed on and not lost.
                    stream.assign(pending_.begin() + kHandshakeSize, pending_.end());
                } else {
                    ++badHandshakes_;
                }
                // Also runs after a bad handshake, dropping everything received so far, so the
                // next attempt starts with an empty buffer.
                pending_.clear();
            }
        }
    }
    // Has to come before the stream is consumed, or leftover bytes and widths of the last
    // connection would be applied to the new one.
    if (restart) {
        service_.restart();
    }
    // The handshake answer goes out ahead of any command reply from the same bytes.
    if (!answer.empty()) {
        peer.write(answer);
    }
    if (!stream.empty()) {
        const std::vector<uint8_t> reply = service_.consume(stream.data(), stream.size());
        if (!reply.empty()) {
            peer.write(reply);
        }
    }
}

}  // namespace simunit
