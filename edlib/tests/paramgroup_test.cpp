// Parameter groups: plain keys, dotted paths into structured values, and the
// path helpers the preset's key listing uses.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "corelib/containers/JxBuffer.h"
#include "corelib/serialization/JxJson.h"
#include "edlib/presets/JxEdLibParamGroup.h"
#include "json_text.h"
#include "edlib/presets/JxNestedValue.h"
#include "testsupport/Joined.h"

namespace {

// Drives JxEdLibParamGroup, an ordered store of keyed values, through step tables, a random run
// beside standard containers and single tests, then tries the nested-path helpers on their own.
// Structured results are compared as JSON text, and whole groups as a list of pairs made by dump.
// The group's version shapes much of what is expected: in version 6 a '.' after the first byte
// makes a key a path into a dictionary or array, while in version 5 it is part of a plain key.
std::string toJson(const JxVariant& v) {
    JxBuffer out;
    EXPECT_TRUE(writeJson(v, out));
    return std::string(reinterpret_cast<const char*>(out.data()), out.length());
}

// Expected text goes through the same parser and writer as the actual value, so spacing and number
// format in the tables cannot cause a mismatch.
std::string canonicalJson(const std::string& text) { return toJson(parseJson(text)); }

// The group as a JSON object {key: value} in the group's own order as a list
// of [key, value] pairs, so order is part of what is compared.
std::string dump(const JxEdLibParamGroup& group) {
    JxVariant pairs;
    pairs.makeArray();
    JxVariant key, value;
    // getParamAt answers false past the last parameter, which ends the walk.
    for (uint32_t i = 0; group.getParamAt(i, key, value); ++i) {
        JxVariant pair;
        // With keys written as array elements, an integer key 7 stays distinct from the text "7",
        // which it could not as a JSON object's key.
        pair.makeArray();
        pair.append(key);
        pair.append(value);
        pairs.append(pair);
    }
    return toJson(pairs);
}

// Add refuses a parameter that is already there, and for a path the head alone decides: once "a"
// exists, adding "a.c" fails. Set creates what is missing, SetNoAdd changes only what exists.
enum class Op { Add, Set, SetNoAdd, Get, Remove };

struct Step {
    Op op;
    const char* key;
    const char* value;   // JSON text: the value to store, or the value Get expects
    // What the call must return. For a Get expecting false, the value text is ignored and the
    // output must be null.
    bool result;
};

struct PathCase {
    const char* name;
    int32_t version;
    std::vector<Step> steps;
    const char* finalGroup;   // JSON of dump()
};

// googletest finds this through argument-dependent lookup and prints the name instead of the
// struct's bytes.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class ParamGroupPaths : public testing::TestWithParam<PathCase> {};

TEST_P(ParamGroupPaths, StepsGiveResultsAndFinalGroup) {
    const PathCase& c = GetParam();
    // All steps of a case share this group, so each one works on what the earlier ones left.
    JxEdLibParamGroup group(c.version);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + " key " + s.key);
        const JxVariant key(s.key);
        switch (s.op) {
            case Op::Add: EXPECT_EQ(group.addParam(key, parseJson(s.value)), s.result); break;
            case Op::Set: EXPECT_EQ(group.setParam(key, parseJson(s.value), true), s.result); break;
            case Op::SetNoAdd: EXPECT_EQ(group.setParam(key, parseJson(s.value), false), s.result); break;
            case Op::Remove: EXPECT_EQ(group.removeParam(key), s.result); break;
            case Op::Get: {
                // Starts as 99 so that a failed Get is seen to clear the output, not just to leave
                // it alone.
                JxVariant out(int32_t(99));
                EXPECT_EQ(group.getParam(key, out), s.result);
                if (s.result) { EXPECT_EQ(toJson(out), canonicalJson(s.value)); }
                else EXPECT_TRUE(out.isNull());
                break;
            }
        }
    }
    EXPECT_EQ(dump(group), canonicalJson(c.finalGroup));
}

