// The one-pass MessagePack reader against the reference reader (scan, then
// msgpack-c's unpacker): the same status and the same tree, down to the
// arrays' growth steps and capacities and the shape of every dictionary's
// tree, over generated documents and many mutations of each.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../src/serialization/JxMsgPackReference.h"
#include "../src/serialization/JxMsgPackScan.h"
#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/serialization/JxMsgPack.h"
#include "serial_test_support.h"

namespace {

using Node = JxVariantDictionary::Node;
using ColouredNode = RedBlackTreeBase<JxVariant, JxVariant>::RedBlackNode;

void shape(const Node* n, std::string& s);

// dump() plus what it leaves out: array layout and dictionary tree shape.
void describe(const JxVariant& v, std::string& s) {
    switch (v.type()) {
    case JxVariant::kArray: {
        const JxVariantArray* a = v.asArray();
        s += "[" + std::to_string(a->growStep()) + "/" + std::to_string(a->capacity()) + "/" +
             std::to_string(a->startSlot()) + ":";
        for (uint32_t i = 0; i < a->count(); ++i) describe(a->at(i), s += " ");
        s += "]";
        break;
    }
    case JxVariant::kDictionary:
        s += "{" + std::to_string(v.asDictionary()->count()) + ":";
        shape(v.asDictionary()->root(), s);
        s += "}";
        break;
    default:
        s += serial_test::dump(v);
        break;
    }
}

void shape(const Node* n, std::string& s) {
    if (!n) {
        s += ".";
        return;
    }
    s += "(";
    shape(n->left, s);
    s += static_cast<const ColouredNode*>(n)->colour ? " r " : " b ";
    describe(n->key, s);
    s += "=";
    describe(n->value, s);
    shape(n->right, s);
    s += ")";
}

// Random well-formed documents in every form the readers take, with keys in
// random order, repeated, of mixed kinds and nil.
class Generator {
public:
    explicit Generator(uint32_t seed) : rng_(seed) {}

    std::vector<uint8_t> document() {
        out_.clear();
        value(0);
        return out_;
    }

private:
    uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
    void put(uint8_t b) { out_.push_back(b); }
    void putBig(uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) put(static_cast<uint8_t>(v >> (8 * i)));
    }

    void integer() {
        switch (pick(8)) {
        case 0: put(static_cast<uint8_t>(pick(128))); break;
        case 1: put(static_cast<uint8_t>(0xE0 + pick(32))); break;
        case 2: put(0xCC); putBig(pick(256), 1); break;
        case 3: put(0xCD); putBig(pick(65536), 2); break;
        case 4: put(0xCE); putBig(rng_(), 4); break;
        case 5: put(0xCF); putBig((uint64_t(rng_()) << 32) | rng_(), 8); break;
        case 6: put(static_cast<uint8_t>(0xD0 + pick(4))); {
            const uint8_t t = out_.back();
            const int n = t == 0xD0 ? 1 : t == 0xD1 ? 2 : t == 0xD2 ? 4 : 8;
            putBig((uint64_t(rng_()) << 32) | rng_(), n);
            break;
        }
        default: put(static_cast<uint8_t>(pick(16))); break;   // small tags, often repeated
        }
    }

    void text() {
        static const char* const pieces[] = {"a", "b", "gain", "@model", "\xC3\xA9", "\xFF", "",
                                             "z", "\xF0\x9F\x98\x80", "\xC3"};
        std::string t;
        for (uint32_t n = pick(4); n > 0; --n) t += pieces[pick(10)];
        if (pick(3) == 0) t.push_back('\0');   // the packer's terminator
        if (pick(8) == 0) t += "tail";
        if (t.size() < 32 && pick(4) != 0) {
            put(static_cast<uint8_t>(0xA0 + t.size()));
        } else if (pick(2)) {
            put(0xDA);
            putBig(t.size(), 2);
        } else {
            put(0xDB);
            putBig(t.size(), 4);
        }
        out_.insert(out_.end(), t.begin(), t.end());
    }

    void key(uint32_t style, uint32_t index) {
        switch (style) {
        case 0: put(static_cast<uint8_t>(index)); break;             // ascending tags
        case 1: put(static_cast<uint8_t>(40 - index)); break;         // descending tags
        case 2: put(0xCE); putBig((index << 16) | pick(3), 4); break;  // tag keys, sometimes out of order
        case 3: text(); break;
        case 4: if (pick(6) == 0) put(0xC0); else integer(); break;
        default: value(31); break;                                      // anything, even containers
        }
    }

