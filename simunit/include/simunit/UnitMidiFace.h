#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "simunit/UnitUsbFace.h"

// The unit's MIDI face on the USB-MIDI bulk pair of its MIDI streaming
// interface (USB MIDI 1.0 event packets). What the host writes is checked
// packet by packet and decoded into the MIDI messages the unit would play;
// what a test scripts goes to the host, as raw transfers or as messages the
// unit packs itself.
namespace simunit {

class UnitMidiFace {
public:
    explicit UnitMidiFace(UnitUsbFace& face);
    UnitMidiFace(const UnitMidiFace&) = delete;
    UnitMidiFace& operator=(const UnitMidiFace&) = delete;

    // One IN transfer of raw bytes, as scripted (0 when queued).
    int sendRaw(const platform::usbsim::Bytes& transfer);
    // One MIDI message packed into event packets on a cable, in transfers
    // no longer than the endpoint's maximum packet size.
    int sendMessage(const std::vector<uint8_t>& message, uint8_t cable = 0);

    // Takes every OUT transfer the host wrote so far and decodes it.
    void collect();
    // The raw OUT transfers, in order.
    std::vector<platform::usbsim::Bytes> writes() const;
    // Complete messages decoded from them (System Exclusive reassembled).
    std::vector<std::vector<uint8_t>> messages() const;
    // Each malformed packet or transfer, described.
    std::vector<std::string> faults() const;
    void clear();

private:
    void decode(const platform::usbsim::Bytes& transfer);

    UnitUsbFace& face_;
    mutable std::mutex mutex_;
    std::vector<platform::usbsim::Bytes> writes_;
    std::vector<std::vector<uint8_t>> messages_;
    std::vector<std::string> faults_;
    std::vector<uint8_t> sysex_;  // the System Exclusive message being received
};

}  // namespace simunit
