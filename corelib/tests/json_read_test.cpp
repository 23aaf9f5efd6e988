/*
 * Gives JSON text to readJson and compares the resulting tree, flattened by dump, with an expected
 * string that shows the type of each number. The first tests settle how values, repeated names and
 * names cut at a NUL are read; the malformed cases settle that a failed read leaves an empty
 * dictionary in place of the old value. The last tests pass a watch, which is asked about each
 * container before it is read and can end the read by answering false.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/serialization/JxJson.h"
#include "serial_test_support.h"
#include "testsupport/Joined.h"

using serial_test::bufferOf;
using serial_test::dump;

namespace {

// Integers take the first type that fits: i32, then u32, then u64, or i64 when negative. So
// 2147483647 is i32, 2147483648 is u32 and 4294967296 is u64. A point, an exponent or a value past
// 18446744073709551615 makes a float.
TEST(JsonRead, ValuesMapToVariantTypes) {
    const struct {
        const char* json;
        const char* tree;
    } cases[] = {
        {"null", "null"},
        {"[1, 2.5, \"x\", true, null, {}]", "[i32:1, f:2.5, \"x\", true, null, {}]"},
        {"-1", "i32:-1"},
        {"2147483647", "i32:2147483647"},
        {"-2147483648", "i32:-2147483648"},
        {"2147483648", "u32:2147483648"},
        {"3000000000", "u32:3000000000"},
        {"4294967295", "u32:4294967295"},
        // Beyond 32 bits the writer writes integers whole; they come back whole.
        {"4294967296", "u64:4294967296"},
        {"-2147483649", "i64:-2147483649"},
        {"9223372036854775807", "u64:9223372036854775807"},
        {"9223372036854775808", "u64:9223372036854775808"},
        {"-9223372036854775808", "i64:-9223372036854775808"},
        {"-0", "i32:0"},
        {"18446744073709551615", "u64:18446744073709551615"},
        {"18446744073709551616", "f:1.84467441e+19"},
        {"1e3", "f:1000"},
        {"1.0", "f:1"},
        {"0.333333", "f:0.333332986"},
        {"{\"b\" : 1, \"a\" : {\"c\" : []}}", "{\"a\"={\"c\"=[]}, \"b\"=i32:1}"},
        {"{\"a\" : 1, \"a\" : 2}", "{\"a\"=i32:2}"},
        {"\"caf\\u00e9 \\ud83d\\ude00\"", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
        {"\"a\\u0000b\"", "\"a\""},
        {"// a comment line\n{\"a\" : 1}", "{\"a\"=i32:1}"},
        {"/* before */ [1] // after\n", "[i32:1]"},
        {"  \n\t\"x\"  \n", "\"x\""},
        // Names repeated across objects.
        {"[{\"name\": 1, \"x\": 2}, {\"name\": 3}, {\"x\": {\"name\": 4}}]",
         "[{\"name\"=i32:1, \"x\"=i32:2}, {\"name\"=i32:3}, {\"x\"={\"name\"=i32:4}}]"},
        // A NUL cuts the second "a" to the first: its member replaces the first
        // one's, and the keys inside that one go with it, before "b" names "k".
        {"{\"a\": {\"k\": 1}, \"a\\u0000\": 2, \"b\": {\"k\": 3}}", "{\"a\"=i32:2, \"b\"={\"k\"=i32:3}}"},
        {"[{\"\u00e9\": 1}, {\"\u00e9\": 2}]", "[{\"\xc3\xa9\"=i32:1}, {\"\xc3\xa9\"=i32:2}]"},
        {"[{\"\": 1}, {\"\": 2}]", "[{\"\"=i32:1}, {\"\"=i32:2}]"},
    };
    // Rows with a doubled backslash before u hold a JSON escape that the reader must decode; with
    // a single one the C++ compiler has already put the character's own bytes into the text.
    for (const auto& c : cases) {
        JxVariant out;
        EXPECT_TRUE(readJson(bufferOf(c.json), out)) << c.json;
        EXPECT_EQ(dump(out), c.tree) << c.json;
    }
}

