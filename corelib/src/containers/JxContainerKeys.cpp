// Key order and hashing of the text and variant keys of the containers, and
// the shapes of trees whose keys arrive in order.
#include <cstring>

#include "corelib/containers/JxBinaryTree.h"
#include "corelib/containers/JxHashTable.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"

int JxKeyOrder<JxVariant>::compare(const JxVariant& a, const JxVariant& b) { return a.compare(b); }

int JxKeyOrder<JxString>::compare(const JxString& a, const JxString& b) {
    if (a == b) return 0;
    int c = a.compare(b, 0, 0, false);
    if (c != 0) return c;
    // Texts that differ in bytes are different keys even where the character
    // comparison cannot tell them apart.
    return std::strcmp(a.cString(), b.cString()) < 0 ? -1 : 1;
}

uint32_t JxHashTraits<JxVariant>::hash(const JxVariant& key) { return key.hash(); }
bool JxHashTraits<JxVariant>::equal(const JxVariant& a, const JxVariant& b) {
    return a.compare(b) == 0;
}

// Uses the same function over bytes and length as JxTextProbe does, so that a probe made from a
// plain C text gets the hash of the equal JxString key.
uint32_t JxHashTraits<JxString>::hash(const JxString& key) {
    return jxFnv1a(key.cString(), key.byteLength());
}
bool JxHashTraits<JxString>::equal(const JxString& a, const JxString& b) { return a == b; }

// hash reads length and length reads text, so the members must be declared in that order. A null
// text probes as the empty one.
JxTextProbe::JxTextProbe(const char* t)
    : text(t ? t : ""), length(std::strlen(text)), hash(jxFnv1a(text, length)) {}

bool JxTextProbe::matches(const JxString& key) const {
    return key.byteLength() == length && std::memcmp(key.cString(), text, length) == 0;
}

namespace {

// RedBlackTreeBase::appendNode's steps, on positions instead of nodes.
class AscendingTree {
public:
    // Nodes must come in as 0, 1, 2 and so on: each is the largest so far and hangs to the right
    // of the one before it.
    constexpr void append(int node) {
        const int last = node - 1;
        parent_[node] = last;
        left_[node] = right_[node] = -1;
        if (last < 0) {
            root_ = node;
            red_[node] = false;
            return;
        }
        right_[last] = node;
        red_[node] = true;
        int n = node;
        // A red parent is never the root, which is made black at the end of each append, so g is a
        // valid index.
        for (int p = parent_[n]; p >= 0 && red_[p]; p = parent_[n]) {
            const int g = parent_[p];
            const int uncle = left_[g];
            if (uncle >= 0 && red_[uncle]) {
                red_[p] = red_[uncle] = false;
                red_[g] = true;
                n = g;
                continue;
            }
            // Rotates g down to the left of p. Appending 2 after 0 and 1 finds p = 1, g = 0 and no
            // uncle: 1 becomes the black root with red children 0 and 2, and the path needs no
            // more repair.
            red_[p] = false;
            red_[g] = true;
            right_[g] = left_[p];
            if (left_[p] >= 0) parent_[left_[p]] = g;
            parent_[p] = parent_[g];
            if (parent_[g] >= 0) right_[parent_[g]] = p;
            else root_ = p;
            left_[p] = g;
            parent_[g] = p;
            break;
        }
        red_[root_] = false;
    }

    // Not for the root, whose parent of -1 would index outside right_.
    constexpr JxAscendingEdge edge(int node) const {
        const int p = parent_[node];
        return {static_cast<uint8_t>(node), static_cast<uint8_t>(p),
                static_cast<uint8_t>(right_[p] == node ? 1 : 0), static_cast<uint8_t>(red_[node] ? 1 : 0)};
    }
    constexpr int root() const { return root_; }

private:
    int left_[kJxAscendingShapeMax] = {};
    int right_[kJxAscendingShapeMax] = {};
    int parent_[kJxAscendingShapeMax] = {};
    bool red_[kJxAscendingShapeMax] = {};
    int root_ = -1;
};

constexpr JxAscendingShapes makeAscendingShapes() {
    JxAscendingShapes shapes{};
    for (uint32_t n = 1; n <= kJxAscendingShapeMax; ++n) {
        AscendingTree tree;
        for (uint32_t i = 0; i < n; ++i) tree.append(static_cast<int>(i));
        // A tree of n nodes has n - 1 edges, so the trees before it fill (n - 1)(n - 2) / 2
        // places: for n = 4 that is 0 + 1 + 2 = 3.
        JxAscendingEdge* edges = shapes.edges + (n - 1) * (n - 2) / 2;
        for (uint32_t i = 0; i < n; ++i) {
            if (static_cast<int>(i) != tree.root()) *edges++ = tree.edge(static_cast<int>(i));
        }
        shapes.roots[n] = static_cast<uint8_t>(tree.root());
    }
    return shapes;
}

}  // namespace

constexpr JxAscendingShapes jxAscendingShapes = makeAscendingShapes();
