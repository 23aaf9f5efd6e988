/*
 * Writes impulse responses to the simulated unit, reads them back, and checks the slot table and
 * notifications around them. Two builders produce the layouts the service takes: a device record
 * with a 40-byte header, and a JxIR record with a 64-byte header, which is also what a read
 * returns. A read asks for the description (operation 12) and then for the samples (operation 11),
 * so a bad description ends it early. Names and uuids come from a cached slot table that a write
 * or a clear makes stale, and the next look-up fetches it again with operation 13.
 */
#include "LibrarianRig.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Copies the floats' bytes as they lie in memory, 4 per sample, so later comparisons are bit for
// bit and need no tolerance.
std::vector<uint8_t> floats(const std::vector<float>& v) {
    std::vector<uint8_t> out(v.size() * 4);
    std::memcpy(out.data(), v.data(), out.size());
    return out;
}

// A test signal: a decaying alternation, distinct per channel.
std::vector<float> signal(uint32_t channels, uint32_t frames) {
    std::vector<float> s(size_t(channels) * frames);
    // Gives 1.0, about -0.9986, about 0.9971 and so on. The magnitude keeps falling, so a dropped
    // or swapped sample changes the bytes.
    for (size_t i = 0; i < s.size(); ++i) s[i] = float((i % 2 ? -1.0 : 1.0) * std::exp(-double(i) / 700.0));
    return s;
}