TEST(JsonRead, ManyMembersAreAllFoundWithTheirValues) {
    // Plain and non-ASCII names, names that a NUL cuts short (and so repeat an
    // earlier key), and null members.
    std::string json = "{";
    // Beside the 300 plain names, i % 50 adds six non-ASCII ones and i % 90 adds four nulls. The
    // five from i % 70 are cut at the NUL to an existing name, so they replace a value and add no
    // key.
    for (int i = 0; i < 300; ++i) {
        json += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
        if (i % 50 == 0) json += "\"\u00e9" + std::to_string(i) + "\": " + std::to_string(-i) + ", ";
        if (i % 70 == 0) json += "\"k" + std::to_string(i) + "\\u0000x\": 7, ";
        if (i % 90 == 0) json += "\"n" + std::to_string(i) + "\": null, ";
    }
    json += "\"last\": 1}";
    JxVariant out;
    ASSERT_TRUE(readJson(bufferOf(json.c_str()), out));
    // Selects the const operator[]; the non-const one adds a missing member and would alter the
    // tree under test.
    const JxVariant& tree = out;
    EXPECT_EQ(tree.count(), 300u + 6u + 4u + 1u);
    for (int i = 0; i < 300; ++i) {
        const std::string k = testsupport::joined({"k", std::to_string(i)});
        // A name cut at its NUL is the same key, and the later member wins.
        EXPECT_EQ(tree[k.c_str()].toInt32(), i % 70 == 0 ? 7 : i) << k;
        if (i % 50 == 0) {
            EXPECT_EQ(tree[("\xC3\xA9" + std::to_string(i)).c_str()].toInt32(), -i);
        }
        if (i % 90 == 0) {
            // Looks for the entry itself, because a null value alone would not show that the
            // member is present.
            EXPECT_TRUE(tree.asDictionary()->find(JxVariant(("n" + std::to_string(i)).c_str())).node());
        }
    }
    // Each key must be strictly greater than the one before, which proves byte order and rules out
    // duplicates. "k10" therefore comes before "k2", and the non-ASCII names come last.
    std::string previous;
    for (auto it = tree.asDictionary()->begin(); !it.atEnd(); it.next()) {
        const std::string key = it.key().toString().cString();
        EXPECT_LT(previous, key);
        previous = key;
    }
}

TEST(JsonRead, ARepeatedNameOutlivesTheTreeItWasFirstReadIn) {
    JxVariant out;
    ASSERT_TRUE(readJson(bufferOf("[{\"shared\": 1}, {\"shared\": 2}]"), out));
    // The copy is taken before the tree is dropped. Its key first occurred in the other object, so
    // it must not depend on that object or on the tree staying alive.
    JxVariant second = out.at(1);
    out = JxVariant();
    EXPECT_EQ(dump(second), "{\"shared\"=i32:2}");
    EXPECT_EQ(second["shared"].toInt32(), 2);
}

TEST(JsonRead, MalformedTextFailsWithAnEmptyDictionary) {
    // 5000 unclosed brackets: the read must still end by returning false, however deep the
    // nesting.
    const std::string deep(5000, '[');
    const std::string cases[] = {
        "", "   ", "{", "[1, 2", "{\"a\" 1}", "{\"a\" : 1}}", "tru", "nul", "\"open",
        "[1] x", "{} {}", "'single'", "\"bad \\q escape\"", deep,
    };
    for (const std::string& json : cases) {
        JxVariant out;
        // Starting from a non-empty array shows that the failure replaces the old value, and that
        // nothing already parsed, such as the 1 of "[1, 2", is left behind.
        out.makeArray();
        out.append(JxVariant(1));
        EXPECT_FALSE(readJson(bufferOf(json), out)) << json.substr(0, 20);
        EXPECT_EQ(dump(out), "{}") << json.substr(0, 20);
    }
}

TEST(JsonRead, ReadsOnlyTheBufferBytes) {
    // The text continues in memory after the buffer's length.
    const char text[] = "[1]9";
    // The length 3 stops before the 9. Reading on would find text after the closing bracket, which
    // is an error as in "[1] x".
    JxBuffer in(text, 3);
    JxVariant out;
    ASSERT_TRUE(readJson(in, out));
    EXPECT_EQ(dump(out), "[i32:1]");
}

