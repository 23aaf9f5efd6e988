// JxDictionary and its trees: red-black invariants and value addresses checked
// against std::map after every step of long random runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "corelib/containers/JxDictionary.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"
#include "testsupport/Joined.h"

namespace {

// Checks links, key order and the red-black rules; returns the black height.
template <class K, class V>
int checkSubtree(const typename BinaryTreeBase<K, V>::Node* n,
                 const typename BinaryTreeBase<K, V>::Node* parent, bool redBlack,
                 std::string& fault) {
    using RB = typename RedBlackTreeBase<K, V>::RedBlackNode;
    if (!n) return 1;
    if (n->parent != parent) fault = "parent link";
    if (n->left && JxKeyOrder<K>::compare(n->left->key, n->key) >= 0) fault = "left key order";
    if (n->right && JxKeyOrder<K>::compare(n->right->key, n->key) < 0) fault = "right key order";
    int lh = checkSubtree<K, V>(n->left, n, redBlack, fault);
    int rh = checkSubtree<K, V>(n->right, n, redBlack, fault);
    if (!redBlack) return std::max(lh, rh) + 1;
    int colour = static_cast<const RB*>(n)->colour;
    if (colour != 0 && colour != 1) fault = "colour value";
    if (colour == 1) {
        for (auto* child : {n->left, n->right}) {
            if (child && static_cast<const RB*>(child)->colour == 1) fault = "red node with red child";
        }
    }
    if (lh != rh) fault = "black heights differ";
    return lh + (colour == 0 ? 1 : 0);
}

template <class K, class V>
std::string redBlackFault(const RedBlackTreeBase<K, V>& tree) {
    std::string fault;
    auto* root = tree.root();
    if (root && static_cast<const typename RedBlackTreeBase<K, V>::RedBlackNode*>(root)->colour != 0)
        fault = "red root";
    checkSubtree<K, V>(root, nullptr, true, fault);
    return fault;
}

void pathLengths(const BinaryTreeBase<uint32_t, uint32_t>::Node* n, int depth, int& shortest,
                 int& longest) {
    if (!n->left && !n->right) {
        shortest = std::min(shortest, depth);
        longest = std::max(longest, depth);
    }
    if (n->left) pathLengths(n->left, depth + 1, shortest, longest);
    if (n->right) pathLengths(n->right, depth + 1, shortest, longest);
}

TEST(DictionaryTree, AscendingFillStaysBalancedAndIteratesInOrder) {
    JxDictionary<uint32_t, uint32_t> d;
    for (uint32_t k = 1; k <= 1000; ++k) {
        d.getOrCreate(k) = k * 10;
        ASSERT_EQ(redBlackFault(d), "") << "after inserting " << k;
    }
    int shortest = 1 << 30, longest = 0;
    pathLengths(d.root(), 1, shortest, longest);
    EXPECT_LE(longest, 2 * shortest);
    uint32_t expected = 1;
    for (auto it = d.begin(); !it.atEnd(); it.next()) {
        ASSERT_EQ(it.key(), expected);
        ASSERT_EQ(it.value(), expected * 10);
        ++expected;
    }
    EXPECT_EQ(expected, 1001u);
    EXPECT_EQ(d.count(), 1000u);
}

// Keys, colours and links, in order: two trees that print alike are alike.
std::string shapeOf(const BinaryTreeBase<uint32_t, uint32_t>::Node* n) {
    if (!n) return ".";
    const auto* rb = static_cast<const RedBlackTreeBase<uint32_t, uint32_t>::RedBlackNode*>(n);
    return testsupport::joined(
        {"(", shapeOf(n->left), rb->colour ? " r" : " b", std::to_string(n->key), " ", shapeOf(n->right), ")"});
}

TEST(DictionaryTree, AppendingTheLargestKeyBuildsTheTreeInsertionBuilds) {
    // Readers append keys that arrive in order; lookups of keys without a
    // total order between them (a bool among tag keys) follow the links, so
    // the tree must be the very one insertion would make.
    for (uint32_t n = 0; n <= 130; ++n) {
        RedBlackTreeBase<uint32_t, uint32_t> inserted, appended;
        RedBlackTreeBase<uint32_t, uint32_t>::Node* last = nullptr;
        for (uint32_t k = 0; k < n; ++k) {
            inserted.insertNode(inserted.createNode(k, k));
            auto* node = appended.createNode(k, k);
            appended.appendNode(node, last);
            last = node;
        }
        ASSERT_EQ(shapeOf(appended.root()), shapeOf(inserted.root())) << n << " keys";
        ASSERT_EQ(appended.nodeCount(), n);
        ASSERT_EQ(redBlackFault(appended), "");

        // Appended later, all at once, then appended one by one past the
        // first k keys (k = n: none) as a reader does whose keys stop
        // arriving in order; small trees only.
        for (uint32_t k : {n, n / 2}) {
            RedBlackTreeBase<uint32_t, uint32_t> later;
            later.reserveNodes(n);
            ASSERT_EQ(later.canAppendLater(n), n <= kJxAscendingShapeMax) << n;
            if (!later.canAppendLater(n)) continue;
            RedBlackTreeBase<uint32_t, uint32_t>::Node* previous = nullptr;
            for (uint32_t key = 0; key < n; ++key) {
                auto* node = later.makeNode(uint32_t{key}, uint32_t{key});
                if (key < k) {
                    later.appendNodeLater();
                } else {
                    later.linkAppended();
                    later.appendNode(node, previous);
                }
                previous = node;
            }
            later.linkAppended();
            ASSERT_EQ(shapeOf(later.root()), shapeOf(inserted.root())) << n << " keys, " << k << " later";
            ASSERT_EQ(later.nodeCount(), n);
        }
    }
}

// Drives a tree and a std::map with the same operations; after every step
// compares contents, checks the tree's invariants and that every surviving
// entry's value still lives at the address it was created at.
// The tree may start filled; oracle then holds its entries.
template <class Tree>
void runAgainstMap(Tree& tree, uint32_t seed, int steps, uint32_t keyRange, bool redBlack,
                   std::map<uint32_t, uint32_t> oracle = {}) {
    using Node = typename BinaryTreeBase<uint32_t, uint32_t>::Node;
    std::mt19937 rng(seed);
    std::map<uint32_t, const uint32_t*> addresses;
    for (const auto& entry : oracle) addresses[entry.first] = &tree.findNode(entry.first)->value;
    for (int step = 0; step < steps; ++step) {
        uint32_t key = rng() % keyRange;
        uint32_t op = rng() % 10;
        Node* found = tree.findNode(key);
        ASSERT_EQ(found != nullptr, oracle.count(key) == 1) << "step " << step;
        if (op < 5) {
            if (!found) {
                found = tree.createNode(key, step);
                tree.insertNode(found);
                oracle[key] = step;
                addresses[key] = &found->value;
            } else {
                found->value = step;
                oracle[key] = step;
            }
        } else if (found) {
            Node* next = tree.removeNode(found);
            auto it = oracle.erase(oracle.find(key));
            addresses.erase(key);
            if (it == oracle.end()) { ASSERT_EQ(next, nullptr); }
            else ASSERT_TRUE(next && next->key == it->first) << "step " << step;
        }
        std::string fault;
        checkSubtree<uint32_t, uint32_t>(tree.root(), nullptr, redBlack, fault);
        if (redBlack) fault += redBlackFault(static_cast<const RedBlackTreeBase<uint32_t, uint32_t>&>(tree));
        ASSERT_EQ(fault, "") << "step " << step;
        auto o = oracle.begin();
        for (Node* n = tree.firstNode(); n; n = Tree::nextNode(n), ++o) {
            ASSERT_NE(o, oracle.end());
            ASSERT_EQ(n->key, o->first);
            ASSERT_EQ(n->value, o->second);
            ASSERT_EQ(&n->value, addresses[n->key]) << "value moved, step " << step;
        }
        ASSERT_EQ(o, oracle.end());
        ASSERT_EQ(tree.nodeCount(), oracle.size()) << "step " << step;
    }
}

TEST(DictionaryTree, RedBlackTreeMatchesStdMap) {
    for (uint32_t seed : {11u, 12u, 13u}) {
        SCOPED_TRACE(seed);
        RedBlackTreeBase<uint32_t, uint32_t> tree;
        runAgainstMap(tree, seed, 3000, 400, true);
    }
}

TEST(DictionaryTree, NodesFromOneReservedBlockMixWithHeapNodes) {
    // A reader's block of nodes, some left unused, then removals and
    // insertions from the heap until the block's nodes are all gone and
    // heap nodes are in the tree alone; the sanitized build checks that
    // every node is given back once.
    for (uint32_t seed : {31u, 32u}) {
        SCOPED_TRACE(seed);
        RedBlackTreeBase<uint32_t, uint32_t> tree;
        tree.reserveNodes(80);
        std::map<uint32_t, uint32_t> start;
        RedBlackTreeBase<uint32_t, uint32_t>::Node* last = nullptr;
        for (uint32_t k = 0; k < 120; k += 2) {
            auto* node = tree.makeNode(uint32_t{k}, k + 1);
            tree.appendNode(node, last);
            last = node;
            start[k] = k + 1;
        }
        runAgainstMap(tree, seed, 3000, 200, true, start);
    }
}

TEST(Dictionary, ReservedNodesGoBackWithTheirValuesWhateverIsLeft) {
    // Owned values in block nodes: the tree freed whole, after removals,
    // after heap nodes joined, emptied and refilled, or with its room unused.
    const auto fill = [](JxVariantDictionary& d, uint32_t n) {
        d.reserveNodes(n);
        JxVariantDictionary::Node* last = nullptr;
        for (uint32_t i = 0; i < n; ++i) {
            const std::string name = "key" + std::to_string(100 + i);
            auto* node = d.makeNode(JxVariant(name.c_str()), JxVariant(name.c_str()));
            d.appendNode(node, last);
            last = node;
        }
    };
    const auto check = [](const JxVariantDictionary& d, const std::vector<uint32_t>& expected) {
        std::vector<uint32_t> seen;
        for (auto it = d.begin(); !it.atEnd(); it.next()) {
            EXPECT_EQ(it.key().toString(), it.value().toString());
            seen.push_back(static_cast<uint32_t>(std::stoul(std::string(it.key().toString().cString()).substr(3))));
        }
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(redBlackFault(d), "");
    };
    {
        JxVariantDictionary d;
        fill(d, 5);
        check(d, {100, 101, 102, 103, 104});
    }
    {
        JxVariantDictionary d;
        fill(d, 5);
        auto it = d.find(JxVariant("key102"));
        d.erase(it);
        d.getOrCreate(JxVariant("key150")) = JxVariant("key150");
        check(d, {100, 101, 103, 104, 150});
        d.clear();
        EXPECT_EQ(d.count(), 0u);
        fill(d, 2);   // room again once the first is gone
        check(d, {100, 101});
    }
    {
        JxVariantDictionary d;
        fill(d, 3);
        for (const char* k : {"key100", "key101", "key102"}) {
            auto it = d.find(JxVariant(k));
            d.erase(it);
        }
        d.getOrCreate(JxVariant("key107")) = JxVariant("key107");
        check(d, {107});
    }
    {
        // Nodes made and given back before linking: in the room the slot is
        // made again; past the room a node from the heap goes back there.
        JxVariantDictionary d;
        d.reserveNodes(2);
        auto* first = d.makeNode(JxVariant("key100"), JxVariant("key100"));
        d.appendNode(first, nullptr);
        auto* dropped = d.makeNode(JxVariant("dropped"), JxVariant("dropped"));
        d.unmakeNode(dropped);
        auto* second = d.makeNode(JxVariant("key101"), JxVariant("key101"));
        EXPECT_EQ(second, dropped);
        d.appendNode(second, first);
        d.unmakeNode(d.makeNode(JxVariant("heap"), JxVariant("heap")));
        auto* third = d.makeNode(JxVariant("key102"), JxVariant("key102"));
        d.appendNode(third, second);
        check(d, {100, 101, 102});
    }
    {
        // Appended later and never linked (a reader that fails midway):
        // every node goes back with its entry.
        JxVariantDictionary d;
        d.reserveNodes(3);
        ASSERT_TRUE(d.canAppendLater(3));
        for (const char* k : {"key100", "key101"}) {
            d.makeNode(JxVariant(k), JxVariant(k));
            d.appendNodeLater();
        }
        EXPECT_EQ(d.count(), 2u);
    }
    {
        JxVariantDictionary d;
        d.reserveNodes(4);   // never used
        d.getOrCreate(JxVariant("key109")) = JxVariant("key109");
        check(d, {109});
    }
    {
        // Swapped whole, room and heap nodes alike: each side then frees
        // and grows what it took.
        JxVariantDictionary a, b;
        fill(a, 4);
        a.getOrCreate(JxVariant("key120")) = JxVariant("key120");
        b.getOrCreate(JxVariant("key130")) = JxVariant("key130");
        a.swapWith(b);
        check(a, {130});
        check(b, {100, 101, 102, 103, 120});
        EXPECT_EQ(b.count(), 5u);
        auto gone = b.find(JxVariant("key101"));
        b.erase(gone);
        b.getOrCreate(JxVariant("key140")) = JxVariant("key140");
        check(b, {100, 102, 103, 120, 140});
        JxVariantDictionary empty;
        empty.swapWith(b);
        check(b, {});
        check(empty, {100, 102, 103, 120, 140});
    }
}

TEST(DictionaryTree, PlainBinaryTreeMatchesStdMap) {
    BinaryTreeBase<uint32_t, uint32_t> tree;
    runAgainstMap(tree, 21, 3000, 400, false);
}

// A plain tree fed sorted keys degenerates into a chain; linked directly here
// because inserting that many sorted keys one by one takes quadratic time.
class ChainTree : public BinaryTreeBase<uint32_t, uint32_t> {
public:
    void buildChain(uint32_t n) {
        Node* last = nullptr;
        for (uint32_t k = 0; k < n; ++k) {
            Node* node = createNode(k, k);
            node->parent = last;
            if (last) last->right = node;
            else root_ = node;
            last = node;
        }
    }
};

TEST(DictionaryTree, DegenerateTreeIsFreedWithoutDeepRecursion) {
    ChainTree tree;
    tree.buildChain(1000000);
    EXPECT_EQ(tree.findNode(999999)->value, 999999u);
    tree.clear();
    EXPECT_EQ(tree.root(), nullptr);
    tree.buildChain(1000000);   // and the destructor frees the same way
}

TEST(Dictionary, VariantDictionaryMatchesStdMapThroughItsInterface) {
    // Text keys through getOrCreate, find and erase; erase relinks nodes, so
    // held value pointers of other entries must stay valid.
    std::mt19937 rng(99);
    JxVariantDictionary d;
    std::map<std::string, int> oracle;
    std::map<std::string, JxVariant*> held;
    for (int step = 0; step < 3000; ++step) {
        std::string key = "k" + std::to_string(rng() % 300);
        if (rng() % 3 != 0) {
            JxVariant& v = d.getOrCreate(JxVariant(key.c_str()));
            if (!oracle.count(key)) {
                ASSERT_TRUE(v.isNull());
                held[key] = &v;
            }
            ASSERT_EQ(&v, held[key]);
            v = JxVariant(step);
            oracle[key] = step;
        } else {
            auto it = d.find(JxVariant(key.c_str()));
            ASSERT_EQ(it.atEnd(), oracle.count(key) == 0);
            auto next = d.erase(it);
            EXPECT_TRUE(it.atEnd());
            if (oracle.count(key)) {
                auto o = oracle.upper_bound(key);
                if (o == oracle.end()) { ASSERT_TRUE(next.atEnd()); }
                else ASSERT_STREQ(next.key().toString().cString(), o->first.c_str());
                oracle.erase(key);
                held.erase(key);
            }
        }
        ASSERT_EQ(redBlackFault(d), "") << "step " << step;
        ASSERT_EQ(d.count(), oracle.size());
        auto it = d.begin();
        for (const auto& [key, value] : oracle) {
            ASSERT_FALSE(it.atEnd());
            ASSERT_STREQ(it.key().toString().cString(), key.c_str());
            ASSERT_EQ(it.value().toInt32(), value);
            ASSERT_EQ(held[key]->toInt32(), value);
            it.next();
        }
        ASSERT_TRUE(it.atEnd());
    }
}

TEST(Dictionary, EraseReturnsTheNextEntry) {
    JxDictionary<uint32_t, uint32_t> d;
    for (uint32_t k : {1u, 2u, 3u}) d.getOrCreate(k) = k;
    uint32_t* three = &d.getOrCreate(3);

    auto it = d.find(2);
    auto next = d.erase(it);
    EXPECT_TRUE(it.atEnd());
    ASSERT_FALSE(next.atEnd());
    EXPECT_EQ(next.key(), 3u);
    EXPECT_EQ(&next.value(), three);

    auto last = d.find(3);
    EXPECT_TRUE(d.erase(last).atEnd());
    auto end = d.end();
    EXPECT_TRUE(d.erase(end).atEnd());   // at the end: nothing happens
    EXPECT_EQ(d.count(), 1u);

    // The root with two children: its successor takes its place, same node.
    JxDictionary<uint32_t, uint32_t> e;
    for (uint32_t k = 0; k < 7; ++k) e.getOrCreate(k) = k;
    uint32_t rootKey = e.root()->key;
    uint32_t* successor = &e.getOrCreate(rootKey + 1);
    auto r = e.find(rootKey);
    auto n = e.erase(r);
    EXPECT_EQ(&n.value(), successor);
    EXPECT_EQ(*successor, rootKey + 1);
}

TEST(Dictionary, EndIteratorThrowsBadPosition) {
    JxDictionary<uint32_t, uint32_t> d;
    auto it = d.begin();
    EXPECT_TRUE(it.atEnd());
    try {
        it.key();
        FAIL() << "no exception";
    } catch (eJxException e) {
        EXPECT_EQ(e, kJxExceptionBadPosition);
    }
    EXPECT_THROW(it.value(), eJxException);
    EXPECT_TRUE(d.find(5).atEnd());
    EXPECT_EQ(d.count(), 0u);   // find never inserts
}

TEST(Dictionary, GetOrCreateValueInitialisesOrCopiesTheDefault) {
    JxDictionary<JxString, uint32_t> counts;
    EXPECT_EQ(counts.getOrCreate("missing"), 0u);
    counts.getOrCreate("missing") = 4;
    EXPECT_EQ(counts.getOrCreate("missing", 9), 4u);
    EXPECT_EQ(counts.getOrCreate("other", 9), 9u);

    JxDictionary<uint32_t, void*> pointers;
    EXPECT_EQ(pointers.getOrCreate(1), nullptr);

    JxVariantDictionary variants;
    EXPECT_TRUE(variants.getOrCreate(JxVariant(1)).isNull());
    // Integer keys of different widths are the same key.
    variants.getOrCreate(JxVariant(uint8_t{1})) = JxVariant("one");
    EXPECT_EQ(variants.count(), 1u);
    EXPECT_STREQ(variants.getOrCreate(JxVariant(int64_t{1})).toString().cString(), "one");

    JxDictionary<uint32_t, JxArray<JxString>> lists;
    JxArray<JxString>& list = lists.getOrCreate(3);
    EXPECT_EQ(list.count(), 0u);
    list.append("x");
    EXPECT_EQ(lists.getOrCreate(3).count(), 1u);
}

TEST(Dictionary, TextKeysOrderByCharactersAndMatchByBytes) {
    JxDictionary<JxString, uint32_t> d;
    const char* keys[] = {"b", "abc", "ab", "", "é", "z", "abd"};
    for (uint32_t i = 0; i < 7; ++i) d.getOrCreate(keys[i]) = i;
    std::vector<std::string> order;
    for (auto it = d.begin(); !it.atEnd(); it.next()) order.push_back(it.key().cString());
    EXPECT_EQ(order, (std::vector<std::string>{"", "ab", "abc", "abd", "b", "z", "é"}));
    EXPECT_EQ(d.find("abc").value(), 1u);
    EXPECT_TRUE(d.find("ABC").atEnd());

    // Bytes that begin no character compare equal as characters, yet they are
    // different keys: none may replace or hide another.
    JxDictionary<JxString, uint32_t> raw;
    const char* rawKeys[] = {"a", "a\xFF", "a\xFE", "a\x80"};
    for (uint32_t i = 0; i < 4; ++i) raw.getOrCreate(rawKeys[i]) = i;
    EXPECT_EQ(raw.count(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        auto it = raw.find(rawKeys[i]);
        ASSERT_FALSE(it.atEnd());
        EXPECT_EQ(it.value(), i);
    }
    EXPECT_EQ(redBlackFault(raw), "");
}

TEST(Dictionary, CopiesAreDeepAndIndependent) {
    JxDictionary<JxString, JxVariant> a;
    a.getOrCreate("list").makeArray();
    a.getOrCreate("list").append(JxVariant(1));
    a.getOrCreate("n") = JxVariant(5);

    JxDictionary<JxString, JxVariant> b(a);
    b.getOrCreate("list").append(JxVariant(2));
    b.getOrCreate("n") = JxVariant(6);
    b.getOrCreate("new") = JxVariant(true);

    EXPECT_EQ(a.count(), 2u);
    EXPECT_EQ(a.getOrCreate("list").count(), 1u);
    EXPECT_EQ(a.getOrCreate("n").toInt32(), 5);
    EXPECT_EQ(redBlackFault(b), "");

    a = b;
    EXPECT_EQ(a.count(), 3u);
    EXPECT_EQ(a.getOrCreate("list").count(), 2u);
    b.getOrCreate("list").removeAll();
    EXPECT_EQ(a.getOrCreate("list").count(), 2u);
    JxDictionary<JxString, JxVariant>& alias = a;
    a = alias;
    EXPECT_EQ(a.count(), 3u);
}

}  // namespace