    void value(uint32_t depth) {
        const uint32_t c = depth >= 4 ? pick(6) : pick(10);
        switch (c) {
        case 0: integer(); break;
        case 1: text(); break;
        case 2: {
            static const uint8_t simple[] = {0xC0, 0xC2, 0xC3};
            put(simple[pick(3)]);
            break;
        }
        case 3: {
            float f = std::ldexp(static_cast<float>(rng_() % 2001) - 1000.0f, -static_cast<int>(pick(20)));
            uint32_t u;
            std::memcpy(&u, &f, 4);
            put(0xCA);
            putBig(u, 4);
            break;
        }
        case 4: {
            double d = (static_cast<double>(rng_()) - 2147483648.0) / (1 + pick(100000));
            uint64_t u;
            std::memcpy(&u, &d, 8);
            put(0xCB);
            putBig(u, 8);
            break;
        }
        case 5: integer(); break;
        case 6: case 7: {
            const uint32_t n = pick(4) == 0 ? pick(40) : pick(6);
            if (n < 16 && pick(3)) put(static_cast<uint8_t>(0x90 + n));
            else if (pick(2)) { put(0xDC); putBig(n, 2); }
            else { put(0xDD); putBig(n, 4); }
            for (uint32_t i = 0; i < n; ++i) value(depth + 1);
            break;
        }
        default: {
            const uint32_t n = pick(4) == 0 ? pick(30) : pick(8);
            if (n < 16 && pick(3)) put(static_cast<uint8_t>(0x80 + n));
            else if (pick(2)) { put(0xDE); putBig(n, 2); }
            else { put(0xDF); putBig(n, 4); }
            const uint32_t style = pick(6);
            for (uint32_t i = 0; i < n; ++i) {
                key(pick(5) == 0 ? pick(6) : style, pick(6) == 0 ? i / 2 : i);
                value(depth + 1);
            }
            break;
        }
        }
    }

    std::mt19937 rng_;
    std::vector<uint8_t> out_;
};