// Setting list.3 on nothing makes four elements with nulls at 0 to 2; removing it leaves only
// nulls, which are trimmed, and the emptied parameter goes too. Removing index 1 of [1, 2, 3]
// leaves a null so that 3 keeps its index; removing index 2 then trims back to [1]. A decimal part
// is an index in an array or where a container must be created, but a text key in an existing
// dictionary. A store that fails deep down, as a.n.q.5000 does, must not leave a half-built "n"
// behind.
INSTANTIATE_TEST_SUITE_P(
    Table, ParamGroupPaths,
    testing::Values(
        PathCase{"AddPathThenSiblingBySetOnly", 6,
                 {{Op::Add, "a.b", "1", true},
                  {Op::Add, "a.c", "2", false},
                  {Op::Set, "a.c", "2", true},
                  {Op::Get, "a.c", "2", true}},
                 R"([["a", {"b": 1, "c": 2}]])"},
        PathCase{"ArrayPaddedWithNullsThenRemovedWhole", 6,
                 {{Op::Set, "list.3", "7", true},
                  {Op::Get, "list", "[null, null, null, 7]", true},
                  {Op::Get, "list.3", "7", true},
                  {Op::Get, "list.4", "0", false},
                  {Op::Remove, "list.3", "0", true},
                  {Op::Get, "list", "0", false}},
                 "[]"},
        PathCase{"MiddleRemovalKeepsIndicesTrailingNullsTrimmed", 6,
                 {{Op::Add, "list", "[1, 2, 3]", true},
                  {Op::Remove, "list.1", "0", true},
                  {Op::Get, "list", "[1, null, 3]", true},
                  {Op::Remove, "list.2", "0", true},
                  {Op::Get, "list.1", "0", false}},
                 R"([["list", [1]]])"},
        PathCase{"ArrayCreatedInsideExistingDictionary", 6,
                 {{Op::Add, "a", "{}", true},
                  {Op::Set, "a.x.0", "5", true},
                  {Op::Get, "a.x", "[5]", true}},
                 R"([["a", {"x": [5]}]])"},
        PathCase{"DecimalComponentOnDictionaryIsTextKey", 6,
                 {{Op::Add, "a", R"({"0": "zero"})", true},
                  {Op::Get, "a.0", "\"zero\"", true},
                  {Op::Set, "a.1", "\"one\"", true}},
                 R"([["a", {"0": "zero", "1": "one"}]])"},
        PathCase{"EmptyingRemovalRemovesParentsUpToParameter", 6,
                 {{Op::Add, "a", R"({"x": {"y": 1}, "k": 2})", true},
                  {Op::Remove, "a.x.y", "0", true},
                  {Op::Get, "a.x", "0", false},
                  {Op::Remove, "a.k", "0", true}},
                 "[]"},
        PathCase{"LeadingDotIsPlainKey", 6,
                 {{Op::Set, ".a.b", "1", true},
                  {Op::Get, ".a.b", "1", true},
                  {Op::Get, ".a", "0", false}},
                 R"([[".a.b", 1]])"},
        PathCase{"EmptyComponentsFailEverywhere", 6,
                 {{Op::Add, "a", R"({"b": {"c": 1}})", true},
                  {Op::Set, "a..c", "2", false},
                  {Op::Get, "a..c", "0", false},
                  {Op::Remove, "a..c", "0", false},
                  {Op::Set, "a.b.", "2", false},
                  {Op::Set, "n..x", "2", false},
                  {Op::Set, "a.z..x", "2", false}},
                 R"([["a", {"b": {"c": 1}}]])"},
        PathCase{"SetWithoutAddNeverCreates", 6,
                 {{Op::SetNoAdd, "a.b", "1", false},
                  {Op::SetNoAdd, "plain", "1", false},
                  {Op::Add, "a", R"({"b": 1})", true},
                  {Op::SetNoAdd, "a.c", "2", false},
                  {Op::SetNoAdd, "a.b", "3", true}},
                 R"([["a", {"b": 3}]])"},
        PathCase{"PathThroughScalarFails", 6,
                 {{Op::Add, "s", "5", true},
                  {Op::Set, "s.x", "1", false},
                  {Op::Get, "s.x", "0", false}},
                 R"([["s", 5]])"},
        PathCase{"HugeIndexRefusedWithoutAllocation", 6,
                 {{Op::Set, "x.4000000000", "1", false},
                  {Op::Set, "x.4096", "1", false},
                  {Op::Set, "x.-1", "1", false},
                  {Op::Add, "x.99999999999999999999999", "1", false},
                  {Op::Add, "x", "[0]", true},
                  {Op::Set, "x.5000", "1", false}},
                 R"([["x", [0]]])"},
        PathCase{"FailedDeepStoreLeavesValueAsItWas", 6,
                 {{Op::Add, "a", R"({"k": [1]})", true},
                  {Op::Set, "a.n.q.5000", "1", false},
                  {Op::Set, "a.k.5.z.5000", "1", false},
                  {Op::Set, "a.k.0.z", "1", false}},
                 R"([["a", {"k": [1]}]])"},
        PathCase{"Version5HasNoPathsNorStructuredValues", 5,
                 {{Op::Set, "a.b", "1", true},
                  {Op::Get, "a.b", "1", true},
                  {Op::Get, "a", "0", false},
                  {Op::Set, "d", "{}", false},
                  {Op::Set, "l", "[1]", false}},
                 R"([["a.b", 1]])"},
        PathCase{"PlainKeyReplaced", 6,
                 {{Op::Set, "plain", "1", true}, {Op::Set, "plain", "\"two\"", true}},
                 R"([["plain", "two"]])"}),
    [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// The table above refuses x.4096, so 4095 is the last index an array is grown to. Nulls fill 0 to
// 4094, giving 4096 elements inside a single parameter.
TEST(ParamGroup, LargestCreatedIndexIsAccepted) {
    JxEdLibParamGroup group(6);
    EXPECT_TRUE(group.setParam("y.4095", JxVariant(int32_t(1)), true));
    EXPECT_EQ(group.count(), 1u);
    JxVariant list;
    EXPECT_TRUE(group.getParam("y", list));
    EXPECT_EQ(list.count(), 4096u);
}

// Version 6 accepts dictionaries and arrays through setParam, but a buffer is refused there as
// well, and the refusal leaves no empty parameter under the key.
TEST(ParamGroup, BufferRefusedInEveryVersion) {
    for (int32_t version : {5, 6}) {
        JxEdLibParamGroup group(version);
        JxVariant buffer;
        buffer.makeBuffer();
        buffer.setBufferData("ab", 2);
        EXPECT_FALSE(group.setParam("b", buffer, true)) << version;
        EXPECT_EQ(group.count(), 0u);
    }
}

TEST(ParamGroup, IntegerKeysAndOrderedWalk) {
    JxEdLibParamGroup group(6);
    EXPECT_TRUE(group.addParam(JxVariant(int32_t(7)), JxVariant("seven")));
    EXPECT_TRUE(group.addParam("z", JxVariant(int32_t(1))));
    EXPECT_TRUE(group.addParam("a", JxVariant(int32_t(2))));
    // The duplicate check covers integer keys too, and the first value stays.
    EXPECT_FALSE(group.addParam(JxVariant(int32_t(7)), JxVariant("again")));
    JxVariant key, value;
    EXPECT_TRUE(group.getParamAt(0, key, value));
    EXPECT_EQ(key.type(), JxVariant::kInt32);
    EXPECT_EQ(value.toString(), "seven");
    // "a" was added last and comes last, although it sorts before "z": the walk follows insertion,
    // not key order.
    EXPECT_TRUE(group.getParamAt(2, key, value));
    EXPECT_EQ(key.toString(), "a");
    // Given a value first, to show that asking past the end sets it to null.
    value = JxVariant(int32_t(5));
    EXPECT_FALSE(group.getParamAt(3, key, value));
    EXPECT_TRUE(value.isNull());

    // Removing from the middle keeps the others' order and their index entries.
    EXPECT_TRUE(group.removeParam("z"));
    EXPECT_FALSE(group.removeParam("z"));
    EXPECT_EQ(dump(group), canonicalJson(R"([[7, "seven"], ["a", 2]])"));
    // "a" has moved from place 2 to place 1, so a lookup still using its former place would miss
    // it.
    EXPECT_TRUE(group.getParam("a", value));
    EXPECT_EQ(value.toInt32(), 2);
}

TEST(ParamGroup, InPlaceAccessorsSeeTheStoredParameters) {
    JxEdLibParamGroup group(6);
    group.addParam("gain", JxVariant(int32_t(3)));
    group.addParam("fx.0.level", JxVariant(int32_t(4)));   // a path: parameter "fx"
    const JxVariant* gain = group.findParamValue("gain");
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->toInt32(), 3);
    // A set on a present key has to write into the stored value. If it replaced the parameter
    // instead, the pointer taken above would no longer see the change.
    group.setParam("gain", JxVariant(int32_t(8)), false);
    EXPECT_EQ(gain->toInt32(), 8);   // the stored value itself, not a copy
    EXPECT_EQ(group.findParamValue("missing"), nullptr);
    // Paths are read by getParam only; the path's own parameter is plain.
    EXPECT_EQ(group.findParamValue("fx.0.level"), nullptr);
    ASSERT_NE(group.findParamValue("fx"), nullptr);
    EXPECT_EQ(group.findParamValue("fx")->type(), JxVariant::kArray);

    ASSERT_NE(group.paramAt(1), nullptr);
    // The path added one parameter, its head, at place 1; "level" lives inside the array and has
    // no place of its own.
    EXPECT_EQ(group.paramAt(1)->key.toString(), "fx");
    EXPECT_EQ(group.paramAt(2), nullptr);
}

// A match needs the same key body, not just equal text, so null here means "not confirmed at this
// place" and not "missing". A caller that gets null still has to do an ordinary lookup.
TEST(ParamGroup, ValueAtAPlaceIsGivenOnlyForTheVeryKeyStoredThere) {
    JxEdLibParamGroup defaults(6);
    defaults.addParam("gain", JxVariant(int32_t(3)));
    defaults.addParam("level", JxVariant(int32_t(4)));
    JxEdLibParamGroup group(6);
    // Takes place 0, so the defaults' places 0 and 1 become 1 and 2 in this group.
    group.addParam("@model", JxVariant("Amp"));
    group.addParams(defaults);   // its keys share the defaults' bodies
    // These refer to the defaults' own keys, because a key built afresh from the same text has
    // another body and would not match.
    const JxVariant& gain = defaults.paramAt(0)->key;
    const JxVariant& level = defaults.paramAt(1)->key;
    EXPECT_EQ(group.valueAtIfSameKey(1, gain), group.findParamValue(gain));
    EXPECT_EQ(group.valueAtIfSameKey(2, level), group.findParamValue(level));
    EXPECT_EQ(group.valueAtIfSameKey(2, gain), nullptr);              // another key's place
    EXPECT_EQ(group.valueAtIfSameKey(1, JxVariant("gain")), nullptr); // equal text, own body
    EXPECT_EQ(group.valueAtIfSameKey(3, gain), nullptr);              // past the end
    // Place 0 holds the text key "@model"; an integer key gets null there even though its number
    // equals the place.
    EXPECT_EQ(group.valueAtIfSameKey(0, JxVariant(int32_t(0))), nullptr);

    // A key with a '.' may be a path in some version: never given here.
    JxEdLibParamGroup older(5);
    older.addParam("a.b", JxVariant(int32_t(1)));
    // The ordinary lookup finds the key, which shows that the null below is due to its '.' and not
    // to absence.
    ASSERT_NE(older.findParamValue(older.paramAt(0)->key), nullptr);
    EXPECT_EQ(older.valueAtIfSameKey(0, older.paramAt(0)->key), nullptr);
}

// The group driven side by side with a map and an insertion-order list by
// the same random operations, over enough keys that the index grows twice;
// clears and copies in between.
TEST(ParamGroup, AgreesWithAnOracleThroughGrowthRemovalAndClear) {
    JxEdLibParamGroup group(6);
    std::map<std::string, int32_t> values;
    std::vector<std::string> order;
    // The fixed seed makes a failing step repeatable. The engine's output is set by the C++
    // standard, while that of the library's distributions is not, hence the plain remainders
    // below.
    std::mt19937 rng(74);
    for (int step = 0; step < 6000; ++step) {
        const std::string key = "p" + std::to_string(rng() % 160);
        const auto value = static_cast<int32_t>(rng() % 1000);
        // Taken before the operation, since it decides what add and remove must return and whether
        // the order list grows.
        const bool present = values.count(key) != 0;
        // Of twenty draws six add, four set, five remove, one may clear and four copy. Additions
        // outweigh removals, so the group fills up between clears.
        switch (rng() % 20) {
        case 0: case 1: case 2: case 3: case 4: case 5:
            ASSERT_EQ(group.addParam(key.c_str(), JxVariant(value)), !present) << step;
            if (!present) {
                values[key] = value;
                order.push_back(key);
            }
            break;
        case 6: case 7: case 8: case 9:
            ASSERT_TRUE(group.setParam(key.c_str(), JxVariant(value), true)) << step;
            // Only a new key joins the end of the order; setting a present one keeps its place.
            if (!present) order.push_back(key);
            values[key] = value;
            break;
        case 10: case 11: case 12: case 13: case 14:
            ASSERT_EQ(group.removeParam(key.c_str()), present) << step;
            if (present) {
                values.erase(key);
                order.erase(std::find(order.begin(), order.end(), key));
            }
            break;
        case 15:
            // Clears on about one step in 140 (20 times 7). Clearing on each such draw would keep
            // the group too small to grow its index.
            if (step % 7 == 0) {
                group.clear();
                values.clear();
                order.clear();
            }
            break;
        default: {
            // Goes through both the copy constructor and assign, so the lookups below also test
            // the index each of them leaves.
            JxEdLibParamGroup copy(group);
            group.assign(copy);
            break;
        }
        }
        ASSERT_EQ(group.count(), order.size()) << step;
        // Looking up each key after each step pins an index error to the operation that caused it,
        // not to a later one that trips over it.
        for (const auto& [k, v] : values) {
            const JxVariant* stored = group.findParamValue(k.c_str());
            ASSERT_NE(stored, nullptr) << step << " " << k;
            ASSERT_EQ(stored->toInt32(), v) << step << " " << k;
        }
        // The loop above asks only for present keys; this one also catches a key still found after
        // its removal or a clear.
        ASSERT_EQ(group.findParamValue(key.c_str()) != nullptr, values.count(key) != 0) << step;
    }
    for (uint32_t i = 0; i < order.size(); ++i) EXPECT_EQ(group.paramAt(i)->key.toString(), order[i].c_str());
}

// A key is a path when its first '.' comes after its first byte, wherever in
// the text that is: keys of one to three words and a byte more, with the '.'
// at every place or nowhere. A path stores under its head; one ending in its
// '.' has an empty last component and is refused.
TEST(ParamGroup, DotAtEveryPlaceOfKeysUpToThreeWords) {
    // 25 bytes are three words of eight and one more, so the '.' falls at each position within a
    // word and on both sides of each word boundary.
    for (uint32_t length = 1; length <= 25; ++length) {
        for (uint32_t dot = 0; dot <= length; ++dot) {   // length: no '.'
            std::string text(length, 'k');
            if (dot < length) text[dot] = '.';
            SCOPED_TRACE(text);
            JxEdLibParamGroup group(6);
            // With three bytes: ".kk" and "kkk" are plain, "k.k" is a path stored under "k", and
            // "kk." is a path that is refused.
            const bool path = dot >= 1 && dot < length;
            const bool stored = group.setParam(text.c_str(), JxVariant(int32_t(1)), true);
            if (path && dot == length - 1) {
                EXPECT_FALSE(stored);
                // The refusal must come before the head is created, or an empty "kk" would be left
                // in the group.
                EXPECT_EQ(group.count(), 0u);
                continue;
            }
            ASSERT_TRUE(stored);
            ASSERT_EQ(group.count(), 1u);
            const std::string key = path ? text.substr(0, dot) : text;
            EXPECT_EQ(group.paramAt(0)->key.toString(), key.c_str());
            // The new container is a dictionary because the rest of the key is letters; a decimal
            // rest would make it an array.
            EXPECT_EQ(group.paramAt(0)->value.type(), path ? JxVariant::kDictionary : JxVariant::kInt32);
            JxVariant out;
            EXPECT_TRUE(group.getParam(text.c_str(), out));
            EXPECT_EQ(out.toInt32(), 1);
        }
    }
    // Characters of more than one byte before the '.' leave it a path.
    JxEdLibParamGroup group(6);
    // The head is five bytes long, two for each accented letter and one for the t. The t and the
    // '.' also end the hex escapes; a letter from a to f in their place would be read as part of
    // the escape.
    ASSERT_TRUE(group.setParam("\xC3\xA9t\xC3\xA9.x", JxVariant(int32_t(2)), true));
    EXPECT_EQ(group.paramAt(0)->key.toString(), "\xC3\xA9t\xC3\xA9");
}

// Keys of every length to three words that differ in one byte only (first,
// middle or last) are all different keys, each found again with its value,
// also through a text cut from a longer one (its old bytes left past the end).
TEST(ParamGroup, KeysDifferingInOneByteStayApart) {
    JxEdLibParamGroup group(6);
    std::vector<std::pair<std::string, int32_t>> keys;
    for (uint32_t length = 1; length <= 25; ++length) {
        // For length 1 all three places are 0, and for length 2 the middle is also the last, so
        // some texts come up twice and are skipped below.
        for (uint32_t at : {0u, length / 2, length - 1}) {
            for (char c : {'a', 'b'}) {
                std::string text(length, 'x');
                text[at] = c;
                if (std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return k.first == text; }) !=
                    keys.end())
                    continue;
                // The value is the key's position in the list, so no two keys share one and a
                // mix-up between keys shows as a wrong number.
                const auto value = static_cast<int32_t>(keys.size());
                ASSERT_TRUE(group.addParam(text.c_str(), JxVariant(value))) << text;
                keys.emplace_back(text, value);
            }
        }
    }
    // 144 keys in all: 2 of length 1, 4 of length 2 and 6 for each of the 23 longer lengths.
    ASSERT_EQ(group.count(), keys.size());
    for (const auto& [text, value] : keys) {
        // The refused add carries -1, a value no key has, so the check below would notice if it
        // overwrote the stored one.
        EXPECT_FALSE(group.addParam(text.c_str(), JxVariant(int32_t(-1)))) << text;
        const JxVariant* stored = group.findParamValue(text.c_str());
        ASSERT_NE(stored, nullptr) << text;
        EXPECT_EQ(stored->toInt32(), value) << text;
        JxString cut((text + "zzzzzzzz").c_str());
        // Hashing or comparing whole words must leave out the bytes past the new length, or the
        // cut key would not equal the stored one of the same text.
        cut.truncate(uint32_t(text.size()));
        stored = group.findParamValue(JxVariant(cut));
        ASSERT_NE(stored, nullptr) << text;
        EXPECT_EQ(stored->toInt32(), value) << text;
    }
    // No stored key contains a 'c', so these miss at each length in use.
    for (uint32_t length = 1; length <= 25; ++length)
        EXPECT_EQ(group.findParamValue(std::string(length, 'c').c_str()), nullptr) << length;
}