TEST(JsonRead, WrittenTextReadsBackToTheRoundedTree) {
    JxVariant d;
    d.makeDictionary();
    d["int8"] = JxVariant(static_cast<int8_t>(-5));
    d["uint64"] = JxVariant(static_cast<uint64_t>(5000000000ull));
    d["third"] = JxVariant(1.0f / 3.0f);
    d[JxVariant(static_cast<uint32_t>((2u << 16) | 7))] = JxVariant("tag");
    d["nested"].makeArray();
    d["nested"].append(JxVariant(true));
    d["nested"].append(JxVariant("line\nbreak"));
    JxBuffer text;
    ASSERT_TRUE(writeJson(d, text));
    JxVariant back;
    ASSERT_TRUE(readJson(text, back));
    // The integer width is not kept, so the int8 returns as i32, and the key (2 << 16) | 7 returns
    // as the string "131079". One third went through the text 0.333333, whose nearest float prints
    // as 0.333332986.
    EXPECT_EQ(dump(back),
              "{\"131079\"=\"tag\", \"int8\"=i32:-5, \"nested\"=[true, \"line\nbreak\"], "
              "\"third\"=f:0.333332986, \"uint64\"=u64:5000000000}");
}

}  // namespace

namespace {

// Records each container it is asked about as "path:kind:size", and stops
// the read at the one named stopAt.
class RecordingWatch : public JxJsonReadWatch {
public:
    // Matches no container: a path here is either empty, for the root, or begins with a slash. An
    // empty default would refuse the root.
    std::string stopAt = "(none)";
    std::vector<std::string> seen;
    // Builds the path from the root down. A step with a name is an object member and its length is
    // the name's length; a step without one is an array element, with the index held in length.
    bool enter(const Step* path, uint32_t depth, bool array, uint32_t size) override {
        std::string where;
        for (uint32_t i = 0; i < depth; ++i) {
            where.append("/");
            // Appends by length, since a name may contain a NUL.
            if (path[i].name) where.append(path[i].name, path[i].length);
            else where.append(std::to_string(path[i].length));
        }
        std::string entry = where;
        entry.append(array ? ":a" : ":o").append(std::to_string(size));
        // Recorded before the answer is given, so a refused container is still the last entry.
        seen.push_back(entry);
        return where != stopAt;
    }
};

TEST(JsonRead, AWatchIsAskedBeforeEachContainerWithItsPathAndSize) {
    const char* text = R"({"a": [1, {"b": {}}, []], "c": {"d": 2, "e\u0000f": {"g": 1}}, "h": 3})";
    RecordingWatch watch;
    JxVariant out;
    ASSERT_TRUE(readJson(bufferOf(text), out, &watch));
    // Containers are reported in text order, parents before children, with the count of their
    // direct members; scalars such as "d" and "h" are not reported. The explicit 9 keeps the NUL
    // inside the last path, where the name appears uncut.
    const std::vector<std::string> want = {":o3", "/a:a3", "/a/1:o1", "/a/1/b:o0", "/a/2:a0",
                                           "/c:o2", std::string("/c/e\0f:o1", 9)};
    EXPECT_EQ(watch.seen, want);
    JxVariant plain;
    ASSERT_TRUE(readJson(bufferOf(text), plain));
    EXPECT_EQ(dump(out), dump(plain));
}

TEST(JsonRead, AWatchThatRefusesStopsTheReadThere) {
    const char* text = R"({"a": [{"x": 1}, {"y": [1, 2]}], "b": {"c": [3]}, "z": {}})";
    // One stop for each kind of place: the root, a member, an array element, and containers deeper
    // or later in the text.
    for (const char* stopAt : {"", "/a", "/a/1", "/a/1/y", "/b/c", "/z"}) {
        RecordingWatch watch;
        watch.stopAt = stopAt;
        JxVariant out;
        out["kept"] = JxVariant(1);
        EXPECT_FALSE(readJson(bufferOf(text), out, &watch)) << stopAt;
        EXPECT_EQ(dump(out), "{}") << stopAt;
        // Nothing after the refused container is looked at.
        ASSERT_FALSE(watch.seen.empty());
        // The part before the colon is the path, as no name in this text contains one. Stopping at
        // "/a/1" must leave that entry last, with "/a/1/y" never asked about.
        EXPECT_EQ(watch.seen.back().substr(0, watch.seen.back().find(':')), stopAt);
    }
}

}  // namespace
