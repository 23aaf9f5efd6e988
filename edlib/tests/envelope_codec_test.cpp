// Base64 and CRC-32 of the file envelope, against coreutils and zlib.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/Command.h"
#include "testsupport/TempFolder.h"
#include "edlib/files/JxBase64.h"
#include "edlib/files/JxCrc32.h"

namespace {

std::string encode(const std::string& bytes) {
    // One byte beyond the encoded length for the NUL, and '#' as filler so that the check on the
    // last byte proves the encoder wrote it: 3 bytes give 4 characters and a NUL at index 4.
    std::vector<char> text(base64EncodedLength(bytes.size()) + 1, '#');
    EXPECT_EQ(0, base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()),
                              static_cast<uint32_t>(bytes.size()), text.data()));
    EXPECT_EQ('\0', text.back()) << "terminating NUL";
    return std::string(text.data());
}

// Decodes into a block of exactly (n * 6) / 8 bytes, so ASan sees any write past it.
std::string decode(std::string text) {
    uint32_t cleaned = 0;
    EXPECT_EQ(0, base64Clean(text.data(), static_cast<uint32_t>(text.size()), cleaned));
    // Counts padding characters too, so it is an upper bound: the 8 characters of QUJDRA== allow 6
    // bytes but decode to 4.
    size_t size = (uint64_t(cleaned) * 6) / 8;
    std::unique_ptr<uint8_t[]> out(new uint8_t[size ? size : 1]);
    // A count no sample decodes to, so a decoder that leaves it unset is caught.
    uint32_t decoded = 12345;
    uint32_t result = base64Decode(text.data(), cleaned, out.get(), decoded);
    EXPECT_EQ(result, decoded);
    EXPECT_LE(decoded, size);
    return std::string(reinterpret_cast<char*>(out.get()), decoded);
}

// Lengths 0 to 6 cover no, one and two padding characters. The NUL sample needs its explicit
// length of 3, as the literal would otherwise end at once. The last two, 256 and 356 bytes, encode
// to more than 76 characters, so coreutils wraps them.
std::vector<std::string> samplePayloads() {
    std::vector<std::string> samples = {"", "f", "fo", "foo", "foob", "fooba", "foobar",
                                        std::string("\0\xff\x80", 3)};
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    samples.push_back(all);
    samples.push_back(all + all.substr(0, 100));
    return samples;
}

TEST(EnvelopeBase64, EncodedLengthIsFourPerStartedGroup) {
    const std::pair<uint64_t, uint64_t> cases[] = {{0, 0}, {1, 4}, {2, 4}, {3, 4}, {4, 8}, {5, 8}, {6, 8}};
    for (auto [n, expected] : cases) EXPECT_EQ(expected, base64EncodedLength(n)) << n;
}

TEST(EnvelopeBase64, AgreesWithCoreutilsBothWays) {
    testsupport::TempFolder dir;
    for (const std::string& bytes : samplePayloads()) {
        dir.write("payload", bytes);
        std::string theirs;
        // -w0 turns off wrapping and the final newline, so the output can be compared as it
        // stands.
        ASSERT_EQ(0, dir.run("base64 -w0 payload", &theirs));
        EXPECT_EQ(theirs, encode(bytes)) << "length " << bytes.size();
        EXPECT_EQ(bytes, decode(theirs)) << "length " << bytes.size();

        // coreutils wraps at 76 by default: the reader must skip the line breaks.
        std::string wrapped;
        ASSERT_EQ(0, dir.run("base64 payload", &wrapped));
        EXPECT_EQ(bytes, decode(wrapped)) << "wrapped, length " << bytes.size();
    }
}

TEST(EnvelopeBase64, CleanDropsStrayCharactersAndKeepsOrder) {
    std::string text = " QU\r\nJD*R\tA==\n\"";
    uint32_t cleaned = 0;
    ASSERT_EQ(0, base64Clean(text.data(), static_cast<uint32_t>(text.size()), cleaned));
    // Cleaning works in place and shortens 15 characters to 8; what lies beyond cleaned is not
    // looked at. The '=' padding is kept.
    EXPECT_EQ("QUJDRA==", text.substr(0, cleaned));
    EXPECT_EQ("ABCD", decode(" QU\r\nJD*R\tA==\n\""));
}

TEST(EnvelopeBase64, OddLengthsNeverWritePastTheirBlock) {
    // Text whose length is not a multiple of four is never written; decoding
    // it must stay inside the (n * 6) / 8 block (checked by ASan in decode).
    const char* cases[] = {"", "=", "==", "A", "A=", "AB", "AB=", "ABC", "ABCDE", "ABCDE=",
                           "ABCDEF", "ABCDEFG", "====", "=A=="};
    for (const char* text : cases) decode(text);
    EXPECT_EQ("", decode(""));
    // Three characters carry 18 bits, hence two bytes: A, B, C are 0, 1, 2, giving 00000000
    // 00010000 and two bits that are dropped.
    EXPECT_EQ(std::string("\x00\x10", 2), decode("ABC"));
}

TEST(EnvelopeCrc32, MatchesTheCheckValueAndZlib) {
    EXPECT_EQ(0xCBF43926u, computeCrc32(reinterpret_cast<const uint8_t*>("123456789"), 9));
    // No bytes, so no pointer is needed: the CRC of nothing is 0.
    EXPECT_EQ(0u, computeCrc32(nullptr, 0));
    for (const std::string& bytes : samplePayloads()) {
        auto p = reinterpret_cast<const uint8_t*>(bytes.data());
        uint32_t n = static_cast<uint32_t>(bytes.size());
        EXPECT_EQ(crc32(0L, p, n), computeCrc32(p, n)) << "length " << n;
    }
}

}  // namespace