// The path column counts only when plain is false; there, null means that the path leads nowhere.
struct StoredKeyCase {
    const char* name;
    const char* key;       // stored whole by a version-5 group, then looked up in version 6
    const char* nested;    // JSON of "a" stored beside it, or null
    bool plain;            // still the stored key itself in version 6
    const char* path;      // JSON getParam gives through the path when not plain, or null
};

void PrintTo(const StoredKeyCase& c, std::ostream* os) { *os << c.name; }

class ParamGroupStoredKeys : public testing::TestWithParam<StoredKeyCase> {};

// Keys a version-5 group stored whole are read by the version the group has
// when it is read: after a change to 6 a dotted one is a path, in the group
// itself, in a copy and in a group copied from it, while a key without a '.'
// after its first character stays the stored key.
TEST_P(ParamGroupStoredKeys, ReadByTheGroupsVersionAfterAChange) {
    const StoredKeyCase& c = GetParam();
    JxEdLibParamGroup old(5);
    // Must be the first parameter added, since the check at the end reads it back from place 0.
    ASSERT_TRUE(old.addParam(c.key, JxVariant(int32_t(1))));
    if (c.nested) {
        // addParam takes a structured value in version 5 although setParam refuses one there,
        // which lets "a" stand beside the dotted key.
        ASSERT_TRUE(old.addParam("a", parseJson(c.nested)));
    }
    // The second group is of version 5 as well, so the dotted key is taken over whole; a version 6
    // group would store it as a path.
    JxEdLibParamGroup copied(old), added(5);
    added.addParams(old);
    for (JxEdLibParamGroup* group : {&old, &copied, &added}) {
        // Changed only after the copies were made, so all three groups hold the key as version 5
        // stored it and must read it anew.
        group->setVersion(6);
        const JxVariant* stored = group->findParamValue(c.key);
        // A dotted key is no longer found under its own text, although the group still holds it.
        EXPECT_EQ(stored != nullptr, c.plain);
        JxVariant value;
        const bool got = group->getParam(c.key, value);
        if (c.plain) {
            EXPECT_TRUE(got);
            EXPECT_EQ(value.toInt32(), 1);
            EXPECT_TRUE(group->setParam(c.key, JxVariant(int32_t(2)), false));
            EXPECT_EQ(group->findParamValue(c.key)->toInt32(), 2);
        } else {
            EXPECT_EQ(got, c.path != nullptr);
            if (c.path) {
                EXPECT_EQ(toJson(value), canonicalJson(c.path));
            }
            // With nothing to be created, this succeeds only if the path leads to an existing
            // value, and then changes that nested value.
            EXPECT_EQ(group->setParam(c.key, JxVariant(int32_t(2)), false), c.path != nullptr);
            // The stored key itself is left as it was.
            JxVariant key, kept;
            ASSERT_TRUE(group->getParamAt(0, key, kept));
            // Still 1 and not 2: the set went through the path, or failed, but did not touch the
            // dotted parameter.
            EXPECT_EQ(kept.toInt32(), 1);
        }
    }
}

