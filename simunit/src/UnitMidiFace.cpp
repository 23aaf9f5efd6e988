/*
 * Packs MIDI messages into four-byte USB event packets for the host, and unpacks and checks those
 * the host writes. Input goes from sendMessage through sendRaw to the device. Output is fetched by
 * collect, which must be called for anything to be decoded, and decode then adds to the messages
 * and faults under the lock that collect holds. An unfinished System Exclusive message stays in
 * sysex_ between packets and transfers.
 */
#include "simunit/UnitMidiFace.h"

#include <cstdio>

namespace simunit {

using platform::usbsim::Bytes;

namespace {

// MIDI bytes an event packet carries, by its code index number.
// Written apart from the MIDI driver's on purpose: the simulated unit is a second opinion.
int bytesForCin(uint8_t cin) {
    switch (cin) {
    case 0x0:
    case 0x1:
        return -1;  // reserved
    case 0x5:
    case 0xF:
        return 1;
    case 0x2:
    case 0x6:
    case 0xC:
    case 0xD:
        return 2;
    default:
        return 3;
    }
}

// The code index number the unit gives a short message it sends.
uint8_t cinOf(uint8_t status, size_t length) {
    // Channel messages use the upper half of the status: 0x90 gives 0x9.
    if (status >= 0x80 && status < 0xF0) {
        return static_cast<uint8_t>(status >> 4);
    }
    if (status == 0xF1 || status == 0xF3) {
        return 0x2;
    }
    if (status == 0xF2) {
        return 0x3;
    }
    return length == 1 ? 0x5 : 0xF;
}

std::string hex(const uint8_t* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X", p[0], p[1], p[2], p[3]);
    return text;
}

}  // namespace

UnitMidiFace::UnitMidiFace(UnitUsbFace& face) : face_(face) {}

int UnitMidiFace::sendRaw(const Bytes& transfer) {
    return face_.device()->feedIn(UnitUsbFace::kMidiIn, transfer);
}

// Returns 0, or the first nonzero result from the device, after which the remaining packets are
// not sent. An empty message sends nothing.
int UnitMidiFace::sendMessage(const std::vector<uint8_t>& message, uint8_t cable) {
    if (message.empty()) {
        return 0;
    }
    // The cable number fills the upper half of the first byte: cable 2 with code 0x9 gives 0x29.
    const uint8_t c = static_cast<uint8_t>(cable << 4);
    Bytes packets;
    if (message[0] == 0xF0) {
        for (size_t at = 0; at < message.size();) {
            const size_t left = message.size() - at;
            const size_t take = left > 3 ? 3 : left;
            const bool last = left <= 3;
            // Code 0x4 means more follows; the last piece is 0x7, 0x6 or 0x5 for three, two or one
            // bytes. F0 01 02 03 F7 on cable 0 becomes 04 F0 01 02 and 06 03 F7 00.
            const uint8_t cin = !last ? 0x4 : take == 3 ? 0x7 : take == 2 ? 0x6 : 0x5;
            packets.push_back(static_cast<uint8_t>(c | cin));
            for (size_t i = 0; i < 3; ++i) {
                packets.push_back(i < take ? message[at + i] : 0);
            }
            at += take;
        }
    } else {
        // Expects one short message: bytes after the third are not sent.
        packets.push_back(static_cast<uint8_t>(c | cinOf(message[0], message.size())));
        for (size_t i = 0; i < 3; ++i) {
            packets.push_back(i < message.size() ? message[i] : 0);
        }
    }
    // Rounded down to a multiple of four so that no event packet is split between transfers; 512
    // bytes hold 128 of them.
    const size_t max = face_.bulkPacketSize() / 4 * 4;
    for (size_t at = 0; at < packets.size(); at += max) {
        const size_t n = packets.size() - at < max ? packets.size() - at : max;
        const int r = sendRaw(Bytes(packets.begin() + static_cast<long>(at), packets.begin() + static_cast<long>(at + n)));
        if (r != 0) {
            return r;
        }
    }
    return 0;
}

void UnitMidiFace::collect() {
    while (auto transfer = face_.device()->takeOut(UnitUsbFace::kMidiOut)) {
        std::lock_guard<std::mutex> hold(mutex_);
        writes_.push_back(*transfer);
        decode(*transfer);
    }
}

void UnitMidiFace::decode(const Bytes& transfer) {
    // The fault is noted, but whole packets in the transfer are still decoded.
    if (transfer.empty() || transfer.size() % 4 != 0) {
        faults_.push_back("transfer of " + std::to_string(transfer.size()) + " bytes");
    }
    for (size_t at = 0; at + 4 <= transfer.size(); at += 4) {
        const uint8_t* p = transfer.data() + at;
        const uint8_t cin = p[0] & 0x0F;
        const int n = bytesForCin(cin);
        if (n < 0) {
            faults_.push_back("reserved code index: " + hex(p));
            continue;
        }
        // Reported once per packet, which is then decoded as usual.
        for (int i = n; i < 3; ++i) {
            if (p[1 + i] != 0) {
                faults_.push_back("unused byte not 0: " + hex(p));
                break;
            }
        }
        // Code 0x5 is shared by one-byte system messages and the end of System Exclusive. It
        // counts as the latter if the byte is F7, or if it is a data byte while a message is open.
        const bool sysexPiece = cin == 0x4 || cin == 0x6 || cin == 0x7 || (cin == 0x5 && p[1] == 0xF7) ||
                                (cin == 0x5 && !sysex_.empty() && p[1] < 0x80);
        if (sysexPiece) {
            if (sysex_.empty() && p[1] != 0xF0) {
                faults_.push_back("System Exclusive piece without a start: " + hex(p));
                continue;
            }
            for (int i = 0; i < n; ++i) {
                // Skips the check for the opening F0 alone. Wrong bytes are reported but kept, so
                // the message shows what arrived.
                if (i > 0 || !sysex_.empty()) {
                    if (p[1 + i] == 0xF0 || (p[1 + i] >= 0x80 && p[1 + i] != 0xF7)) {
                        faults_.push_back("status inside System Exclusive: " + hex(p));
                    }
                }
                sysex_.push_back(p[1 + i]);
            }
            // Every piece code except 0x4 closes the message, which is stored even when its F7 is
            // absent.
            if (cin != 0x4) {
                if (sysex_.back() != 0xF7) {
                    faults_.push_back("System Exclusive end without 0xF7: " + hex(p));
                }
                messages_.push_back(sysex_);
                sysex_.clear();
            }
            continue;
        }
        if (p[1] < 0x80) {
            faults_.push_back("message without a status byte: " + hex(p));
            continue;
        }
        // A status of 0x90 under code 0x8 is reported, yet the message is kept with the length its
        // code gives.
        if (cin >= 0x8 && cin <= 0xE && (p[1] >> 4) != cin) {
            faults_.push_back("code index does not match the status: " + hex(p));
        }
        messages_.emplace_back(p + 1, p + 1 + n);
    }
}

std::vector<Bytes> UnitMidiFace::writes() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return writes_;
}

std::vector<std::vector<uint8_t>> UnitMidiFace::messages() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return messages_;
}

std::vector<std::string> UnitMidiFace::faults() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return faults_;
}

void UnitMidiFace::clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    writes_.clear();
    messages_.clear();
    faults_.clear();
    // Dropped too, or the start of an old message would join the next one.
    sysex_.clear();
}

}  // namespace simunit
