/*
 * Lists the devices the vuvizuvivi library reports and exchanges small fixed-layout messages with
 * each of them over its own pipe. MavlinDeviceBag initialises the library and keeps the
 * descriptors that match the applet's product id; its destructor cleans up and unloads, so devices
 * built from it must be destroyed first. The getters and setters of MavlinDevice go through send,
 * which builds the message, calls the library and can check the header that comes back.
 */
#include "controlpanel/MavlinDevice.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "asio/AsioConfig.h"
#include "driverprotocol/Protocol.h"

namespace controlpanel {

namespace vz = vuvizuvivi;
using Field = std::pair<uint32_t, uint32_t>;

MavlinDeviceBag::MavlinDeviceBag() {
    if (vz::loadVuvizuvivi(library_) != vz::kVzOk) {
        status_ = kLibraryMissing;
        return;
    }
    enumerate();
}

// Takes a function table that is already filled in. The destructor still unloads it if its module
// is set.
MavlinDeviceBag::MavlinDeviceBag(const vz::VuvizuviviLibrary& library) : library_(library) { enumerate(); }

MavlinDeviceBag::~MavlinDeviceBag() {
    // Cleanup is paired with a successful init only, and comes before the unload because the
    // function lives in the module being unloaded.
    if (initialised_ && library_.cleanup) library_.cleanup();
    if (library_.module) vz::unloadVuvizuvivi(library_);
}

const vz::VuvizuviviDeviceDescriptor* MavlinDeviceBag::record(size_t index) const {
    return index < records_.size() ? &records_[index] : nullptr;
}

void MavlinDeviceBag::enumerate() {
    const vz::VuvizuviviLibrary& l = library_;
    if (!l.init || !l.getVersion || !l.getDescriptorCount || !l.getDescriptors) {
        status_ = kLibraryMissing;
        return;
    }
    int32_t s = l.init();
    if (s < 0) {
        status_ = s;
        return;
    }
    initialised_ = true;
    if ((s = l.getVersion(&version_)) < 0) {
        status_ = s;
        return;
    }
    int32_t count = 0, recordSize = 0;
    if ((s = l.getDescriptorCount(&count, &recordSize)) < 0) {
        status_ = s;
        return;
    }
    // The records are read as the descriptor this build knows; a library
    // reporting another size or an absurd count gets no room to overrun.
    if (count <= 0 || recordSize != static_cast<int32_t>(sizeof(vz::VuvizuviviDeviceDescriptor)) || count > 4096)
        return;
    std::vector<vz::VuvizuviviDeviceDescriptor> scratch(static_cast<size_t>(count));
    if ((s = l.getDescriptors(scratch.data(), static_cast<uint32_t>(scratch.size() * sizeof(scratch[0])))) < 0) {
        status_ = s;
        return;
    }
    // The filter narrows as it goes: once a record with a non-zero product group is accepted,
    // later records are matched against that record's id instead of the applet's. The order of the
    // records therefore affects which ones are kept.
    uint32_t appletId = kAppletProductId;
    for (const auto& record : scratch) {
        if (!asio::productMatches(appletId, record.productId)) continue;
        records_.push_back(record);
        if (asio::productGroupOf(record.productId) != 0) appletId = record.productId;
    }
}

MavlinDevice::MavlinDevice(const vz::VuvizuviviLibrary& library, const vz::VuvizuviviDeviceDescriptor& record)
    : library_(library), record_(record), numberText_(std::to_string(static_cast<int32_t>(record.deviceNumber))) {
    // A failed open is not reported here. The device stays usable as a list entry, and its later
    // messages return kNoPipe.
    if (!library_.openPipe || library_.openPipe(record_.deviceNumber, &pipe_) < 0) pipe_ = nullptr;
}

MavlinDevice::~MavlinDevice() {
    if (pipe_ && library_.closePipe) library_.closePipe(pipe_);
}

// strnlen bounds the read, since a name filling the whole field has no terminator.
std::string MavlinDevice::name() const { return std::string(record_.name, strnlen(record_.name, sizeof(record_.name))); }

// size is the message length in bytes and each field is a byte offset with its value. A checkSize
// of 0 skips the header check. A reply buffer must hold 24 bytes even for a shorter message,
// because that many are cleared.
int32_t MavlinDevice::send(uint32_t id, uint32_t size, std::span<const Field> fields, uint32_t checkSize,
                           uint8_t* reply) {
    if (!pipe_) return kNoPipe;
    if (!library_.message) return kMessageFailed;
    // One buffer carries the request and its reply: a message the driver
    // answers with no reply leaves the request's header in place, which the
    // check below then accepts.
    uint8_t scratch[24] = {};
    uint8_t* out = reply ? reply : scratch;
    std::memset(out, 0, sizeof scratch);
    vz::writeU32(out, size);
    vz::writeU32(out + 4, id);
    for (const auto& [offset, value] : fields) vz::writeU32(out + offset, value);
    uint32_t got = 0;
    const int32_t status = library_.message(pipe_, out, out, size, &got);
    if (status < 0) return kMessageFailed;
    if (checkSize && (vz::readU32(out) != checkSize || vz::readU32(out + 4) != id))
        return kMessageFailed;
    return status;
}

// Two separate requests: if the first fails, bitDepth is left untouched and the second is still
// sent. The returned status is that of the buffer request.
int32_t MavlinDevice::getAsioSettings(uint32_t* bitDepth, uint32_t* bufferSize) {
    uint8_t reply[24] = {};
    if (send(vz::IM_ASIO_GET_FORMAT, 20, {}, 20, reply) >= 0 && bitDepth) *bitDepth = vz::readU32(reply + 12);
    const int32_t s = send(vz::IM_ASIO_GET_BUFFER_BOUNDS, 24, {}, 24, reply);
    if (s >= 0 && bufferSize) *bufferSize = vz::readU32(reply + 20);
    return s;
}

int32_t MavlinDevice::setAsioSettings(uint32_t bitDepth, uint32_t bufferSize) {
    // With a bit depth of 24 the message holds 20 at byte 0, the id at byte 4, 24 at byte 12 and 0
    // at byte 16; bytes 8 to 11 stay zero from the clearing in send.
    const Field format[] = {{12, bitDepth}, {16, 0}};
    send(vz::IM_ASIO_SET_FORMAT, 20, format, 0, nullptr);
    const Field frames[] = {{20, bufferSize}};
    return send(vz::IM_ASIO_SET_PREFERRED_BUFFER_SIZE, 24, frames, 24, nullptr);
}

int32_t MavlinDevice::getPacketsPerQuantum(uint32_t* value) {
    uint8_t reply[24] = {};
    const int32_t s = send(vz::IM_AUDIO_GET_PPQ, 16, {}, 16, reply);
    if (s >= 0 && value) *value = vz::readU32(reply + 12);
    return s;
}

int32_t MavlinDevice::setPacketsPerQuantum(uint32_t value) {
    const Field f[] = {{12, value}};
    return send(vz::IM_AUDIO_SET_PPQ, 16, f, 0, nullptr);
}

namespace {
// Shared by both format getters, whose replies carry the depth at byte 12 and the rate at byte 16.
// On failure the caller's format is left as it was.
int32_t readFormat(int32_t status, const uint8_t* reply, ControlPanelFormat* format) {
    if (status >= 0 && format) {
        format->sampleRate = static_cast<float>(vz::readU32(reply + 16));
        format->bitDepth = vz::readU32(reply + 12);
    }
    return status;
}
}  // namespace

int32_t MavlinDevice::getDefaultFormat(ControlPanelFormat* format) {
    uint8_t reply[24] = {};
    // The send argument is evaluated before the body of readFormat runs, so reply is filled by the
    // time it is read.
    return readFormat(send(vz::IM_AUDIO_GET_DEFAULT_FORMAT, 20, {}, 20, reply), reply, format);
}

int32_t MavlinDevice::setDefaultFormat(const ControlPanelFormat& format) {
    // A rate outside 32 bits (or not a number) is sent as 0 rather than cast undefined.
    const float r = format.sampleRate;
    // The limit is 2^32 because a float cannot hold 4294967295 exactly. Fractions are cut off, so
    // 44100.7 is sent as 44100.
    const uint32_t rate = (r >= 0 && r < 4294967296.0f) ? static_cast<uint32_t>(r) : 0;
    const Field f[] = {{12, format.bitDepth}, {16, rate}};
    return send(vz::IM_AUDIO_SET_DEFAULT_FORMAT, 20, f, 20, nullptr);
}

int32_t MavlinDevice::getFormat(ControlPanelFormat* format) {
    uint8_t reply[24] = {};
    return readFormat(send(vz::IM_AUDIO_GET_FORMAT, 20, {}, 20, reply), reply, format);
}

}  // namespace controlpanel