// In DottedBesideItsHead the group holds "a.b" with 1 and "a" with {"b": 7}; version 6 gives 7.
// ".a.b" stays plain even with "a" beside it, because its first '.' is its first byte. The empty
// key is plain too, having no '.' at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParamGroupStoredKeys,
    testing::Values(StoredKeyCase{"DottedWithoutItsHead", "a.b", nullptr, false, nullptr},
                    StoredKeyCase{"DottedBesideItsHead", "a.b", R"({"b": 7})", false, "7"},
                    StoredKeyCase{"DottedAfterAWideCharacter", "\xC3\xA9.b", nullptr, false, nullptr},
                    StoredKeyCase{"DotFirst", ".a.b", R"({"b": 7})", true, nullptr},
                    StoredKeyCase{"NoDot", "ab", R"({"b": 7})", true, nullptr},
                    StoredKeyCase{"Empty", "", R"({"b": 7})", true, nullptr}),
    [](const testing::TestParamInfo<StoredKeyCase>& info) { return std::string(info.param.name); });

TEST(ParamGroup, AssignCopiesOrderAndIsIndependent) {
    JxEdLibParamGroup source(5);
    source.addParam("z", JxVariant(int32_t(1)));
    source.addParam("a", parseJson(R"({"x": [1, 2]})"));
    // Has another version and a parameter of its own, so that assign is seen to replace both
    // instead of merging.
    JxEdLibParamGroup copy(6);
    copy.addParam("old", JxVariant(int32_t(0)));
    copy.assign(source);
    EXPECT_EQ(copy.version(), 5);
    EXPECT_EQ(dump(copy), dump(source));

    source.setParam("z", JxVariant(int32_t(9)), false);
    JxVariant value;
    EXPECT_TRUE(copy.getParam("z", value));
    // The source now holds 9; the copy keeps the 1 it was given.
    EXPECT_EQ(value.toInt32(), 1);
    EXPECT_FALSE(copy.getParam("old", value));

    // Assigning a group to itself must not clear it before reading from it.
    copy.assign(copy);
    EXPECT_EQ(copy.count(), 2u);
    JxEdLibParamGroup constructed(copy);
    EXPECT_EQ(dump(constructed), dump(copy));
}