void mutate(std::vector<uint8_t>& d, std::mt19937& rng) {
    static const uint8_t interesting[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                          0xC1, 0xC4, 0xCA, 0xCB, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD,
                                          0xDE, 0xDF, 0xE0, 0xFF};
    for (uint32_t n = 1 + rng() % 3; n > 0; --n) {
        const size_t at = d.empty() ? 0 : rng() % d.size();
        switch (rng() % 6) {
        case 0: if (!d.empty()) d[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
        case 1: if (!d.empty()) d[at] = interesting[rng() % sizeof interesting]; break;
        case 2: d.resize(d.empty() ? 0 : rng() % d.size()); break;
        case 3: d.insert(d.begin() + at, interesting[rng() % sizeof interesting]); break;
        case 4: if (!d.empty()) d.erase(d.begin() + at); break;
        default: if (!d.empty()) d[at] = static_cast<uint8_t>(rng()); break;
        }
    }
}

// How many documents: the test command keeps it short; a longer soak sets
// KASMO_MSGPACK_DIFF_DOCUMENTS.
uint32_t documentCount() {
    const char* env = std::getenv("KASMO_MSGPACK_DIFF_DOCUMENTS");
    return env ? static_cast<uint32_t>(std::strtoul(env, nullptr, 10)) : 600;
}

TEST(MsgPackDifferential, OnePassReaderMatchesTheReferenceReader) {
    const uint32_t documents = documentCount();
    Generator gen(20240611);
    std::mt19937 rng(77);
    uint64_t inputs = 0, complete = 0;
    for (uint32_t doc = 0; doc < documents; ++doc) {
        const std::vector<uint8_t> original = gen.document();
        for (int variant = 0; variant < 16; ++variant) {
            std::vector<uint8_t> d = original;
            if (variant > 0) mutate(d, rng);
            // An exact copy, so a read past the end is caught.
            std::vector<uint8_t> bytes(d);
            for (bool rawAsString : {false, true}) {
                JxVariant a(1), b("stale");
                const uint32_t na = readMsgPack(bytes.data(), uint32_t(bytes.size()), a, rawAsString);
                const uint32_t nb =
                    readMsgPackThroughUnpacker(bytes.data(), uint32_t(bytes.size()), b, rawAsString);
                std::string da, db;
                describe(a, da);
                describe(b, db);
                ++inputs;
                complete += na != 0 && !a.isNull();
                ASSERT_EQ(na, nb) << serial_test::hex(bytes.data(), bytes.size());
                ASSERT_EQ(da, db) << serial_test::hex(bytes.data(), bytes.size());
            }
        }
    }
    // The mutations must leave plenty of readable documents, or the
    // comparison would only cover the error paths.
    EXPECT_GT(complete, inputs / 4);
    RecordProperty("inputs", std::to_string(inputs));
}

std::string scanText(const MsgPackScan& s) {
    return std::to_string(static_cast<int>(s.result)) + "@" + std::to_string(s.position);
}

TEST(MsgPackDifferential, ScanMatchesTheReferenceScanAtEveryLength) {
    // Every prefix of generated documents and of mutations of them, with
    // containers already open around the object, as the skip paths scan.
    Generator gen(9041);
    std::mt19937 rng(5);
    for (uint32_t doc = 0; doc < 120; ++doc) {
        std::vector<uint8_t> d = gen.document();
        if (doc % 2) mutate(d, rng);
        const uint32_t above = doc % 3 == 0 ? 0 : rng() % (kMsgPackMaxDepth + 2);
        const size_t lengths = d.size() < 400 ? d.size() : 400;
        for (size_t n = 0; n <= lengths; ++n) {
            // An exact copy of the prefix, so a read past its end is caught.
            const std::vector<uint8_t> bytes(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(n));
            ASSERT_EQ(scanText(scanMsgPackObject(bytes.data(), n, above)),
                      scanText(scanMsgPackObjectReference(bytes.data(), n, above)))
                << "above " << above << ": " << serial_test::hex(bytes.data(), n);
        }
    }
}

TEST(MsgPackDifferential, ScanRefusesNestingPastTheLimitAsTheReferenceDoes) {
    // k arrays of one element each (fixarray, array 16 and map 16 in turn)
    // around a small integer, at and around the depth limit.
    for (uint32_t k = kMsgPackMaxDepth - 2; k <= kMsgPackMaxDepth + 1; ++k) {
        std::vector<uint8_t> d;
        for (uint32_t i = 0; i < k; ++i) {
            if (i % 3 == 0) d.push_back(0x91);
            else if (i % 3 == 1) d.insert(d.end(), {0xDC, 0x00, 0x01});
            else d.insert(d.end(), {0xDE, 0x00, 0x01, 0x00});
        }
        d.push_back(0x05);
        for (uint32_t above : {0u, 1u, 2u}) {
            const MsgPackScan s = scanMsgPackObject(d.data(), d.size(), above);
            EXPECT_EQ(scanText(s), scanText(scanMsgPackObjectReference(d.data(), d.size(), above))) << k;
            if (k + above <= kMsgPackMaxDepth) {
                EXPECT_EQ(s.result, MsgPackScanResult::kComplete) << k << " in " << above;
                EXPECT_EQ(s.position, d.size()) << k << " in " << above;
            } else {
                EXPECT_EQ(s.result, MsgPackScanResult::kInvalid) << k << " in " << above;
            }
        }
    }
}

TEST(MsgPackDifferential, KeyRunsThatStopAscendingStillFindTheirEntries) {
    // Ascending, then a smaller key, then a repeat of an early key, then a
    // text key among integers: each turn leaves the fast path on its own terms.
    const auto data = serial_test::bytes({0x87, 0x01, 0x0A, 0x03, 0x0B, 0x05, 0x0C, 0x02, 0x0D,
                                          0x01, 0x0E, 0xA1, 0x61, 0x0F, 0x06, 0x10});
    JxVariant a, b;
    ASSERT_EQ(readMsgPack(data.data(), uint32_t(data.size()), a, true), data.size());
    ASSERT_EQ(readMsgPackThroughUnpacker(data.data(), uint32_t(data.size()), b, true), data.size());
    std::string da, db;
    describe(a, da);
    describe(b, db);
    EXPECT_EQ(da, db);
    EXPECT_EQ(a.count(), 6u);
    EXPECT_EQ(a[JxVariant(uint64_t{1})].toUInt32(), 14u);
    EXPECT_EQ(a[JxVariant(uint64_t{2})].toUInt32(), 13u);
}

TEST(MsgPackDifferential, FloatNaNsPackAgainAsTheReferenceReadsThem) {
    // msgpack-c widens a float32 to double, which quiets a signalling NaN;
    // a reader that keeps the bits as they came writes other bytes back.
    const struct {
        const char* name;
        std::vector<uint8_t> data;
    } cases[] = {
        {"signalling", serial_test::bytes({0xCA, 0x7F, 0x80, 0x00, 0x01})},
        {"signalling, negative, wide payload", serial_test::bytes({0xCA, 0xFF, 0xA5, 0x5A, 0x5A})},
        {"quiet", serial_test::bytes({0xCA, 0x7F, 0xC0, 0x00, 0x00})},
        {"infinity", serial_test::bytes({0xCA, 0x7F, 0x80, 0x00, 0x00})},
        {"signalling, as double", serial_test::bytes({0xCB, 0x7F, 0xF0, 0, 0, 0, 0, 0, 1})},
        {"in an array", serial_test::bytes({0x92, 0xCA, 0x7F, 0x80, 0x00, 0x01, 0x01})},
        {"a tag key's value", serial_test::bytes({0x82, 0x00, 0x01, 0x01, 0xCA, 0x7F, 0x80, 0x00, 0x01})},
        {"a key", serial_test::bytes({0x82, 0xCA, 0x7F, 0x80, 0x00, 0x01, 0x01, 0x00, 0x02})},
    };
    for (const auto& c : cases) {
        for (bool rawAsString : {false, true}) {
            JxVariant a, b;
            const auto n = uint32_t(c.data.size());
            ASSERT_EQ(readMsgPack(c.data.data(), n, a, rawAsString), n) << c.name;
            ASSERT_EQ(readMsgPackThroughUnpacker(c.data.data(), n, b, rawAsString), n) << c.name;
            JxBuffer pa, pb;
            ASSERT_TRUE(writeMsgPack(a, pa, 0)) << c.name;
            ASSERT_TRUE(writeMsgPack(b, pb, 0)) << c.name;
            EXPECT_EQ(serial_test::hex(pa), serial_test::hex(pb)) << c.name;
        }
    }
}

TEST(MsgPackDifferential, FloatsAtTheSnapAndNaNBoundsReadAsTheReferenceReads) {
    // Each float32 alone (the last bytes of the input) and as an element
    // with nine bytes after it, which the reader takes by another way.
    const uint32_t bits[] = {
        0x3C23D70A, 0x3C23D709, 0xBC23D70A, 0xBC23D709,   // 0.01 and just under, both signs
        0x00000000, 0x80000000, 0x00000001, 0x807FFFFF,   // zeros and subnormals
        0x3F800000, 0xC2C80000,                           // 1, -100
        0x7F7FFFFF, 0x7F800000, 0xFF800000,               // largest finite, infinities
        0x7F800001, 0x7FBFFFFF, 0x7FC00000, 0xFFFFFFFF,   // signalling and quiet NaNs
    };
    for (const uint32_t b : bits) {
        const uint8_t f[] = {0xCA, uint8_t(b >> 24), uint8_t(b >> 16), uint8_t(b >> 8), uint8_t(b)};
        std::vector<uint8_t> alone(f, f + 5);
        std::vector<uint8_t> element = {0x92};
        element.insert(element.end(), f, f + 5);
        element.insert(element.end(), {0xCF, 1, 2, 3, 4, 5, 6, 7, 8});
        for (const auto& data : {alone, element}) {
            JxVariant a, b2;
            const auto n = uint32_t(data.size());
            ASSERT_EQ(readMsgPack(data.data(), n, a, false), n) << serial_test::hex(data.data(), n);
            ASSERT_EQ(readMsgPackThroughUnpacker(data.data(), n, b2, false), n);
            JxBuffer pa, pb;
            ASSERT_TRUE(writeMsgPack(a, pa, 0));
            ASSERT_TRUE(writeMsgPack(b2, pb, 0));
            EXPECT_EQ(serial_test::hex(pa), serial_test::hex(pb)) << serial_test::hex(data.data(), n);
        }
    }
}

}  // namespace
