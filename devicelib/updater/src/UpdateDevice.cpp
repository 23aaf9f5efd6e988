/*
 * Speaks the update protocol over a BspConnection: each command is one request and, when the
 * caller passes somewhere to put it, one reply. Exchange gathers the request, sends it and decodes
 * the reply, remembering the first failure. Field widths come from widths_, which query replaces
 * with what the device reports, so query belongs before the commands that use them. Negotiated
 * image values stay in properties_ until the next beginUpdate. Return values tell how the exchange
 * went; the device's own verdict arrives separately through deviceResult.
 */
#include "devicelib/updater/UpdateDevice.h"

#include <algorithm>

namespace JxUUE {

using devicelib::bsp::BspConnection;

// One command: the request is gathered and written at once, then the reply
// read field by field. The first failure sticks and turns every later step
// into a no-op.
class UpdateDevice::Exchange {
public:
    // Each request starts with 0xAA, two zero bytes and the command code. The widths are kept by
    // reference, so they must outlive the exchange.
    Exchange(BspConnection* c, const QueryRecord& w, uint8_t code) : c_(c), w_(w) {
        out_ = {0xAA, 0, 0, code};
    }

    void value(uint32_t v) { put(v, w_.valueWidth); }
    void count(uint32_t v) { put(v, w_.countWidth); }
    void put(uint32_t v, uint32_t width) {
        // Low byte first: 0x1234 with width 2 goes out as 34 12, with width 1 as 34 alone. Widths
        // above 4 add zero bytes.
        for (uint32_t i = 0; i < width; ++i) out_.push_back(i < 4 ? uint8_t(v >> (8 * i)) : 0);
    }
    void raw(const uint8_t* p, size_t n) { out_.insert(out_.end(), p, p + n); }
    void pairTable(const PairTable& t) {
        const uint32_t n = uint32_t(std::min<size_t>(t.size(), kTableEntryLimit));
        count(n);
        uint32_t i = 0;
        for (auto it = t.begin(); i < n; ++it, ++i) {
            value(it->first);
            value(it->second.first);
            count(it->second.second);
        }
    }

    // Sends what was gathered; flushes unless told not to.
    bool send(bool flushNow = true) {
        const auto* p = out_.data();
        int32_t left = int32_t(out_.size());
        while (ok_ && left > 0) {
            // A write may take only part of the buffer, so the loop advances by what was accepted.
            // 0 counts as failure, as the loop could otherwise spin forever.
            const int32_t n = c_->ops->write(c_, p, left);
            if (n <= 0) ok_ = false;
            else p += n, left -= n;
        }
        if (ok_ && flushNow && c_->ops->flush(c_, false) < 0) ok_ = false;
        return ok_;
    }

    // Reads a little-endian field of at most 8 bytes, the size of the buffer, and keeps its low 4.
    // The value means nothing until result() has been checked.
    uint32_t get(uint32_t width) {
        uint8_t bytes[8] = {};
        read(bytes, width);
        uint32_t v = 0;
        for (uint32_t i = 0; i < std::min(width, 4u); ++i) v |= uint32_t(bytes[i]) << (8 * i);
        return v;
    }
    uint32_t getValue() { return get(w_.valueWidth); }
    uint32_t getCount() { return get(w_.countWidth); }
    int32_t getResult() { return int32_t(get(4)); }
    void read(uint8_t* p, uint32_t n) {
        while (ok_ && n > 0) {
            const int32_t got = c_->ops->read(c_, p, int32_t(n));
            if (got <= 0) ok_ = false;
            else p += got, n -= uint32_t(got);
        }
    }
    void getPairTable(PairTable& t) {
        t.clear();
        const uint32_t n = std::min(getCount(), kTableEntryLimit);
        for (uint32_t i = 0; i < n && ok_; ++i) {
            const uint32_t key = getValue();
            const uint32_t first = getValue();
            const uint32_t second = getCount();
            // An entry cut off midway is not stored; a repeated key keeps the last pair.
            if (ok_) t[key] = {first, second};
        }
    }

