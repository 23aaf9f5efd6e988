// JxArray: slot layout, failures, sort order, and a random run against std::vector.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "corelib/containers/JxArray.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"

namespace {

std::vector<int> contents(const JxArray<int>& a) {
    std::vector<int> out;
    for (uint32_t i = 0; i < a.count(); ++i) out.push_back(a.at(i));
    return out;
}

JxArray<int> filled(int n, uint32_t step = 8) {
    JxArray<int> a(step);
    for (int i = 0; i < n; ++i) a.append(i);
    return a;
}

TEST(ArrayLayout, GrowthByStepAfterTheFirstEight) {
    JxArray<int> a(0);
    EXPECT_EQ(a.growStep(), 1u);
    EXPECT_EQ(a.capacity(), 8u);
    for (int i = 0; i < 8; ++i) a.append(i);
    EXPECT_EQ(a.capacity(), 8u);
    a.append(8);
    EXPECT_EQ(a.capacity(), 9u);
    a.append(9);
    EXPECT_EQ(a.capacity(), 10u);

    JxArray<int> b(5);
    for (int i = 0; i < 9; ++i) b.append(i);
    EXPECT_EQ(b.capacity(), 13u);
    EXPECT_EQ(contents(b), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(ArrayLayout, LargeArraysGrowByHalfTheirSize) {
    // Growing by a fixed step copied a 100,000-element array 12,500 times.
    for (uint32_t step : {1u, 8u, 1000u}) {
        JxArray<int> a(step);
        uint32_t grows = 0, last = a.capacity();
        for (int i = 0; i < 100000; ++i) {
            ASSERT_TRUE(a.append(i));
            if (a.capacity() == last) continue;
            ++grows;
            const uint32_t least = std::max(step, last >= 64 ? last / 2 : 0u);
            EXPECT_EQ(a.capacity(), last + least) << "step " << step << " at " << i;
            last = a.capacity();
        }
        EXPECT_LT(grows, step == 1 ? 80u : 40u) << "step " << step;
        EXPECT_EQ(a.at(99999), 99999);
    }
    JxArray<int> inserted(8);
    uint32_t grows = 0;
    for (int i = 0; i < 10000; ++i) {
        const uint32_t before = inserted.capacity();
        ASSERT_TRUE(inserted.insertAt(inserted.count() / 2, i));
        grows += inserted.capacity() != before;
    }
    EXPECT_LT(grows, 30u);
}

TEST(ArrayLayout, FrontRemovalRoomIsReusedBeforeGrowing) {
    JxArray<int> a = filled(8);
    ASSERT_TRUE(a.removeAt(0));
    EXPECT_EQ(a.startSlot(), 1u);
    ASSERT_TRUE(a.append(8));
    EXPECT_EQ(a.startSlot(), 0u);
    EXPECT_EQ(a.capacity(), 8u);
    EXPECT_EQ(contents(a), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(ArrayLayout, RemovalMovesTheShorterSide) {
    struct Case {
        uint32_t index;
        uint32_t start, end;
        std::vector<int> left;
    };
    const Case cases[] = {
        {0, 1, 5, {1, 2, 3, 4}},   // first: begin advances
        {1, 1, 5, {0, 2, 3, 4}},   // one before, three after: the first moves up
        {2, 1, 5, {0, 1, 3, 4}},   // two each side: the front side moves
        {3, 0, 4, {0, 1, 2, 4}},   // the last moves down
        {4, 0, 4, {0, 1, 2, 3}},   // last: end retreats
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        JxArray<int> a = filled(5);
        ASSERT_TRUE(a.removeAt(c.index));
        EXPECT_EQ(a.startSlot(), c.start);
        EXPECT_EQ(a.endSlot(), c.end);
        EXPECT_EQ(contents(a), c.left);
    }
}

TEST(ArrayLayout, InsertionUsesFrontRoomAndMovesTheShorterSide) {
    JxArray<int> a = filled(6);
    a.removeAt(0);
    a.removeAt(0);                 // slots 2..5 hold 2 3 4 5
    ASSERT_TRUE(a.insertAt(0, 10));   // into the free slot before the first
    EXPECT_EQ(a.startSlot(), 1u);
    ASSERT_TRUE(a.insertAt(1, 11));   // nearer the front: the front moves down
    EXPECT_EQ(a.startSlot(), 0u);
    EXPECT_EQ(contents(a), (std::vector<int>{10, 11, 2, 3, 4, 5}));
    ASSERT_TRUE(a.insertAt(5, 12));   // nearer the back: the back moves up
    EXPECT_EQ(a.startSlot(), 0u);
    EXPECT_EQ(contents(a), (std::vector<int>{10, 11, 2, 3, 4, 12, 5}));
    ASSERT_TRUE(a.insertAt(7, 13));   // index == count appends
    EXPECT_FALSE(a.insertAt(9, 14));
    EXPECT_EQ(contents(a), (std::vector<int>{10, 11, 2, 3, 4, 12, 5, 13}));
    ASSERT_TRUE(a.insertAt(3, 15));   // full, begin 0: grows by the step
    EXPECT_EQ(a.capacity(), 16u);
    EXPECT_EQ(contents(a), (std::vector<int>{10, 11, 2, 15, 3, 4, 12, 5, 13}));
}

TEST(ArrayFailures, OutOfRangeAccessThrowsAndEditsReportFalse) {
    JxArray<int> a = filled(4);
    a.removeAt(0);   // begin above 0: the test must still be on the index
    EXPECT_THROW(
        {
            try {
                a.at(static_cast<uint32_t>(-1));
            } catch (eJxException e) {
                EXPECT_EQ(e, kJxExceptionOutOfRange);
                throw;
            }
        },
        eJxException);
    EXPECT_THROW(a.at(3), eJxException);
    EXPECT_EQ(a.at(2), 3);
    EXPECT_FALSE(a.removeAt(3));
    EXPECT_FALSE(a.removeAt(static_cast<uint32_t>(-1)));
    EXPECT_FALSE(a.insertAt(4, 0));
    EXPECT_EQ(contents(a), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(a.indexOf(3), 2);
    EXPECT_EQ(a.indexOf(0), -1);
    a.removeAll();
    EXPECT_EQ(a.indexOf(1), -1);
    EXPECT_EQ(a.capacity(), 8u);
    EXPECT_EQ(a.startSlot(), 0u);
}

TEST(ArrayCopy, AssignKeepsSlotsAndIsIndependent) {
    JxArray<JxString> a(3);
    for (const char* s : {"a", "b", "c", "d", "e", "f", "g", "h", "i"}) a.append(s);
    a.removeAt(0);
    a.removeAt(0);
    JxArray<JxString> b(1);
    b.append("old");
    b = a;
    EXPECT_EQ(b.growStep(), 3u);
    EXPECT_EQ(b.capacity(), a.capacity());
    EXPECT_EQ(b.startSlot(), 2u);
    EXPECT_EQ(b.endSlot(), a.endSlot());
    b.at(0).append("!");
    EXPECT_STREQ(a.at(0).cString(), "c");
    EXPECT_STREQ(b.at(0).cString(), "c!");
    JxArray<JxString>& alias = b;
    b = alias;   // self-assignment changes nothing
    EXPECT_EQ(b.count(), 7u);
}

// Elements are [key, tag] arrays; the comparator looks at the key only.
int32_t byKey(JxVariant* a, JxVariant* b, void*) {
    int32_t x = a->at(0).toInt32();
    int32_t y = b->at(0).toInt32();
    return x < y ? -1 : (x > y ? 1 : 0);
}

JxVariantArray tagged(const std::vector<int>& keys) {
    JxVariantArray arr;
    for (size_t i = 0; i < keys.size(); ++i) {
        JxVariant e;
        e.makeArray();
        e.append(JxVariant(keys[i]));
        e.append(JxVariant(static_cast<int32_t>(i)));
        arr.append(e);
    }
    return arr;
}

std::vector<int> tags(const JxVariantArray& arr) {
    std::vector<int> out;
    for (uint32_t i = 0; i < arr.count(); ++i) out.push_back(arr.at(i).at(1).toInt32());
    return out;
}

TEST(ArraySort, EqualKeysEndInTheOrderOfEachAlgorithm) {
    // Quick sort (up to 32): each partition of equal keys swaps mirror pairs
    // and the halves recurse, so for 32 = 2^5 elements bits 4, 2 and 0 of the
    // position flip: slot p holds tag p ^ 0b10101.
    JxVariantArray quick = tagged(std::vector<int>(32, 7));
    quick.sort(byKey);
    std::vector<int> expectQuick;
    for (int p = 0; p < 32; ++p) expectQuick.push_back(p ^ 0b10101);
    EXPECT_EQ(tags(quick), expectQuick);

    JxVariantArray four = tagged({1, 1, 1, 1});
    four.sort(byKey);
    EXPECT_EQ(tags(four), (std::vector<int>{2, 3, 0, 1}));

    // Heap sort (33 and more): with all keys equal no sift moves anything,
    // so each step only swaps the root with the last place: a rotation by one.
    JxVariantArray heap = tagged(std::vector<int>(33, 7));
    heap.sort(byKey);
    std::vector<int> expectHeap;
    for (int p = 1; p < 33; ++p) expectHeap.push_back(p);
    expectHeap.push_back(0);
    EXPECT_EQ(tags(heap), expectHeap);
}

TEST(ArraySort, OrdersByKeyOnBothSidesOfTheThreshold) {
    JxVariantArray sorted3 = tagged({1, 2, 3});
    sorted3.sort(byKey);
    EXPECT_EQ(tags(sorted3), (std::vector<int>{0, 1, 2}));

    std::mt19937 rng(1234);
    for (int n : {0, 1, 2, 5, 31, 32, 33, 34, 100, 257}) {
        SCOPED_TRACE(n);
        for (int round = 0; round < 5; ++round) {
            std::vector<int> keys;
            for (int i = 0; i < n; ++i) keys.push_back(static_cast<int>(rng() % 10) - 3);
            JxVariantArray arr = tagged(keys);
            if (n > 0) {   // sort must work from a begin above 0 too
                arr.removeAt(0);
                keys.erase(keys.begin());
            }
            arr.sort(byKey);
            std::vector<int> got;
            std::vector<int> gotTags = tags(arr);
            for (uint32_t i = 0; i < arr.count(); ++i) got.push_back(arr.at(i).at(0).toInt32());
            std::vector<int> want = keys;
            std::sort(want.begin(), want.end());
            EXPECT_EQ(got, want);
            std::sort(gotTags.begin(), gotTags.end());   // a permutation: nothing lost or doubled
            std::vector<int> allTags;
            for (int i = 1; i < n; ++i) allTags.push_back(i);
            EXPECT_EQ(gotTags, allTags);
        }
    }
}

TEST(ArraySort, InconsistentComparatorStillTerminates) {
    // Variant compare gives -1 both ways for mixed kinds; the sort must end.
    JxVariantArray arr;
    for (int i = 0; i < 10; ++i) arr.append(JxVariant(static_cast<float>(i)));
    arr.sort([](JxVariant*, JxVariant*, void*) -> int32_t { return -1; });
    EXPECT_EQ(arr.count(), 10u);
}

TEST(ArrayOracle, RandomOperationsMatchStdVector) {
    // JxString elements so that ownership faults show under the sanitizers.
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        JxArray<JxString> arr(1 + seed % 4);
        std::vector<std::string> oracle;
        uint32_t lastCapacity = arr.capacity();
        for (int step = 0; step < 4000; ++step) {
            uint32_t n = static_cast<uint32_t>(oracle.size());
            std::string value = std::to_string(rng() % 1000);
            switch (rng() % 10) {
                case 0: case 1: case 2:
                    ASSERT_TRUE(arr.append(value.c_str()));
                    oracle.push_back(value);
                    break;
                case 3: case 4: {
                    uint32_t i = rng() % (n + 2);
                    bool ok = arr.insertAt(i, value.c_str());
                    ASSERT_EQ(ok, i <= n);
                    if (ok) oracle.insert(oracle.begin() + i, value);
                    break;
                }
                case 5: case 6: case 7: {
                    uint32_t i = rng() % (n + 1);
                    bool ok = arr.removeAt(i);
                    ASSERT_EQ(ok, i < n);
                    if (ok) oracle.erase(oracle.begin() + i);
                    break;
                }
                case 8:
                    if (n > 0) {
                        uint32_t i = rng() % n;
                        arr.at(i) = value.c_str();
                        oracle[i] = value;
                    }
                    break;
                default:
                    if (rng() % 100 == 0) {
                        arr.removeAll();
                        oracle.clear();
                    }
                    break;
            }
            ASSERT_EQ(arr.count(), oracle.size());
            ASSERT_GE(arr.capacity(), lastCapacity);   // storage never shrinks
            ASSERT_LE(arr.endSlot(), arr.capacity());
            lastCapacity = arr.capacity();
            for (uint32_t i = 0; i < oracle.size(); ++i) {
                ASSERT_STREQ(arr.at(i).cString(), oracle[i].c_str()) << "step " << step;
            }
        }
    }
}

}  // namespace
