// JxHashTable, JxList and JxStack, each driven against a standard container.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "corelib/containers/JxHashTable.h"
#include "corelib/containers/JxList.h"
#include "corelib/containers/JxStack.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"

namespace {

TEST(HashTable, TextKeysHashByFnv1aIntoBuckets) {
    // Published 32-bit FNV-1a vectors; the bucket is the hash modulo the count.
    EXPECT_EQ(JxHashTraits<JxString>::hash(JxString("")), 0x811C9DC5u);
    EXPECT_EQ(JxHashTraits<JxString>::hash(JxString("a")), 0xE40C292Cu);
    EXPECT_EQ(JxHashTraits<JxString>::hash(JxString("foobar")), 0xBF9CF968u);
    JxHashTable<JxString, int> table(31);
    // 0xBF9CF968 is 3214735720, which leaves 8 when divided by 31, so the key belongs in bucket 8.
    // The table must apply the plain remainder to the full unsigned hash.
    EXPECT_EQ(table.bucketOf("foobar"), 0xBF9CF968u % 31);
    // A variant holding text has to hash exactly as the same text in a JxString.
    EXPECT_EQ(JxHashTraits<JxVariant>::hash(JxVariant("foobar")), 0xBF9CF968u);
}

TEST(HashTable, InsertKeepsTheFirstValueAndRemoveForgets) {
    JxHashTable<JxString, int> table(19);
    EXPECT_TRUE(table.insert("gain", 1));
    EXPECT_FALSE(table.insert("gain", 2));
    int out = 0;
    ASSERT_TRUE(table.find("gain", out));
    // The refused insert must leave the stored value alone: an overwriting table would give 2
    // here.
    EXPECT_EQ(out, 1);
    EXPECT_TRUE(table.remove("gain"));
    EXPECT_FALSE(table.find("gain", out));
    EXPECT_FALSE(table.remove("gain"));

    // Variant keys: equal across integer widths, so one entry.
    JxHashTable<JxVariant, int> byVariant(31);
    EXPECT_TRUE(byVariant.insert(JxVariant(7), 70));
    // Equal keys must also hash alike. If the 8-bit 7 hashed differently from the int 7, the
    // duplicate would be looked for in another chain and accepted as a second entry.
    EXPECT_FALSE(byVariant.insert(JxVariant(uint8_t{7}), 71));
    ASSERT_TRUE(byVariant.find(JxVariant(int64_t{7}), out));
    EXPECT_EQ(out, 70);
    // Text that merely starts with the digit must not be converted and matched to the integer key.
    EXPECT_FALSE(byVariant.find(JxVariant("7x"), out));
}

TEST(HashTable, RandomOperationsMatchUnorderedMap) {
    // Few buckets so that chains are long and middle-of-chain removal happens.
    for (uint32_t buckets : {1u, 7u, 1031u}) {
        SCOPED_TRACE(buckets);
        // The bucket count doubles as the seed, so a failing run repeats exactly.
        std::mt19937 rng(buckets);
        JxHashTable<JxString, int> table(buckets);
        std::unordered_map<std::string, int> oracle;
        for (int step = 0; step < 3000; ++step) {
            std::string key = "param" + std::to_string(rng() % 150);
            // Half of the draws insert and a quarter remove. The last quarter clears once in 50,
            // about one step in 200, which leaves the containers time to fill up between clears.
            switch (rng() % 4) {
                case 0: case 1: {
                    // emplace also keeps an existing value, so its flag is the expected result of
                    // insert. Storing the step number makes a wrongly overwritten value visible in
                    // the sweep below.
                    bool fresh = oracle.emplace(key, step).second;
                    ASSERT_EQ(table.insert(key.c_str(), step), fresh);
                    break;
                }
                case 2:
                    ASSERT_EQ(table.remove(key.c_str()), oracle.erase(key) == 1);
                    break;
                default:
                    if (rng() % 50 == 0) {
                        table.clear();
                        oracle.clear();
                    }
                    break;
            }
            // The sweep looks up all 150 possible keys, absent ones included, so it runs on every
            // tenth step and then on each of the last 99.
            if (step % 10 == 0 || step > 2900) {
                for (uint32_t k = 0; k < 150; ++k) {
                    std::string probe = "param" + std::to_string(k);
                    int out = -1;
                    auto o = oracle.find(probe);
                    ASSERT_EQ(table.find(probe.c_str(), out), o != oracle.end()) << step;
                    if (o != oracle.end()) {
                        ASSERT_EQ(out, o->second);
                    }
                }
            }
        }
    }
}

TEST(HashTable, TableFilledPastItsBucketsSpreadsItsEntries) {
    JxHashTable<JxVariant, int> table(31);
    for (int k = 0; k < 5000; ++k) ASSERT_TRUE(table.insert(JxVariant(k), k * 2));
    EXPECT_EQ(table.count(), 5000u);
    // The table was built with 31 buckets, so reaching 5000 shows that it grew along with its
    // entries.
    EXPECT_GE(table.bucketCount(), 5000u);
    for (int k = 0; k < 5000; ++k) {
        int out = -1;
        // Looking up through a narrower type checks that equality across widths survives the
        // growth. The largest key, 4999, fits in 16 bits, so the cast loses nothing.
        ASSERT_TRUE(table.find(JxVariant(uint16_t(k)), out)) << k;
        ASSERT_EQ(out, k * 2);
        EXPECT_FALSE(table.insert(JxVariant(int64_t{k}), 0));
    }
    // Removing the even keys leaves the 2500 odd ones, which is why 10 is gone and 11 is still
    // found below.
    for (int k = 0; k < 5000; k += 2) ASSERT_TRUE(table.remove(JxVariant(k)));
    EXPECT_EQ(table.count(), 2500u);
    int out = -1;
    EXPECT_FALSE(table.find(JxVariant(10), out));
    EXPECT_TRUE(table.find(JxVariant(11), out));
    table.clear();
    EXPECT_EQ(table.count(), 0u);
    EXPECT_FALSE(table.find(JxVariant(11), out));
}

// Walks the list forwards while checking the back links, and returns the values. On an empty list
// prev stays null, so the tail must be null too. The checks are EXPECT because ASSERT needs a
// function that returns void.
std::vector<int> listContents(const JxList<int>& list) {
    std::vector<int> out;
    const JxList<int>::Node* prev = nullptr;
    for (auto* n = list.head(); n; n = n->next) {
        EXPECT_EQ(n->prev, prev);   // back links agree with forward links
        prev = n;
        out.push_back(n->value);
    }
    EXPECT_EQ(list.tail(), prev);
    return out;
}

TEST(List, EraseOfTheOnlyNodeEmptiesTheList) {
    JxList<int> list;
    list.append(1);
    auto* node = list.head();
    // erase returns the node after the erased one, null here, and also nulls the caller's pointer
    // so that it cannot dangle.
    EXPECT_EQ(list.erase(node), nullptr);
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(list.head(), nullptr);
    EXPECT_EQ(list.tail(), nullptr);
    EXPECT_EQ(list.count(), 0u);
    list.removeFirst();   // empty: nothing happens
    list.removeLast();
    // node is already null from the first erase, so this covers erasing a null pointer.
    EXPECT_EQ(list.erase(node), nullptr);
}

TEST(List, RandomOperationsMatchDeque) {
    std::mt19937 rng(5);
    JxList<int> list;
    std::deque<int> oracle;
    for (int step = 0; step < 3000; ++step) {
        switch (rng() % 7) {
            case 0: case 1: ASSERT_TRUE(list.append(step)); oracle.push_back(step); break;
            case 2: ASSERT_TRUE(list.prepend(step)); oracle.push_front(step); break;
            // Popping an empty deque is undefined, so the oracle needs the guard. The list is
            // called regardless, because it has to tolerate being empty.
            case 3: list.removeFirst(); if (!oracle.empty()) oracle.pop_front(); break;
            case 4: list.removeLast(); if (!oracle.empty()) oracle.pop_back(); break;
            case 5: {
                if (oracle.empty()) break;
                uint32_t i = rng() % oracle.size();
                auto* n = list.head();
                for (uint32_t k = 0; k < i; ++k) n = n->next;
                auto* next = list.erase(n);
                ASSERT_EQ(n, nullptr);
                oracle.erase(oracle.begin() + i);
                // After the erase, the successor sits at the same index: erasing index 2 of 5 must
                // return the node whose value is now oracle[2]. Erasing the last node must return
                // null.
                if (i < oracle.size()) { ASSERT_TRUE(next && next->value == oracle[i]); }
                else ASSERT_EQ(next, nullptr);
                break;
            }
            default:
                if (rng() % 30 == 0) {
                    list.clear();
                    oracle.clear();
                }
                break;
        }
        ASSERT_EQ(list.count(), oracle.size());
        ASSERT_EQ(listContents(list), std::vector<int>(oracle.begin(), oracle.end())) << step;
    }
}

TEST(List, VariantValuesAreCopiesAndFreedWithTheList) {
    JxList<JxVariant> list;
    JxVariant v;
    v.makeDictionary();
    v["a"] = JxVariant(1);
    list.append(v);
    // Changing the original after the append must not reach the stored value, so the list still
    // has 1 under "a".
    v["a"] = JxVariant(2);
    EXPECT_EQ(list.head()->value["a"].toInt32(), 1);
}

TEST(Stack, PushPopTopAgainstVector) {
    JxStack<int64_t> stack;
    EXPECT_EQ(stack.pop(), 0);   // empty: nothing happens
    EXPECT_EQ(stack.count(), 0u);
    EXPECT_TRUE(stack.isEmpty());

    std::mt19937 rng(8);
    std::vector<int64_t> oracle;
    for (int step = 0; step < 2000; ++step) {
        uint32_t op = rng() % 5;
        if (op < 3) {
            // The shift moves a 32-bit draw up to bits 20 to 51, so a stack that narrowed its
            // elements to 32 bits would fail.
            int64_t value = static_cast<int64_t>(rng()) << 20;
            ASSERT_TRUE(stack.push(value));
            oracle.push_back(value);
        } else if (op == 3) {
            // Popping an empty stack yields 0, and the oracle has to imitate that.
            int64_t expected = oracle.empty() ? 0 : oracle.back();
            if (!oracle.empty()) oracle.pop_back();
            ASSERT_EQ(stack.pop(), expected);
        } else if (rng() % 40 == 0) {
            stack.clear();
            oracle.clear();
        }
        ASSERT_EQ(stack.count(), oracle.size());
        ASSERT_EQ(stack.isEmpty(), oracle.empty());
        if (!oracle.empty()) {
            ASSERT_EQ(stack.top(), oracle.back());
        }
    }
}

}  // namespace