// name[32], frames, channels, samples.
std::vector<uint8_t> deviceRecord(const char* name, uint32_t frames, uint32_t channels, const std::vector<float>& s) {
    // 32 bytes of name plus two 4-byte words. The vector starts zeroed and at most 31 characters
    // are copied, so the name keeps its closing NUL.
    std::vector<uint8_t> r(40);
    std::strncpy(reinterpret_cast<char*>(r.data()), name, 31);
    std::memcpy(r.data() + 32, &frames, 4);
    std::memcpy(r.data() + 36, &channels, 4);
    const auto b = floats(s);
    // The sample bytes follow s and not the header's frames and channels, which lets a test build
    // a record that promises more than it holds.
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

// Header offsets: tag 0, version 4, total size 8, name 12, frames 56, channels 60, samples from
// 64. The total counts the header too: 2 channels of 2048 frames give 64 + 16384 = 16448. Bytes
// not written here stay zero.
std::vector<uint8_t> jxirRecord(const char* name, uint32_t frames, uint32_t channels, const std::vector<float>& s) {
    std::vector<uint8_t> r(64);
    std::memcpy(r.data(), "JxIR", 4);
    const uint32_t version = 1, total = uint32_t(64 + s.size() * 4);
    std::memcpy(r.data() + 4, &version, 4);
    std::memcpy(r.data() + 8, &total, 4);
    std::strncpy(reinterpret_cast<char*>(r.data() + 12), name, 31);
    std::memcpy(r.data() + 56, &frames, 4);
    std::memcpy(r.data() + 60, &channels, 4);
    const auto b = floats(s);
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

// Copies the bytes because p need not be aligned for a uint32_t.
uint32_t word(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

// The checksum adds up the samples' bit patterns as 32-bit words and lets the sum wrap. 512 times
// 0x3F800000 is a multiple of 2^32, hence 0. In the second case 0x3F800000 + 0xBF800000 +
// 0x3F000000 is 0x13E000000, which wraps to 0x3E000000; the zero samples add nothing.
TEST(LibrarianImpulseResponses, ChecksumExamples) {
    const std::vector<uint8_t> ones = floats(std::vector<float>(512, 1.0f));
    EXPECT_EQ(0u, KasmoLibrarianService::irSampleChecksum(ones.data(), 512));
    std::vector<float> v(512, 0.0f);
    v[0] = 1.0f;
    v[1] = -1.0f;
    v[2] = 0.5f;
    EXPECT_EQ(0x3E000000u, KasmoLibrarianService::irSampleChecksum(floats(v).data(), 512));
}

// Mono and stereo go whole and come back equal; the unit checks the sum
// over every word it receives.
TEST(LibrarianImpulseResponses, WriteThenReadGivesEqualSamples) {
    for (uint32_t channels : {1u, 2u}) {
        LibrarianRig rig;
        const auto samples = signal(channels, 2048);
        const auto record = deviceRecord("Hall", 2048, channels, samples);
        ASSERT_EQ(0, rig.service.writeImpulseResponse(17, record.data(), uint32_t(record.size()))) << channels;
        EXPECT_EQ(0u, rig.unit.checksumFailures());
        EXPECT_EQ(17u, rig.lastArgs(9)[u32key(112)].toUInt32());   // an empty slot goes as the index asked for
        // Key 110 carries the samples of both channels in one request: 8192 bytes for mono, 16384
        // for stereo.
        EXPECT_EQ(channels * 2048 * 4, rig.lastArgs(9)[u32key(110)].count());
        // After a write the cached slot table no longer counts as valid, so the next look-up by
        // name or uuid goes to the unit.
        EXPECT_FALSE(rig.service.impulseResponsesValid());

        uint8_t* out = nullptr;
        // Starts as a non-null address that is never followed, so the nullptr below shows that the
        // call set it.
        uint8_t* second = reinterpret_cast<uint8_t*>(&rig);
        uint32_t size = 0;
        ASSERT_EQ(0, rig.service.readImpulseResponse(17, &out, &second, &size));
        ASSERT_NE(nullptr, out);
        EXPECT_EQ(nullptr, second);
        // 8256 bytes for mono and 16448 for stereo, header included; the header's own total at
        // offset 8 must agree.
        EXPECT_EQ(64 + channels * 2048 * 4, size);
        EXPECT_EQ(0, std::memcmp(out, "JxIR", 4));
        EXPECT_EQ(1u, word(out + 4));
        EXPECT_EQ(size, word(out + 8));
        EXPECT_STREQ("Hall", reinterpret_cast<const char*>(out + 12));
        EXPECT_EQ(2048u, word(out + 56));
        EXPECT_EQ(channels, word(out + 60));
        EXPECT_EQ(0, std::memcmp(out + 64, floats(samples).data(), size - 64));
        // The buffer belongs to the caller and is released with std::free, not delete.
        std::free(out);

        // The same through a JxIR record, to the now filled slot.
        const auto meta = jxirRecord("Plate", 2048, channels, samples);
        EXPECT_EQ(0, rig.service.writeImpulseResponseWithMeta(17, meta.data(), uint32_t(meta.size())));
        EXPECT_EQ("Plate", rig.unit.impulseResponse(17).name);
        EXPECT_EQ(floats(samples), rig.unit.impulseResponse(17).samples);
    }
}

TEST(LibrarianImpulseResponses, RecordsRefusedBeforeSending) {
    LibrarianRig rig;
    const auto big = deviceRecord("Big", 4096, 1, signal(1, 4096));
    const auto odd = deviceRecord("Odd", 1000, 1, signal(1, 1000));
    auto shortMeta = jxirRecord("Short", 2048, 2, signal(2, 2048));
    // Leaves 8256 bytes, one channel's worth, while the header still says two channels and 16448
    // bytes.
    shortMeta.resize(64 + 2048 * 4);   // the header claims two channels
    // 1024 frames of two channels need 8192 sample bytes; this record carries 4096.
    auto shortDevice = deviceRecord("Short", 1024, 2, signal(1, 1024));
    EXPECT_EQ(-4, rig.service.writeImpulseResponse(0, big.data(), uint32_t(big.size())));
    EXPECT_EQ(-4, rig.service.writeImpulseResponse(0, odd.data(), uint32_t(odd.size())));
    EXPECT_EQ(-4, rig.service.writeImpulseResponse(0, shortDevice.data(), uint32_t(shortDevice.size())));
    EXPECT_EQ(-4, rig.service.writeImpulseResponseWithMeta(0, shortMeta.data(), uint32_t(shortMeta.size())));
    EXPECT_EQ(-4, rig.service.writeImpulseResponse(0, nullptr, 0));
    EXPECT_EQ(-4, rig.service.writeImpulseResponse(200, odd.data(), uint32_t(odd.size())));
    // Operation 9 is the write. The refusals come from the service itself, so no part of a bad
    // record reaches the unit.
    EXPECT_EQ(0u, rig.requests(9));
}

TEST(LibrarianImpulseResponses, SlotsAndNotifications) {
    LibrarianRig rig;
    for (uint32_t s : {2u, 5u, 9u}) {
        rig.unit.setImpulseResponse(s, "IR" + std::to_string(s), 1, 1, "uuid-" + std::to_string(s),
                                    floats(signal(1, 512)));
    }
    uint32_t count = 0;
    EXPECT_EQ(0, rig.service.getImpulseResponseCount(count));
    // The count is the number of slots, not of filled ones, of which there are three here.
    EXPECT_EQ(128u, count);

    JxString name;
    EXPECT_EQ(0, rig.service.getImpulseResponseName(5, name));
    EXPECT_STREQ("IR5", name.cString());
    // Slot 6 exists but is empty, hence -8215; 128 is one past the last slot, hence -4. Callers
    // can tell the two apart.
    EXPECT_EQ(-8215, rig.service.getImpulseResponseName(6, name));
    EXPECT_EQ(-4, rig.service.getImpulseResponseName(128, name));
    JxString uuid;
    EXPECT_EQ(0, rig.service.getImpulseResponseUuid(9, uuid));
    EXPECT_STREQ("uuid-9", uuid.cString());
    int32_t index = 7;
    EXPECT_EQ(0, rig.service.findImpulseResponseByUuid(JxString("uuid-5"), index));
    EXPECT_EQ(5, index);
    // Finding no match is not an error: the status is 0 and only the index, -1, tells. Callers
    // must check both.
    EXPECT_EQ(0, rig.service.findImpulseResponseByUuid(JxString("nobody"), index));
    EXPECT_EQ(-1, index);
    // An empty text names nothing (not the first slot without a uuid).
    EXPECT_EQ(0, rig.service.findImpulseResponseByUuid(JxString(), index));
    EXPECT_EQ(-1, index);

    // Rename: in place, posted; an empty slot is refused without sending.
    EXPECT_EQ(0, rig.service.renameImpulseResponse(2, JxString("Room")));
    EXPECT_EQ("Room", rig.unit.impulseResponse(2).name);
    // Unlike a write or a clear, a rename leaves the cached table valid, and the new name is
    // readable from it.
    EXPECT_TRUE(rig.service.impulseResponsesValid());
    EXPECT_EQ(0, rig.service.getImpulseResponseName(2, name));
    EXPECT_STREQ("Room", name.cString());
    EXPECT_EQ(-8215, rig.service.renameImpulseResponse(3, JxString("x")));
    // The one request is the rename of slot 2; the refused rename of slot 3 added none.
    EXPECT_EQ(1u, rig.requests(10));
    auto renamed = rig.posts.take();
    ASSERT_EQ(1u, renamed.size());
    EXPECT_EQ(kLibrarianIRRenamed, renamed[0].name);
    EXPECT_EQ(2u, renamed[0].payload["index"].toUInt32());

    // Clear: posted with the index only; the next look-up fetches the table.
    EXPECT_EQ(0, rig.service.clearImpulseResponse(5));
    auto cleared = rig.posts.take();
    ASSERT_EQ(1u, cleared.size());
    EXPECT_EQ(kLibrarianIRDeleted, cleared[0].name);
    EXPECT_EQ(5u, cleared[0].payload["index"].toUInt32());
    EXPECT_EQ(1u, cleared[0].payload.count());
    EXPECT_FALSE(rig.service.impulseResponsesValid());
    // Counted after the clear, so the difference below is what the next look-up costs: exactly one
    // fetch of the table.
    const size_t fetches = rig.requests(13);
    EXPECT_EQ(-8215, rig.service.getImpulseResponseName(5, name));
    EXPECT_EQ(fetches + 1, rig.requests(13));

    // A write posts changed, then renamed with the cleaned name.
    const auto record = deviceRecord("New<IR", 512, 1, signal(1, 512));
    EXPECT_EQ(0, rig.service.writeImpulseResponse(9, record.data(), uint32_t(record.size())));
    auto written = rig.posts.take();
    ASSERT_EQ(2u, written.size());
    EXPECT_EQ(kLibrarianIRChanged, written[0].name);
    EXPECT_EQ(kLibrarianIRRenamed, written[1].name);
    // The '<' in the record's name arrives as '?' in the payload, so listeners see the cleaned
    // name and not the one passed in.
    EXPECT_STREQ("New?IR", written[1].payload["name"].toString().cString());
}

TEST(LibrarianImpulseResponses, InfoAndUnreadableDescriptions) {
    LibrarianRig rig;
    rig.unit.setImpulseResponse(4, "Spring", 1, 2, "u-4", floats(signal(1, 1024)));
    JxVariant info;
    EXPECT_EQ(0, rig.service.getImpulseResponseInfo(4, info));
    EXPECT_STREQ("Spring", info["name"].toString().cString());
    EXPECT_STREQ("u-4", info["uuid"].toString().cString());   // from the cached slot table

    // A length code outside 1 to 3 is no readable impulse response.
    simunit::UnitPacker p;
    // Key 115 holds the length code, here 4. Elsewhere in these tests code 1 goes with 512 samples
    // and code 2 with 1024.
    p.map(3).key(109).str("Spring").key(114).u32(1).key(115).u32(4);
    rig.unit.replaceNextReply(12, p.take());
    uint8_t* out = nullptr;
    // Set to 5 so that the 0 expected below proves the failed read reset it.
    uint32_t size = 5;
    EXPECT_EQ(-8214, rig.service.readImpulseResponse(4, &out, nullptr, &size));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(0u, size);
    // The read gave up at the description and did not ask for the samples.
    EXPECT_EQ(0u, rig.requests(11));

    // Samples shorter than the description promises.
    rig.unit.replaceNextReply(11, [] {
        simunit::UnitPacker q;
        // 100 bytes, where one channel of 1024 frames takes 4096. This time the description is the
        // unit's own and readable, so the failure comes from the samples. out stays null, which is
        // why there is nothing to free.
        q.raw(std::vector<uint8_t>(100));
        return q.take();
    }());
    EXPECT_EQ(-8214, rig.service.readImpulseResponse(4, &out, nullptr, &size));
    EXPECT_EQ(nullptr, out);
    // A 40-byte name is kept as its first 31 bytes and a NUL.
    rig.unit.setImpulseResponse(4, std::string(40, 'n'), 1, 1, "u-4", floats(signal(1, 512)));
    ASSERT_EQ(0, rig.service.readImpulseResponse(4, &out, nullptr, &size));
    EXPECT_EQ(std::string(31, 'n'), std::string(reinterpret_cast<const char*>(out + 12)));
    std::free(out);
}