    uint32_t result() const { return ok_ ? kResultDone : kResultExchangeFailed; }

private:
    BspConnection* c_;
    const QueryRecord& w_;
    std::vector<uint8_t> out_;
    bool ok_ = true;
};

namespace {
bool usable(BspConnection* c) { return c && c->ops; }
}  // namespace

uint32_t UpdateDevice::query(QueryRecord* record) {
    if (!usable(connection_)) return kResultNoConnection;
    Exchange x(connection_, widths_, 1);
    if (!x.send() || !record) return x.result();
    QueryRecord r;
    r.version = x.get(1);
    r.widthA = x.get(1);
    r.countWidth = x.get(1);
    r.valueWidth = x.get(1);
    if (x.result()) return x.result();
    *record = r;
    auto inRange = [](uint32_t w) { return w >= 1 && w <= 4; };
    // The caller sees the reported widths even when they are refused, but widths_ keeps its
    // earlier values. A width of 0 would send no bytes for a field, and values here have 32 bits
    // at most.
    if (!inRange(r.widthA) || !inRange(r.countWidth) || !inRange(r.valueWidth)) return kResultQueryOutOfRange;
    widths_ = r;
    return kResultDone;
}

uint32_t UpdateDevice::simpleCommand(uint8_t code, int32_t* deviceResult) {
    if (!usable(connection_)) return kResultNoConnection;
    Exchange x(connection_, widths_, code);
    if (!x.send() || !deviceResult) return x.result();
    // Read into a local first, so *deviceResult is untouched when the reply fails.
    const int32_t r = x.getResult();
    if (x.result()) return x.result();
    *deviceResult = r;
    return kResultDone;
}

uint32_t UpdateDevice::beginUpdate(int32_t* deviceResult) {
    if (!usable(connection_)) return kResultNoConnection;
    // Values negotiated in an earlier session must not carry over into this one.
    properties_.clear();
    return simpleCommand(2, deviceResult);
}

uint32_t UpdateDevice::getDeviceInfo(DeviceInfo* info) {
    if (!usable(connection_)) return kResultNoConnection;
    Exchange x(connection_, widths_, 3);
    if (!x.send() || !info) return x.result();
    // Filled in place, so after a failure info may hold part of the reply.
    info->imageCount = x.getValue();
    info->bytes.clear();
    const uint32_t n = std::min(x.getCount(), kTableEntryLimit);
    for (uint32_t i = 0; i < n && !x.result(); ++i) {
        const uint32_t key = x.getValue();
        const uint32_t byte = x.getValue();
        if (!x.result()) info->bytes[key] = byte;
    }
    x.getPairTable(info->pairs);
    return x.result();
}

uint32_t UpdateDevice::getImageInfo(uint32_t index, DeviceImageRecord* record) {
    if (!usable(connection_)) return kResultNoConnection;
    Exchange x(connection_, widths_, 4);
    x.value(index);
    if (!x.send() || !record) return x.result();
    record->state = x.getValue();
    // The version takes 4 bytes whatever widths the device reported.
    record->version = x.get(4);
    record->type = x.getValue();
    record->wordSize = x.getValue();
    record->flagA = uint8_t(x.getValue());
    record->flagB = uint8_t(x.getValue());
    x.getPairTable(record->properties);
    return x.result();
}

uint32_t UpdateDevice::negotiateImage(const ImageRequest& request, NegotiationAnswer* answer) {
    if (!usable(connection_)) return kResultNoConnection;
    Exchange x(connection_, widths_, 5);
    x.value(request.imageId);
    for (uint32_t v : {request.flags, request.wordCount, request.attribute1, request.attribute2}) x.count(v);
    // Clipped before it is announced, so the count and the raw bytes agree.
    const uint32_t blob = uint32_t(std::min<size_t>(request.blob.size(), kTableEntryLimit));
    x.count(blob);
    x.raw(request.blob.data(), blob);
    x.pairTable(request.properties);
    if (!x.send() || !answer) return x.result();
    answer->code = x.getValue();
    if (x.result()) return x.result();
    if (answer->code == 0) {
        uint8_t ignored[4];
        // A refusal carries 4 more bytes, which are read off so they are not taken for the start
        // of the next reply.
        x.read(ignored, 4);
        return x.result() ? x.result() : kResultDeclined;
    }
    if (answer->code != 1) return kResultFailure;
    answer->chunkLimit = x.getCount();
    x.getPairTable(answer->properties);
    if (x.result()) return x.result();
    // Maps answer properties to keys in properties_, taking an entry only when its first number is
    // 1: property 2 with {1, 500} sets properties_[7] to 500. A missing one leaves any earlier
    // entry in place.
    const std::pair<uint32_t, uint32_t> keys[] = {{1, 6}, {2, 7}, {3, 9}};
    for (auto [property, key] : keys) {
        auto it = answer->properties.find(property);
        if (it != answer->properties.end() && it->second.first == 1) properties_[key] = it->second.second;
    }
    return kResultDone;
}

uint32_t UpdateDevice::startImage(int32_t* deviceResult) { return simpleCommand(6, deviceResult); }

uint32_t UpdateDevice::sendChunk(const UpdateChunk& chunk, int32_t* deviceResult, uint32_t* nextChunkWords) {
    if (!usable(connection_)) return kResultNoConnection;
    Exchange x(connection_, widths_, 7);
    x.count(chunk.index);
    x.count(chunk.sum1);
    x.count(chunk.sum2);
    // The clipped count also sizes the raw data: 512 words of 2 bytes, if within the limit, add
    // 1024 bytes. The sums go out as passed in.
    const uint32_t words = std::min(chunk.wordCount, kTableEntryLimit);
    x.count(words);
    if (chunk.words) x.raw(chunk.words, size_t(words) * chunk.wordSize);
    if (!x.send() || !deviceResult) return x.result();
    const int32_t r = x.getResult();
    if (x.result()) return x.result();
    *deviceResult = r;
    if (!nextChunkWords) return kResultDone;
    // *deviceResult is already set here, so it can hold the device's answer even if this read
    // fails.
    const uint32_t next = x.getValue();
    if (x.result()) return x.result();
    *nextChunkWords = next;
    return kResultDone;
}

uint32_t UpdateDevice::command8(int32_t* deviceResult) { return simpleCommand(8, deviceResult); }
uint32_t UpdateDevice::endImage(int32_t* deviceResult) { return simpleCommand(9, deviceResult); }

uint32_t UpdateDevice::finishSession(uint8_t flag, uint32_t value, int32_t* deviceResult, FinishReply* reply) {
    if (!usable(connection_)) return kResultNoConnection;
    Exchange x(connection_, widths_, 10);
    x.value(flag);
    // value goes out only with a nonzero flag, and the reply below follows the same rule, so
    // either side can tell from the flag whether a number follows.
    if (flag) x.value(value);
    if (!x.send() || !deviceResult) return x.result();
    const int32_t r = x.getResult();
    if (x.result()) return x.result();
    *deviceResult = r;
    if (!reply) return kResultDone;
    FinishReply got;
    got.flag = uint8_t(x.getValue());
    if (got.flag) got.value = x.getValue();
    if (x.result()) return x.result();
    *reply = got;
    return kResultDone;
}

uint32_t UpdateDevice::command11(uint32_t value, int32_t* deviceResult) {
    if (!usable(connection_)) return kResultNoConnection;
    Exchange x(connection_, widths_, 11);
    x.value(value);
    if (!x.send() || !deviceResult) return x.result();
    const int32_t r = x.getResult();
    if (x.result()) return x.result();
    *deviceResult = r;
    return kResultDone;
}

uint32_t UpdateDevice::command12(uint32_t value1, uint32_t value2, Command12Record* record) {
    if (!usable(connection_)) return kResultNoConnection;
    Exchange x(connection_, widths_, 12);
    x.value(value1);
    x.value(value2);
    // Sent without the explicit flush the other commands ask for. The reply consists of
    // count-width fields, with no device result in front.
    if (!x.send(false) || !record) return x.result();
    Command12Record r;
    for (auto& v : r.values) v = x.getCount();
    if (x.result()) return x.result();
    *record = r;
    return kResultDone;
}

}  // namespace JxUUE
