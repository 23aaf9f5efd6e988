// Variant construction, ownership, deep copies, access and the shared null.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "null_string.h"

namespace {

// A variant is null either by its type or as a string variant without a string object. The second
// form still reports kString, so code must ask isNull and not test the type.
TEST(VariantNull, BothFormsAreNullAndCopiesOfTheEmptyFormAreNot) {
    JxVariant def;
    EXPECT_EQ(def.type(), JxVariant::kNull);
    EXPECT_TRUE(def.isNull());

    // The value has to arrive here without a copy in between, because copying would turn it into
    // an empty string that is not null.
    JxVariant noString = nullString();
    EXPECT_EQ(noString.type(), JxVariant::kString);
    EXPECT_TRUE(noString.isNull());
    // The types differ, yet the two forms of null compare as equal in both directions.
    EXPECT_EQ(noString.compare(def), 0);
    EXPECT_EQ(def.compare(noString), 0);

    JxVariant empty("");
    EXPECT_FALSE(empty.isNull());
    // The cast picks the constructor for text. A null pointer passed there makes an empty string,
    // not a null variant.
    JxVariant fromNullText(static_cast<const char*>(nullptr));
    EXPECT_FALSE(fromNullText.isNull());
    EXPECT_STREQ(fromNullText.toString().cString(), "");

    JxVariant copy(noString);   // the copy gets an empty string object
    EXPECT_EQ(copy.type(), JxVariant::kString);
    EXPECT_FALSE(copy.isNull());

    JxVariant opaque;
    opaque.setNull(7);
    EXPECT_FALSE(opaque.isNull());
    JxVariant opaqueCopy(opaque);
    EXPECT_FALSE(opaqueCopy.isNull());
    EXPECT_EQ(opaqueCopy.compare(opaque), -1);   // unequal to everything, itself included
    EXPECT_EQ(opaque.compare(opaque), -1);
}

TEST(VariantOwnership, DestroyedContainersKeepTheirTypeAndReadEmpty) {
    // Containers destroy elements in place and later overwrite the slot.
    alignas(JxVariant) unsigned char raw[4][sizeof(JxVariant)];
    auto* s = new (raw[0]) JxVariant("text");
    auto* a = new (raw[1]) JxVariant();
    a->makeArray();
    a->append(JxVariant(1));
    auto* d = new (raw[2]) JxVariant();
    d->makeDictionary();
    (*d)["k"] = JxVariant(2);
    auto* b = new (raw[3]) JxVariant();
    b->makeBuffer();
    b->setBufferData("ab", 2);
    for (JxVariant* v : {s, a, d, b}) v->~JxVariant();

    EXPECT_EQ(s->type(), JxVariant::kString);
    EXPECT_TRUE(s->isNull());
    EXPECT_EQ(a->type(), JxVariant::kArray);
    // count must cope with a container type whose container is gone, and answer 0 for it.
    EXPECT_EQ(a->count(), 0u);
    EXPECT_EQ(a->asArray(), nullptr);
    EXPECT_EQ(d->type(), JxVariant::kDictionary);
    EXPECT_EQ(d->count(), 0u);
    EXPECT_EQ(b->type(), JxVariant::kBuffer);
    EXPECT_EQ(b->getBufferData(), nullptr);
    // Overwriting a destroyed slot must not free anything twice.
    *a = JxVariant(5);
    EXPECT_EQ(a->toInt32(), 5);
}

// Gives the copy tests a dictionary with three keys that covers the kinds of child: a string, an
// array of three dictionaries with ids 0 to 2, and a buffer of three bytes. Later counts, such as
// 3 keys and 3 blocks, depend on this shape.
JxVariant makeTree() {
    JxVariant root;
    root.makeDictionary();
    root["name"] = JxVariant("preset");
    // Reading the missing key inserts it as null. The reference then leads to the stored value, so
    // makeArray changes the tree itself and not a copy.
    JxVariant& blocks = root["blocks"];
    blocks.makeArray();
    for (int i = 0; i < 3; ++i) {
        JxVariant block;
        block.makeDictionary();
        block["id"] = JxVariant(i);
        // The array takes its own copy, since block is a local that ends with this pass of the
        // loop.
        blocks.append(block);
    }
    root["raw"].makeBuffer();
    root["raw"].setBufferData("\x01\x02\x03", 3);
    return root;
}

// Changes a child of each kind through the copy and then reads the source again. A child shared by
// mistake would show up as a changed name, a fourth block, an id of 99 or other bytes.
TEST(VariantCopy, DeepCopyIsIndependentOfItsSource) {
    JxVariant original = makeTree();
    JxVariant copy(original);

    copy["name"] = JxVariant("changed");
    copy["blocks"].at(1)["id"] = JxVariant(99);
    copy["blocks"].append(JxVariant(4));
    copy["raw"].setBufferData("zz", 2);
    copy["added"] = JxVariant(true);

    EXPECT_STREQ(original["name"].toString().cString(), "preset");
    EXPECT_EQ(original["blocks"].count(), 3u);
    EXPECT_EQ(original["blocks"].at(1)["id"].toInt32(), 1);
    // Stops the test if the size is wrong, because the memcmp below reads three bytes.
    ASSERT_EQ(original["raw"].count(), 3u);
    EXPECT_EQ(std::memcmp(original["raw"].getBufferData(), "\x01\x02\x03", 3), 0);
    EXPECT_EQ(original.count(), 3u);
    // Different dictionary objects, not merely equal content.
    EXPECT_NE(original.asDictionary(), copy.asDictionary());

    // Assignment copies deeply too, and the target's old tree goes.
    JxVariant target = makeTree();
    target = original;
    target["blocks"].at(0)["id"] = JxVariant(-1);
    EXPECT_EQ(original["blocks"].at(0)["id"].toInt32(), 0);
}

// A deep copy duplicates the containers but not the characters of the strings in them. Equal body
// pointers prove the sharing.
TEST(VariantCopy, StringsShareOneBodyUntilChanged) {
    JxVariant a;
    a.makeDictionary();
    a["s"] = JxVariant("shared text");
    JxVariant b(a);
    EXPECT_EQ(a["s"].toString().body(), b["s"].toString().body());
    JxString changed = b["s"].toString();
    // The appended string still shares its body with both dictionaries at this point, so append
    // has to move to a body of its own first. Otherwise a would read "shared text!" as well.
    changed.append("!");
    b["s"] = JxVariant(changed);
    EXPECT_NE(a["s"].toString().body(), b["s"].toString().body());
    EXPECT_STREQ(a["s"].toString().cString(), "shared text");
}

// Copies of a string variant share one string object; whatever happens to one
// copy, the others still read the text.
TEST(VariantCopy, ACopysStringOutlivesEveryChangeToTheOthers) {
    // Each entry makes a variant let go of its string in another way. The "moved from" entry hands
    // its share to a local, which drops it when the lambda ends.
    const struct {
        const char* what;
        std::function<void(JxVariant&)> change;
    } kCases[] = {
        {"assigned other text", [](JxVariant& v) { v = JxVariant("other"); }},
        {"assigned a number", [](JxVariant& v) { v = JxVariant(int32_t(7)); }},
        {"turned into a buffer", [](JxVariant& v) { ASSERT_TRUE(v.stringToBuffer()); }},
        {"set to null", [](JxVariant& v) { v.setNull(); }},
        {"moved from", [](JxVariant& v) { JxVariant taken(std::move(v)); }},
        {"made a dictionary", [](JxVariant& v) { v.makeDictionary(); }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // Runs each change once on the copy and once on the source, since neither may act as the
        // sole owner of the string.
        for (bool changeSource : {false, true}) {
            // Held by pointer so that either one can be destroyed early, while the others are
            // still being read.
            auto source = std::make_unique<JxVariant>(JxVariant("kept text"));
            auto copy = std::make_unique<JxVariant>(*source);
            JxVariant assigned;
            assigned = *copy;
            // Compares addresses: the variants point to the same string object, not to equal
            // texts.
            ASSERT_EQ(source->asString(), copy->asString());
            ASSERT_EQ(source->asString(), assigned.asString());
            JxVariant& changed = changeSource ? *source : *copy;
            JxVariant& kept = changeSource ? *copy : *source;
            // A failed ASSERT inside a change leaves just that lambda, so the checks below still
            // run.
            c.change(changed);
            EXPECT_STREQ(kept.toString().cString(), "kept text");
            EXPECT_STREQ(assigned.toString().cString(), "kept text");
            // The changed one is dropped first: the others keep the string.
            (changeSource ? source : copy).reset();
            EXPECT_STREQ(kept.toString().cString(), "kept text");
            EXPECT_EQ(kept.compare(assigned), 0);
        }
    }
}

// Copies that share a string may live on different threads; the last one to
// go, on whichever thread, frees it once.
TEST(VariantCopy, CopiesSharingAStringDieOnAnyThread) {
    for (int round = 0; round < 20; ++round) {
        auto original = std::make_unique<JxVariant>(JxVariant("a key every block copies"));
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // The capture is copied on the starting thread, before the new thread runs. That keeps
            // it valid however early the reset below happens.
            threads.emplace_back([copy = JxVariant(*original)] {
                for (int i = 0; i < 200; ++i) {
                    // Takes and drops two more shares per pass while the other threads do the
                    // same, so the share count is changed from several threads at once.
                    JxVariant again(copy);
                    JxVariant assigned;
                    assigned = again;
                    EXPECT_EQ(assigned.compare(copy), 0);
                }
                EXPECT_STREQ(copy.toString().cString(), "a key every block copies");
            });
        }
        // The threads may still be running, so the last share can end on one of them instead of
        // here.
        original.reset();
        // Needed before the vector goes, because destroying a thread that was not joined ends the
        // program.
        for (auto& t : threads) t.join();
    }
}

// asString gives access to the stored string without a conversion, so an integer or a buffer
// yields a null pointer rather than a text.
TEST(VariantAccess, AsStringIsTheStoredStringItself) {
    JxVariant text("abc");
    ASSERT_NE(text.asString(), nullptr);
    EXPECT_EQ(*text.asString(), "abc");
    JxVariant copy(text);
    EXPECT_EQ(copy.asString()->body(), text.asString()->body());
    EXPECT_EQ(JxVariant(int32_t(1)).asString(), nullptr);
    JxVariant buffer("abc");
    ASSERT_TRUE(buffer.stringToBuffer());
    EXPECT_EQ(buffer.asString(), nullptr);
}

// In these cases the source lives inside the target, so freeing or moving the target's storage too
// early would destroy the value being read.
TEST(VariantCopy, AssigningFromOwnDescendantKeepsTheValue) {
    // The copy must be taken before the old tree (which owns the source) goes.
    JxVariant v = makeTree();
    v = v["blocks"];
    ASSERT_EQ(v.type(), JxVariant::kArray);
    ASSERT_EQ(v.count(), 3u);
    EXPECT_EQ(v.at(2)["id"].toInt32(), 2);

    JxVariant w = makeTree();
    // Taking by move has the same need: the block must be detached before the tree that holds it
    // is released. The block at index 1 carries id 1.
    w = std::move(w["blocks"].at(1));
    EXPECT_EQ(w["id"].toInt32(), 1);

    JxVariant x = makeTree();
    x.copyFrom(x["name"]);
    EXPECT_STREQ(x.toString().cString(), "preset");

    // Appending an element of the same array to it, across a regrowth.
    JxVariant arr;
    arr.makeArray();
    arr.append(JxVariant("first"));
    // at(0) refers into the array's own storage, and 21 elements exceed the initial room of eight.
    // The value must therefore be secured before the storage is replaced.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(arr.append(arr.at(0)));
    EXPECT_STREQ(arr.at(20).toString().cString(), "first");

    // An array appended to itself gets a copy of what it held before.
    ASSERT_TRUE(arr.append(arr));
    ASSERT_EQ(arr.count(), 22u);
    // The inner copy holds the 21 elements from before the append and does not contain itself.
    EXPECT_EQ(arr.at(21).count(), 21u);

    JxVariant dict = makeTree();
    // The right side is just a reference, and the left side inserts "self" before the assignment
    // copies anything. The copy thus sees the three keys of the tree plus the new one, which makes
    // 4.
    dict["self"] = dict;
    EXPECT_EQ(dict["self"].count(), 4u);   // the new key was already there, null
    EXPECT_TRUE(dict["self"]["self"].isNull());
}

// Access that fails returns a reference and not an error, so the address is the same for a bad
// index, a scalar and a wrong kind of key. Two misses therefore alias each other.
TEST(VariantAccess, FailedAccessReturnsOneSharedNull) {
    JxVariant arr;
    arr.makeArray();
    for (int i = 0; i < 3; ++i) arr.append(JxVariant(i));
    JxVariant scalar(5);

    JxVariant& miss1 = arr.at(5);
    // Index 3 is the first one past the end of three elements.
    JxVariant& miss2 = arr.at(3);
    JxVariant& miss3 = scalar.at(0);
    EXPECT_TRUE(miss1.isNull());
    EXPECT_EQ(&miss1, &miss2);
    EXPECT_EQ(&miss1, &miss3);
    EXPECT_EQ(arr.at(2).toInt32(), 2);

    JxVariant& member1 = scalar["a"];
    JxVariant& member2 = arr["b"];
    EXPECT_TRUE(member1.isNull());
    EXPECT_EQ(&member1, &member2);
    EXPECT_EQ(&scalar[JxVariant(1)], &arr[JxVariant(2)]);
    // A failed access must leave the container as it was, without adding an element.
    EXPECT_EQ(arr.count(), 3u);
    EXPECT_EQ(scalar.toInt32(), 5);
}

// The null is shared by unrelated callers, so a write that took effect would appear in later
// misses elsewhere. Each way of changing a variant has to check for it.
TEST(VariantAccess, WritesThroughTheSharedNullAreIgnored) {
    JxVariant scalar(1);
    JxVariant arr;
    arr.makeArray();

    // Every mutating path a caller could take through the returned reference.
    scalar.at(0) = JxVariant(42);
    scalar["x"] = JxVariant("text");
    scalar[JxVariant(3)] = JxVariant(3.5f);
    JxVariant moved("moved");
    // Move assignment is a path of its own and needs the same guard as the copying one.
    arr.at(9) = std::move(moved);
    scalar.at(1).makeDictionary();
    scalar.at(1)["inner"] = JxVariant(1);
    scalar["y"].makeArray();
    scalar["y"].append(JxVariant(1));
    // Callers of makeBuffer must be ready for a null pointer, which is the result when the target
    // is the shared null.
    EXPECT_EQ(scalar["z"].makeBuffer(), nullptr);
    scalar.at(2).setNull(99);
    scalar.at(2).copyFrom(JxVariant(8));

    // Reads the null again through the three kinds of access, so a leftover from any write above
    // would be seen.
    for (const JxVariant* v : {&scalar.at(0), &scalar["q"], &scalar[JxVariant(0)]}) {
        EXPECT_EQ(v->type(), JxVariant::kNull);
        EXPECT_TRUE(v->isNull());
        EXPECT_EQ(v->count(), 0u);
        EXPECT_EQ(v->toInt32(), 0);
    }
}

TEST(VariantAccess, MissingKeyIsInsertedOnlyThroughTheWritableAccess) {
    JxVariant dict;
    dict.makeDictionary();
    dict["present"] = JxVariant(1);

    // The const reference selects the read-only operator, which returns null for a missing key and
    // leaves the count at 1. The writable operator inserts the key even if the caller only wanted
    // to look.
    const JxVariant& ro = dict;
    EXPECT_TRUE(ro["absent"].isNull());
    EXPECT_TRUE(ro[JxVariant(7)].isNull());
    EXPECT_EQ(ro["present"].toInt32(), 1);
    EXPECT_EQ(dict.count(), 1u);

    JxVariant& created = dict["absent"];
    EXPECT_TRUE(created.isNull());
    EXPECT_EQ(dict.count(), 2u);
    // Writes into the dictionary itself, because created refers to the inserted value.
    created = JxVariant(5);
    EXPECT_EQ(ro["absent"].toInt32(), 5);
}

TEST(VariantAccess, KeysAppendAndRemoveAll) {
    JxVariant dict;
    dict.makeDictionary();
    // Inserted out of order on purpose: keys come back sorted, so "a" is first and "c" last.
    for (const char* k : {"b", "c", "a"}) dict[k] = JxVariant(k);
    JxVariantArray keys;
    keys.append(JxVariant("stale"));
    // The output array is replaced and not extended: "stale" goes and the count is 3, not 4.
    dict.keys(keys);
    ASSERT_EQ(keys.count(), 3u);
    EXPECT_STREQ(keys.at(0).toString().cString(), "a");
    EXPECT_STREQ(keys.at(2).toString().cString(), "c");

    JxVariant scalar(1);
    // A variant that is no dictionary still clears the output, so a caller never goes on with keys
    // from an earlier call.
    scalar.keys(keys);
    EXPECT_EQ(keys.count(), 0u);
    EXPECT_FALSE(scalar.append(JxVariant(2)));

    dict.removeAll();
    EXPECT_EQ(dict.type(), JxVariant::kDictionary);
    EXPECT_EQ(dict.count(), 0u);

    JxVariant arr;
    arr.makeArray();
    for (int i = 0; i < 10; ++i) arr.append(JxVariant(i));
    // Remembered to show that removeAll drops the elements but keeps the room for reuse.
    uint32_t capacity = arr.asArray()->capacity();
    arr.removeAll();
    EXPECT_EQ(arr.count(), 0u);
    EXPECT_EQ(arr.asArray()->capacity(), capacity);
}

TEST(VariantBuffer, TextAndBytesRoundTrip) {
    JxVariant s("abc");
    // Converts in place. The count is the number of text bytes, without a terminating NUL.
    ASSERT_TRUE(s.stringToBuffer());
    EXPECT_EQ(s.type(), JxVariant::kBuffer);
    ASSERT_EQ(s.count(), 3u);
    EXPECT_EQ(std::memcmp(s.getBufferData(), "abc", 3), 0);
    EXPECT_STREQ(s.bufferToString().cString(), "abc");
    EXPECT_STREQ(s.toString().cString(), "");   // no longer a string

    JxVariant e("");
    ASSERT_TRUE(e.stringToBuffer());
    EXPECT_EQ(e.count(), 0u);
    // An empty buffer has no data pointer, so callers must check the count before they read.
    EXPECT_EQ(e.getBufferData(), nullptr);

    JxVariant ns = nullString();
    ASSERT_TRUE(ns.stringToBuffer());
    EXPECT_EQ(ns.type(), JxVariant::kBuffer);
    EXPECT_EQ(ns.count(), 0u);

    JxVariant notText(5);
    // A failed conversion returns false and leaves the value and its type alone.
    EXPECT_FALSE(notText.stringToBuffer());
    EXPECT_EQ(notText.type(), JxVariant::kInt32);
    EXPECT_STREQ(notText.bufferToString().cString(), "");
    EXPECT_FALSE(notText.setBufferData("x", 1));

    JxVariant b;
    JxBuffer* buf = b.makeBuffer();
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(buf->initialSize(), 256u);
    // The length is given explicitly, so the NUL inside counts as data: two letters, the NUL and
    // five letters make 8.
    ASSERT_TRUE(b.setBufferData("hi\0there", 8));
    EXPECT_EQ(b.count(), 8u);
    EXPECT_STREQ(b.bufferToString().cString(), "hi");   // ends at the first NUL
    // Replaces the earlier bytes instead of adding to them, so the count drops from 8 to 1.
    ASSERT_TRUE(b.setBufferData("x", 1));
    EXPECT_EQ(b.count(), 1u);
    b.removeAll();
    EXPECT_EQ(b.type(), JxVariant::kBuffer);
    EXPECT_EQ(b.count(), 0u);
}

// makeArray discards the string held before and starts with a fresh array.
TEST(VariantArray, MakeArrayStartsWithStepAndRoomOfEight) {
    JxVariant v("old");
    v.makeArray();
    ASSERT_NE(v.asArray(), nullptr);
    EXPECT_EQ(v.asArray()->growStep(), 8u);
    EXPECT_EQ(v.asArray()->capacity(), 8u);
    EXPECT_EQ(v.asDictionary(), nullptr);

    // A copy keeps growth step, capacity and slot positions.
    for (int i = 0; i < 12; ++i) v.append(JxVariant(i));
    // Removing at the front moves the start slot to 1 instead of shifting the other elements down.
    // The copy has to take over that offset, or its index 0 would not lead to the value 1.
    v.asArray()->removeAt(0);
    JxVariant c(v);
    EXPECT_EQ(c.asArray()->capacity(), v.asArray()->capacity());
    EXPECT_EQ(c.asArray()->startSlot(), 1u);
    EXPECT_EQ(c.at(0).toInt32(), 1);
}

}  // namespace

TEST(JxVariantIntegerKey, LiteralZeroInsertsTheIntegerKeyNotTheEmptyText) {
    // Key types matter once the tree is packed for the unit.
    JxVariant d;
    d.makeDictionary();
    // A literal 0 can convert to a null text pointer as well as to an integer, so the overloads
    // must make the integer win. Otherwise the value would be stored under a text key.
    d[0] = JxVariant(int32_t(7));
    ASSERT_NE(d.asDictionary(), nullptr);
    // The dictionary holds a single entry, so the first key is the one just inserted.
    auto it = d.asDictionary()->begin();
    EXPECT_EQ(it.key().type(), JxVariant::kInt32);
    const JxVariant& cd = d;
    // The const operator has to resolve the literal in the same way, or the lookup would miss the
    // key.
    EXPECT_EQ(cd[0].toInt32(), 7);
}