// Source and target have versions of their own, so the same dotted text can be a plain key in one
// and a path in the other.
struct AddParamsCase {
    const char* name;
    int32_t targetVersion;
    std::vector<std::pair<std::string, const char*>> target;   // added first, in order
    int32_t sourceVersion;
    std::vector<std::pair<std::string, const char*>> source;
};

void PrintTo(const AddParamsCase& c, std::ostream* os) { *os << c.name; }

class ParamGroupAddParams : public testing::TestWithParam<AddParamsCase> {};

// addParams ends as addParam of each of the source's stored parameters in
// order does: same order, same values, a key already present kept as it was,
// every key found afterwards through the index.
TEST_P(ParamGroupAddParams, AgreesWithAddingEachStoredParameter) {
    const AddParamsCase& c = GetParam();
    JxEdLibParamGroup source(c.sourceVersion), bulk(c.targetVersion), oneByOne(c.targetVersion);
    for (const auto& [k, v] : c.source) source.addParam(k.c_str(), parseJson(v));
    for (const auto& [k, v] : c.target) {
        bulk.addParam(k.c_str(), parseJson(v));
        oneByOne.addParam(k.c_str(), parseJson(v));
    }
    // Builds the expected group. It walks what the source really stored, not the case's list,
    // since paths in that list may have been folded into one parameter or refused.
    for (uint32_t i = 0; i < source.count(); ++i) oneByOne.addParam(source.paramAt(i)->key, source.paramAt(i)->value);
    bulk.addParams(source);
    EXPECT_EQ(dump(bulk), dump(oneByOne));
    ASSERT_EQ(bulk.count(), oneByOne.count());
    for (uint32_t i = 0; i < oneByOne.count(); ++i) {
        const JxVariant& key = oneByOne.paramAt(i)->key;
        JxVariant a, b;
        // The outputs are compared after failed reads too, so both groups must leave the same
        // thing in them.
        EXPECT_EQ(bulk.getParam(key, a), oneByOne.getParam(key, b)) << key.toDisplayString().cString();
        EXPECT_EQ(toJson(a), toJson(b)) << key.toDisplayString().cString();
    }
    // The copies are the bulk group's own.
    source.clear();
    EXPECT_EQ(dump(bulk), dump(oneByOne));
}

