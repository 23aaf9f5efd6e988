/*
 * Builds a list of variants that hold integers of eight types, each kept next to its exact value
 * in 128 bits. The test then runs the list against itself, so a pair comes up in both orders and
 * an entry also meets itself. compare must return exactly -1, 0 or 1, as the exact values dictate,
 * whatever the two types are.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "corelib/containers/JxVariant.h"

namespace {

struct Typed {
    JxVariant value;
    // Wide enough for the int64 minimum and the uint64 maximum alike, so the expected order never
    // depends on a mixed-sign comparison.
    __int128 exact;
    std::string name;
};

// Every integer type at the edges of its range and around zero.
std::vector<Typed> integers() {
    std::vector<Typed> out;
    auto add = [&out](auto v, const char* type) {
        out.push_back({JxVariant(v), static_cast<__int128>(v), std::string(type) + " " + std::to_string(v)});
    };
    for (int64_t v : {-129, -128, -1, 0, 1, 127, 128, 255, 256, 65535, 65536}) {
        // A value is added only in the types that can hold it: 128 skips int8 but goes in as
        // uint8, int16 and the wider types.
        if (v >= INT8_MIN && v <= INT8_MAX) add(static_cast<int8_t>(v), "int8");
        if (v >= 0 && v <= UINT8_MAX) add(static_cast<uint8_t>(v), "uint8");
        if (v >= INT16_MIN && v <= INT16_MAX) add(static_cast<int16_t>(v), "int16");
        if (v >= 0 && v <= UINT16_MAX) add(static_cast<uint16_t>(v), "uint16");
        add(static_cast<int32_t>(v), "int32");
        if (v >= 0) add(static_cast<uint32_t>(v), "uint32");
        add(v, "int64");
        if (v >= 0) add(static_cast<uint64_t>(v), "uint64");
    }
    add(std::numeric_limits<int32_t>::min(), "int32");
    add(std::numeric_limits<uint32_t>::max(), "uint32");
    add(std::numeric_limits<int64_t>::min(), "int64");
    add(std::numeric_limits<int64_t>::max(), "int64");
    add(static_cast<uint64_t>(std::numeric_limits<int64_t>::max()), "uint64");
    add(uint64_t{1} << 63, "uint64");
    add(std::numeric_limits<uint64_t>::max(), "uint64");
    return out;
}

}  // namespace

// Integer keys of any mix of types order by their value, as tag-keyed
// dictionaries need.
TEST(VariantCompareIntegers, OrderByValueAcrossTypes) {
    const std::vector<Typed> all = integers();
    for (const Typed& a : all) {
        for (const Typed& b : all) {
            const int expected = a.exact < b.exact ? -1 : (a.exact > b.exact ? 1 : 0);
            ASSERT_EQ(a.value.compare(b.value), expected) << a.name << " / " << b.name;
        }
    }
}
