/*
 * Builds property requests as raw bytes and sends them through the KS host. Every call passes
 * through KsClient::property, while request() lays out the common header that the node and
 * intersection requests extend. A get request can be reused for a set, since set32 rewrites its
 * flags. The client only refers to the host and device, so both must outlive its calls, and the
 * device must be filled in before the first one.
 */
#pragma once

// The system's audio stack as the tests play it: property requests on the
// AVStream driver's filters and pins through the KS host.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/ks/KsHost.h"

namespace avstream_test {

using namespace platform::ks;

// Limits are inclusive: equal minimum and maximum, as in audioRange(2, 16, 16, 44100, 44100), pin
// down a single rate and sample size.
inline KSDATARANGE_AUDIO audioRange(ULONG channels, ULONG minBits, ULONG maxBits, ULONG minRate, ULONG maxRate,
                                    const GUID& specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) {
    KSDATARANGE_AUDIO r{};
    // The full size tells a reader that the audio fields follow the base range.
    r.DataRange.FormatSize = sizeof r;
    r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    r.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    r.DataRange.Specifier = specifier;
    r.MaximumChannels = channels;
    r.MinimumBitsPerSample = minBits;
    r.MaximumBitsPerSample = maxBits;
    r.MinimumSampleFrequency = minRate;
    r.MaximumSampleFrequency = maxRate;
    return r;
}

struct KsClient {
    KsHost& host;
    PKSDEVICE device;

    // information is the byte count the host reports. data keeps the size the caller asked for, so
    // it can be longer than the valid part.
    struct Answer {
        NTSTATUS status;
        ULONG_PTR information;
        std::vector<uint8_t> data;
    };

    // data is both input and output: a set reads it and a get fills it. It is taken by value, so
    // the caller's vector stays unchanged and the result comes back in the Answer.
    Answer property(PFILE_OBJECT file, const std::vector<uint8_t>& request, std::vector<uint8_t> data) {
        ULONG_PTR info = 0;
        const NTSTATUS s = host.property(device, file, request.data(), static_cast<ULONG>(request.size()),
                                         data.empty() ? nullptr : data.data(), static_cast<ULONG>(data.size()), &info);
        return {s, info, data};
    }

    static std::vector<uint8_t> request(const GUID& set, ULONG id, ULONG flags, std::vector<uint32_t> words = {}) {
        // A 24-byte KSPROPERTY and four bytes per extra word; a node request with four words takes
        // 40 bytes.
        std::vector<uint8_t> r(sizeof(KSPROPERTY) + 4 * words.size());
        KSPROPERTY p{set, id, flags};
        memcpy(r.data(), &p, sizeof p);
        if (!words.empty()) {
            memcpy(r.data() + sizeof p, words.data(), 4 * words.size());
        }
        return r;
    }
    // A channel property of a node: node id, reserved, channel, reserved.
    static std::vector<uint8_t> nodeRequest(ULONG id, ULONG flags, ULONG node, int32_t channel) {
        // The topology flag says that a node id follows the property header. The cast keeps the
        // channel's bits, so -1 travels as 0xFFFFFFFF.
        return request(KSPROPSETID_Audio, id, flags | KSPROPERTY_TYPE_TOPOLOGY,
                       {node, 0, static_cast<uint32_t>(channel), 0});
    }

    // The format the pin offers for the caller's range (empty on failure).
    std::vector<uint8_t> intersect(PFILE_OBJECT filter, ULONG pinId, const KSDATARANGE_AUDIO& range,
                                   ULONG bufferSize = 112, NTSTATUS* status = nullptr) {
        // After the header come the pin id and a reserved word, then a KSMULTIPLE_ITEM. Its size
        // counts its own header as well as the range, and its count of 1 matches the single range
        // appended below.
        std::vector<uint8_t> r = request(KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET,
                                         {pinId, 0, static_cast<uint32_t>(sizeof(KSMULTIPLE_ITEM) + sizeof range), 1});
        const size_t at = r.size();
        r.resize(at + sizeof range);
        memcpy(r.data() + at, &range, sizeof range);
        // The default of 112 bytes leaves room for the 104-byte format; a test can pass less to
        // see how a short buffer is answered.
        Answer a = property(filter, r, std::vector<uint8_t>(bufferSize));
        if (status) {
            *status = a.status;
        }
        if (a.status != STATUS_SUCCESS) {
            return {};
        }
        // Cuts the buffer to the bytes the driver reported, so the vector's size is the format's
        // size.
        a.data.resize(a.information);
        return a.data;
    }

    Answer get32(PFILE_OBJECT file, const std::vector<uint8_t>& req) { return property(file, req, std::vector<uint8_t>(4)); }
    NTSTATUS set32(PFILE_OBJECT file, std::vector<uint8_t> req, int32_t value) {
        KSPROPERTY p;
        memcpy(&p, req.data(), sizeof p);
        // Keeps only the topology flag and replaces the get with a set. req is a copy, so the
        // caller can go on using its own request for reads.
        p.Flags = (p.Flags & KSPROPERTY_TYPE_TOPOLOGY) | KSPROPERTY_TYPE_SET;
        memcpy(req.data(), &p, sizeof p);
        std::vector<uint8_t> data(4);
        memcpy(data.data(), &value, 4);
        return property(file, req, data).status;
    }
};

inline int32_t asInt(const std::vector<uint8_t>& data, size_t at = 0) {
    int32_t v = 0;
    // Data too short gives 0 instead of a read past the end, so check the status before trusting a
    // zero.
    if (data.size() >= at + 4) memcpy(&v, data.data() + at, 4);
    return v;
}

}  // namespace avstream_test