// Without a given value, even numbers get a nested array and odd ones 1.5, so both structured and
// simple values are copied. The texts are held as bare pointers, so a value passed in must outlive
// the table, as the literals used here do.
std::vector<std::pair<std::string, const char*>> numbered(const char* prefix, int n, const char* value = nullptr) {
    std::vector<std::pair<std::string, const char*>> params;
    for (int i = 0; i < n; ++i)
        params.emplace_back(testsupport::joined({prefix, std::to_string(i)}), value ? value : i % 2 ? "1.5" : "[1, {\"a\": 2}]");
    return params;
}

// In StructuredFromPaths the source refuses a.d because "a" already exists, and the target keeps
// its own b, {"x": 1}, without merging in y. In DottedKeysOfAnOlderGroupBecomePaths x.y fails on
// the existing x, p.q creates p as {"q": 2}, and the plain p that follows is then a duplicate and
// is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParamGroupAddParams,
    testing::Values(
        AddParamsCase{"EmptySource", 6, {{"a", "1"}}, 6, {}},
        AddParamsCase{"IntoEmptyBeyondTheFirstIndex", 6, {}, 6, numbered("k", 70)},
        AddParamsCase{"PresentKeysKeepTheirValues", 6, {{"k3", "\"mine\""}, {"z", "0"}}, 6, numbered("k", 8)},
        AddParamsCase{"ManyIntoMany", 6, numbered("t", 40), 6, numbered("k", 40)},
        AddParamsCase{"ManyPresentKeysKeepTheirValues", 6, numbered("k", 12, "\"mine\""), 6, numbered("k", 20)},
        AddParamsCase{"PresentKeyAmongFewCopies", 6, {{"k1", "\"mine\""}}, 6, numbered("k", 3)},
        AddParamsCase{"StructuredFromPaths", 6, {{"b.x", "1"}}, 6, {{"a.b.c", "1"}, {"a.d", "2"}, {"b.y", "3"}, {"c", "4"}}},
        AddParamsCase{"DottedKeysOfAnOlderGroupBecomePaths", 6, {{"x", "0"}}, 5, {{"x.y", "1"}, {"p.q", "2"}, {"p", "3"}}},
        AddParamsCase{"DottedKeysStayWholeInAnOlderGroup", 5, {}, 6, {{"a.b", "1"}, {"a.c", "2"}}}),
    [](const testing::TestParamInfo<AddParamsCase>& info) { return std::string(info.param.name); });

// Both parameters, "a" and the dictionary under "b", are already present, so nothing is added
// while the group is both read from and written to.
TEST(ParamGroup, AddParamsFromItselfChangesNothing) {
    JxEdLibParamGroup group(6);
    group.addParam("a", JxVariant(int32_t(1)));
    group.addParam("b.c", JxVariant(int32_t(2)));
    const std::string before = dump(group);
    group.addParams(group);
    EXPECT_EQ(dump(group), before);
}

// Room made ahead keeps what the group holds findable and in order, empty or not.
TEST(ParamGroup, ReserveKeepsParametersFindableAndOrdered) {
    // Covers an empty group, a small one and one with several dozen parameters before the room is
    // made.
    for (const uint32_t held : {0u, 3u, 40u}) {
        JxEdLibParamGroup group(6);
        std::vector<std::string> keys;
        for (uint32_t i = 0; i < held; ++i) keys.push_back(testsupport::joined({"h", std::to_string(i)}));
        for (const auto& k : keys) group.addParam(k.c_str(), JxVariant(k.c_str()));
        group.reserve(held + 200);
        for (uint32_t i = 0; i < 150; ++i) keys.push_back(testsupport::joined({"n", std::to_string(i)}));
        // Uses 150 of the 200 places asked for, so these adds stay within the reserved room.
        for (uint32_t i = held; i < keys.size(); ++i) ASSERT_TRUE(group.addParam(keys[i].c_str(), JxVariant(keys[i].c_str())));
        // Asks for far less than the at least 150 parameters now held, which must neither drop any
        // nor spoil the lookups.
        group.reserve(10);
        ASSERT_EQ(group.count(), keys.size()) << held;
        for (uint32_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(group.paramAt(i)->key.toString(), keys[i].c_str()) << held;
            const JxVariant* v = group.findParamValue(keys[i].c_str());
            ASSERT_NE(v, nullptr) << held << " " << keys[i];
            EXPECT_EQ(v->toString(), keys[i].c_str());
        }
        // "n7" was added after the reserve, so duplicates must be recognised among those
        // parameters too.
        EXPECT_FALSE(group.addParam("n7", JxVariant(int32_t(0)))) << held;
    }
}

TEST(NestedValue, ListKeysOfLeaves) {
    JxVariant value = parseJson(R"({"x": [1, {"y": 2}], "e": [], "f": {}})");
    // JSON can only give text keys, so the integer key is put in by hand. It does not appear in
    // the expected list: such a key is passed over.
    value.asDictionary()->getOrCreate(JxVariant(int32_t(3)), JxVariant(int32_t(4)));
    JxVariantArray out;
    // Put in beforehand to show that the listing appends to the array and does not clear it.
    out.append(JxVariant("kept"));
    // Only leaves are listed, each under its full path: x gives tone.x.0 and tone.x.1.y, while the
    // empty e and f have no leaf and leave no trace.
    listNestedKeys("tone", value, out);
    JxVariant listed;
    listed.makeArray();
    for (uint32_t i = 0; i < out.count(); ++i) listed.append(out.at(i));
    EXPECT_EQ(toJson(listed), canonicalJson(R"(["kept", "tone.x.0", "tone.x.1.y"])"));
}

TEST(NestedValue, DecimalComponents) {
    struct Row {
        const char* text;
        bool decimal;
        uint64_t index;
    };
    // A sign is allowed, and -1 wraps round to UINT64_MAX, the value that digits too many for 64
    // bits also give. Both count as decimal but lie far beyond the largest index an array is grown
    // to, so as path parts they are refused there. An empty text, a lone sign, a leading space or
    // a trailing letter is not decimal.
    const Row rows[] = {{"0", true, 0},        {"42", true, 42},   {"+3", true, 3},
                        {"-1", true, UINT64_MAX}, {"-0", true, 0}, {"", false, 0},
                        {"1a", false, 0},      {" 1", false, 0},   {"-", false, 0},
                        {"99999999999999999999999", true, UINT64_MAX}};
    for (const Row& r : rows) {
        uint64_t index = 12345;
        EXPECT_EQ(nestedPathIndex(r.text, index), r.decimal) << r.text;
        // For text that is not decimal only the false result is checked, so nothing is promised
        // about the index then.
        if (r.decimal) {
            EXPECT_EQ(index, r.index) << r.text;
        }
    }
}

}  // namespace
