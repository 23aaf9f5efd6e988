#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "corelib/containers/JxException.h"
#include "corelib/containers/JxSmallBlock.h"

class JxVariant;
class JxString;

// The red-black tree that appending keys in ascending order builds depends on
// the number of keys alone; up to kJxAscendingShapeMax keys it comes from a
// table, as the links from each node but the root to its parent.
struct JxAscendingEdge {
    uint8_t child;
    uint8_t parent;
    uint8_t right;    // the child hangs on the parent's right
    uint8_t colour;   // of the child; the root is black
};
constexpr uint32_t kJxAscendingShapeMax = 64;
struct JxAscendingShapes {
    // The edges of n nodes start at (n - 1) * (n - 2) / 2, by child.
    JxAscendingEdge edges[(kJxAscendingShapeMax - 1) * kJxAscendingShapeMax / 2];
    uint8_t roots[kJxAscendingShapeMax + 1];
};
extern const JxAscendingShapes jxAscendingShapes;

// Key order of the trees: negative, 0 (the same key) or positive. Integer
// and pointer keys order by value; JxVariant and JxString have their own.
template <class K>
struct JxKeyOrder {
    static int compare(const K& a, const K& b) { return a < b ? -1 : (b < a ? 1 : 0); }
};
template <>
struct JxKeyOrder<JxVariant> {
    static int compare(const JxVariant& a, const JxVariant& b);   // JxVariant::compare
};
template <>
struct JxKeyOrder<JxString> {
    static int compare(const JxString& a, const JxString& b);     // byte-equal is 0
};

// Plain binary search tree of key/value nodes: smaller keys to the left,
// equal or greater to the right. Owns its nodes. Not thread-safe.
template <class K, class V>
class BinaryTreeBase {
public:
    struct Node {
        JX_SMALL_BLOCK_NEW(Node)
        Node() : key(), value() {}
        Node(const K& k, const V& v) : key(k), value(v) {}
        Node(K&& k, V&& v) : key(static_cast<K&&>(k)), value(static_cast<V&&>(v)) {}
        Node(const Node&) = delete;
        Node& operator=(const Node&) = delete;
        // Deletes both subtrees with the node.
        virtual ~Node() {
            delete left;
            delete right;
        }
        K key;
        V value;
        Node* left = nullptr;
        Node* right = nullptr;
        Node* parent = nullptr;
    };

    JX_SMALL_BLOCK_NEW(BinaryTreeBase)
    BinaryTreeBase() = default;
    BinaryTreeBase(const BinaryTreeBase&) = delete;
    BinaryTreeBase& operator=(const BinaryTreeBase&) = delete;
    virtual ~BinaryTreeBase() { clear(); }

    // A new unlinked node holding copies; throws eJxException 1.
    virtual Node* createNode(const K& key, const V& value);
    // Links a node made by createNode into the tree (equal keys go right).
    virtual void insertNode(Node* node);
    // Unlinks and deletes node; returns the node of the next entry in key
    // order, or null. Other nodes keep their entries, so pointers to their
    // keys and values stay valid.
    virtual Node* removeNode(Node* node);

    Node* root() const { return root_; }
    Node* findNode(const K& key) const;
    Node* firstNode() const;
    // In-order successor, null after the last node.
    static Node* nextNode(const Node* node);
    // Deletes every node (iteratively, whatever the height).
    void clear();
    // Nodes linked by insertNode and not yet removed (kept, never walked).
    uint32_t nodeCount() const { return nodeCount_; }

protected:
    // Gives back an unlinked node without children. A subtree may keep its
    // nodes elsewhere than on the heap.
    virtual void disposeNode(Node* node) { delete node; }
    // Gives back every node in one step where the subtree can, emptying the
    // tree; false leaves the tree to be walked node by node.
    virtual bool disposeAll() { return false; }
    // Puts replacement (may be null) where node hangs; node's links stay.
    void transplant(Node* node, Node* replacement);
    static Node* minimum(Node* node) {
        while (node->left) node = node->left;
        return node;
    }

    Node* root_ = nullptr;
    uint32_t nodeCount_ = 0;
};

// Red-black tree over the same nodes, coloured 1 red, 0 black.
template <class K, class V>
class RedBlackTreeBase : public BinaryTreeBase<K, V> {
public:
    using Node = typename BinaryTreeBase<K, V>::Node;
    struct RedBlackNode : Node {
        JX_SMALL_BLOCK_NEW(RedBlackNode)
        RedBlackNode() = default;
        RedBlackNode(const K& k, const V& v) : Node(k, v) {}
        RedBlackNode(K&& k, V&& v) : Node(static_cast<K&&>(k), static_cast<V&&>(v)) {}
        int32_t colour = 0;
    };
    static constexpr int32_t kRed = 1;
    static constexpr int32_t kBlack = 0;

    RedBlackTreeBase() = default;
    // Empties the tree here, where its own way of giving nodes back still applies.
    ~RedBlackTreeBase() override { this->clear(); }

    Node* createNode(const K& key, const V& value) override;
    void insertNode(Node* node) override;
    Node* removeNode(Node* node) override;
    // Links node as the new last entry, as insertNode would but without the
    // walk down: node's key must order after every key in the tree, and last
    // must be the node of the largest key (null for an empty tree).
    void appendNode(Node* node, Node* last);
    // The same for a reader whose keys arrive in order, deferred: after
    // canAppendLater(n), up to n nodes, each made by makeNode just before,
    // count as entries at once and are linked by linkAppended, all in one
    // pass, into the tree appendNode would have made of them. Until then the
    // tree may make nodes, take more this way, be linked or be destroyed.
    bool canAppendLater(uint32_t n) const {
        return this->nodeCount_ == 0 && roomMade_ == 0 && n <= roomSize_ && n <= kJxAscendingShapeMax;
    }
    void appendNodeLater() { ++this->nodeCount_; }
    // makeNode and appendNodeLater in one, in the room canAppendLater found,
    // for a run of them that counts its nodes once, at its end: node i of
    // the run (which starts the room). countAppendedLater(n) must follow
    // for the n nodes made before the tree is used or destroyed.
    Node* placeAppendedLater(uint32_t i) { return new (room_ + i) RedBlackNode(); }
    void countAppendedLater(uint32_t n) {
        this->nodeCount_ += n;
        roomMade_ += n;
        roomLive_ += n;
    }
    void linkAppended() {
        if (!this->root_ && this->nodeCount_) linkAppendedNow();
    }

    // For a reader that knows how many entries follow: room for up to n
    // nodes in one block, so that they cost one allocation and, while none
    // is removed, go back in one step with the tree. Only once, and only for
    // an empty tree; without room nodes come from the heap as before.
    void reserveNodes(uint32_t n);
    // A new unlinked node holding key and value, moved in; from the reserved
    // room while it lasts. It must be linked at once: an unlinked node of
    // the room keeps the room alive. Throws eJxException 1.
    Node* makeNode(K&& key, V&& value);
    // The same with a value-initialised key and value, for a reader that
    // reads them into the node.
    Node* makeNode();
    // Gives back node, the one makeNode made last, before it is linked.
    void unmakeNode(Node* node) noexcept;
    // Exchanges every entry (and reserved room) with other, walking nothing.
    void swapWith(RedBlackTreeBase& other) noexcept {
        std::swap(this->root_, other.root_);
        std::swap(this->nodeCount_, other.nodeCount_);
        std::swap(room_, other.room_);
        std::swap(roomSize_, other.roomSize_);
        std::swap(roomMade_, other.roomMade_);
        std::swap(roomLive_, other.roomLive_);
    }

protected:
    void disposeNode(Node* node) override;
    bool disposeAll() override;

private:
    struct AscendingLinks;
    void linkAppendedNow();
    void insertFixup(Node* node);
    static int32_t colourOf(const Node* n) {
        return n ? static_cast<const RedBlackNode*>(n)->colour : kBlack;
    }
    static void setColour(Node* n, int32_t c) { static_cast<RedBlackNode*>(n)->colour = c; }
    // Insertion's red-uncle case: parent and uncle turn black, the
    // grandparent red, and the fix-up goes on from the grandparent.
    static void passRedUp(Node* parent, Node* uncle, Node* grandparent) {
        setColour(parent, kBlack);
        setColour(uncle, kBlack);
        setColour(grandparent, kRed);
    }
    // The fix-ups are written once for a node on the `near` side of its
    // parent; the other case is the same with the sides swapped.
    using Side = Node* Node::*;
    static Side otherSide(Side side) { return side == &Node::left ? &Node::right : &Node::left; }
    // x goes down on the `down` side; its child on the other side takes its place.
    void rotate(Node* x, Side down);
    void removeFixup(Node* x, Node* xParent);
    bool inRoom(const Node* n) const {
        const auto a = reinterpret_cast<uintptr_t>(n);
        const auto begin = reinterpret_cast<uintptr_t>(room_);
        return a >= begin && a < begin + uintptr_t{roomSize_} * sizeof(RedBlackNode);
    }
    void freeRoom();

    RedBlackNode* room_ = nullptr;
    uint32_t roomSize_ = 0;   // nodes it has space for
    uint32_t roomMade_ = 0;   // nodes made in it, a prefix
    uint32_t roomLive_ = 0;   // made and not yet given back
};

// ---- BinaryTreeBase ----

template <class K, class V>
typename BinaryTreeBase<K, V>::Node* BinaryTreeBase<K, V>::createNode(const K& key,
                                                                      const V& value) {
    Node* n = new (std::nothrow) Node(key, value);
    if (!n) throw kJxExceptionNoMemory;
    return n;
}

template <class K, class V>
void BinaryTreeBase<K, V>::insertNode(Node* node) {
    Node* parent = nullptr;
    Node* cur = root_;
    bool left = false;
    while (cur) {
        parent = cur;
        left = JxKeyOrder<K>::compare(node->key, cur->key) < 0;
        cur = left ? cur->left : cur->right;
    }
    node->parent = parent;
    node->left = node->right = nullptr;
    ++nodeCount_;
    if (!parent) root_ = node;
    else if (left) parent->left = node;
    else parent->right = node;
}

template <class K, class V>
void BinaryTreeBase<K, V>::transplant(Node* node, Node* replacement) {
    if (!node->parent) root_ = replacement;
    else if (node == node->parent->left) node->parent->left = replacement;
    else node->parent->right = replacement;
    if (replacement) replacement->parent = node->parent;
}

template <class K, class V>
typename BinaryTreeBase<K, V>::Node* BinaryTreeBase<K, V>::removeNode(Node* z) {
    Node* next = nextNode(z);
    if (!z->left) {
        transplant(z, z->right);
    } else if (!z->right) {
        transplant(z, z->left);
    } else {
        Node* y = next;   // the successor: leftmost of z's right subtree
        if (y->parent != z) {
            transplant(y, y->right);
            y->right = z->right;
            y->right->parent = y;
        }
        transplant(z, y);
        y->left = z->left;
        y->left->parent = y;
    }
    z->left = z->right = nullptr;
    --this->nodeCount_;
    disposeNode(z);
    return next;
}

template <class K, class V>
typename BinaryTreeBase<K, V>::Node* BinaryTreeBase<K, V>::findNode(const K& key) const {
    Node* cur = root_;
    while (cur) {
        int c = JxKeyOrder<K>::compare(key, cur->key);
        if (c == 0) return cur;
        cur = c < 0 ? cur->left : cur->right;
    }
    return nullptr;
}

template <class K, class V>
typename BinaryTreeBase<K, V>::Node* BinaryTreeBase<K, V>::firstNode() const {
    return root_ ? minimum(root_) : nullptr;
}

template <class K, class V>
typename BinaryTreeBase<K, V>::Node* BinaryTreeBase<K, V>::nextNode(const Node* node) {
    if (!node) return nullptr;
    if (node->right) return minimum(node->right);
    Node* child = const_cast<Node*>(node);
    Node* p = node->parent;
    while (p && child == p->right) {
        child = p;
        p = p->parent;
    }
    return p;
}

template <class K, class V>
void BinaryTreeBase<K, V>::clear() {
    if (disposeAll()) {
        root_ = nullptr;
        nodeCount_ = 0;
        return;
    }
    Node* n = root_;
    root_ = nullptr;
    nodeCount_ = 0;
    while (n) {
        if (n->left) {
            n = n->left;
        } else if (n->right) {
            n = n->right;
        } else {
            Node* p = n->parent;
            if (p) {
                if (p->left == n) p->left = nullptr;
                else p->right = nullptr;
            }
            disposeNode(n);
            n = p;
        }
    }
}

// ---- RedBlackTreeBase ----

template <class K, class V>
typename RedBlackTreeBase<K, V>::Node* RedBlackTreeBase<K, V>::createNode(const K& key,
                                                                          const V& value) {
    RedBlackNode* n = new (std::nothrow) RedBlackNode(key, value);
    if (!n) throw kJxExceptionNoMemory;
    return n;
}

template <class K, class V>
inline void RedBlackTreeBase<K, V>::reserveNodes(uint32_t n) {
    if (room_ || this->root_ || n == 0) return;
    room_ = static_cast<RedBlackNode*>(jxSmallBlockAllocate(std::size_t{n} * sizeof(RedBlackNode)));
    roomSize_ = room_ ? n : 0;
}

// Inline, as appendNode: readers call both once per entry.
template <class K, class V>
inline typename RedBlackTreeBase<K, V>::Node* RedBlackTreeBase<K, V>::makeNode() {
    if (roomMade_ < roomSize_) {
        ++roomLive_;
        return new (room_ + roomMade_++) RedBlackNode();
    }
    RedBlackNode* n = new (std::nothrow) RedBlackNode();
    if (!n) throw kJxExceptionNoMemory;
    return n;
}

template <class K, class V>
inline typename RedBlackTreeBase<K, V>::Node* RedBlackTreeBase<K, V>::makeNode(K&& key, V&& value) {
    if (roomMade_ < roomSize_) {
        ++roomLive_;
        return new (room_ + roomMade_++) RedBlackNode(static_cast<K&&>(key), static_cast<V&&>(value));
    }
    RedBlackNode* n = new (std::nothrow) RedBlackNode(static_cast<K&&>(key), static_cast<V&&>(value));
    if (!n) throw kJxExceptionNoMemory;
    return n;
}

template <class K, class V>
inline void RedBlackTreeBase<K, V>::unmakeNode(Node* node) noexcept {
    if (!inRoom(node)) {
        delete node;
        return;
    }
    // The last made: its slot is made again next.
    static_cast<RedBlackNode*>(node)->~RedBlackNode();
    --roomMade_;
    --roomLive_;
}

template <class K, class V>
void RedBlackTreeBase<K, V>::freeRoom() {
    jxSmallBlockFree(room_, std::size_t{roomSize_} * sizeof(RedBlackNode));
    room_ = nullptr;
    roomSize_ = roomMade_ = roomLive_ = 0;
}

template <class K, class V>
void RedBlackTreeBase<K, V>::disposeNode(Node* node) {
    if (!inRoom(node)) {
        delete node;
        return;
    }
    static_cast<RedBlackNode*>(node)->~RedBlackNode();
    if (--roomLive_ == 0) freeRoom();
}

template <class K, class V>
bool RedBlackTreeBase<K, V>::disposeAll() {
    // A walk, should it come to one, must find every node.
    linkAppended();
    if (!room_) return false;
    if (roomLive_ == 0) {
        // Room that no node lives in (nothing made, or all given back) goes
        // now; nodes from the heap, if any, are walked.
        freeRoom();
        return this->root_ == nullptr;
    }
    // In one step only when the tree is exactly the room's nodes, all of them.
    if (roomLive_ != roomMade_ || roomLive_ != this->nodeCount_) return false;
    // The entries alone: the links lead to this same room's nodes, which
    // the node's own destructor would delete.
    for (RedBlackNode *n = room_, *end = room_ + roomMade_; n != end; ++n) {
        n->key.~K();
        n->value.~V();
    }
    freeRoom();
    return true;
}

template <class K, class V>
void RedBlackTreeBase<K, V>::rotate(Node* x, Side down) {
    const Side up = otherSide(down);
    Node* y = x->*up;
    x->*up = y->*down;
    if (y->*down) (y->*down)->parent = x;
    this->transplant(x, y);
    y->*down = x;
    x->parent = y;
}

template <class K, class V>
void RedBlackTreeBase<K, V>::insertNode(Node* node) {
    BinaryTreeBase<K, V>::insertNode(node);
    insertFixup(node);
}

template <class K, class V>
inline void RedBlackTreeBase<K, V>::appendNode(Node* node, Node* last) {
    // The largest node has no right child: the walk down would end there.
    node->parent = last;
    node->left = node->right = nullptr;
    ++this->nodeCount_;
    if (!last) {
        this->root_ = node;
        setColour(node, kBlack);
        return;
    }
    last->right = node;
    // insertFixup's steps for a node on the right spine, where every node
    // met is its parent's right child: the uncle is always on the left and
    // only the outer case's one rotation is left. The tree comes out as
    // insertNode leaves it, colours included.
    setColour(node, kRed);
    Node* n = node;
    for (Node* p = n->parent; p && colourOf(p) == kRed; p = n->parent) {
        Node* g = p->parent;   // exists: a red parent is never the root
        Node* uncle = g->left;
        if (colourOf(uncle) == kRed) {
            passRedUp(p, uncle, g);
            n = g;
            continue;
        }
        setColour(p, kBlack);
        setColour(g, kRed);
        // g goes down to the left of p.
        g->right = p->left;
        if (p->left) p->left->parent = g;
        p->parent = g->parent;
        if (g->parent) g->parent->right = p;
        else this->root_ = p;
        p->left = g;
        g->parent = p;
        break;
    }
    setColour(this->root_, kBlack);
}

// The shapes' edges as byte offsets into this tree's room: the child, its
// parent and the parent's link to it.
template <class K, class V>
struct RedBlackTreeBase<K, V>::AscendingLinks {
    struct Edge {
        uint16_t child;
        uint16_t parent;
        uint16_t link;
        uint16_t colour;
    };
    static_assert(kJxAscendingShapeMax * sizeof(RedBlackNode) <= UINT16_MAX);
    Edge edges[sizeof(JxAscendingShapes::edges) / sizeof(JxAscendingEdge)];

    AscendingLinks() {
        const RedBlackNode probe;
        const auto offset = [&probe](const void* field) {
            return static_cast<uint16_t>(static_cast<const char*>(field) -
                                         reinterpret_cast<const char*>(&probe));
        };
        const uint16_t left = offset(&probe.left);
        const uint16_t right = offset(&probe.right);
        constexpr auto size = static_cast<uint16_t>(sizeof(RedBlackNode));
        for (size_t i = 0; i < sizeof(edges) / sizeof(Edge); ++i) {
            const JxAscendingEdge e = jxAscendingShapes.edges[i];
            const auto parent = static_cast<uint16_t>(e.parent * size);
            edges[i] = {static_cast<uint16_t>(e.child * size), parent,
                        static_cast<uint16_t>(parent + (e.right ? right : left)), e.colour};
        }
    }
};

template <class K, class V>
void RedBlackTreeBase<K, V>::linkAppendedNow() {
    // Entries without a root are the ones appended later, room_[0 .. n - 1];
    // makeNode left them without links and black.
    const uint32_t n = this->nodeCount_;
    static const AscendingLinks links;
    char* const base = reinterpret_cast<char*>(room_);
    const typename AscendingLinks::Edge* edges = links.edges + (n - 1) * (n - 2) / 2;
    for (uint32_t i = 0; i + 1 < n; ++i) {
        const typename AscendingLinks::Edge e = edges[i];
        auto* child = reinterpret_cast<RedBlackNode*>(base + e.child);
        child->parent = reinterpret_cast<RedBlackNode*>(base + e.parent);
        child->colour = e.colour;
        *reinterpret_cast<Node**>(base + e.link) = child;
    }
    this->root_ = room_ + jxAscendingShapes.roots[n];
}

template <class K, class V>
void RedBlackTreeBase<K, V>::insertFixup(Node* node) {
    setColour(node, kRed);
    Node* n = node;
    while (n != this->root_ && colourOf(n->parent) == kRed) {
        Node* p = n->parent;
        Node* g = p->parent;   // exists: a red parent is never the root
        const Side near = p == g->left ? &Node::left : &Node::right;
        const Side far = otherSide(near);
        Node* uncle = g->*far;
        if (colourOf(uncle) == kRed) {
            passRedUp(p, uncle, g);
            n = g;
            continue;
        }
        if (n == p->*far) {
            n = p;
            rotate(n, near);
            p = n->parent;
        }
        setColour(p, kBlack);
        setColour(g, kRed);
        rotate(g, far);
    }
    setColour(this->root_, kBlack);
}

template <class K, class V>
typename RedBlackTreeBase<K, V>::Node* RedBlackTreeBase<K, V>::removeNode(Node* z) {
    Node* next = this->nextNode(z);
    int32_t removedColour = colourOf(z);
    Node* x;
    Node* xParent;
    if (!z->left) {
        x = z->right;
        xParent = z->parent;
        this->transplant(z, z->right);
    } else if (!z->right) {
        x = z->left;
        xParent = z->parent;
        this->transplant(z, z->left);
    } else {
        // The successor node itself takes z's place and colour, so no entry
        // changes node.
        Node* y = next;
        removedColour = colourOf(y);
        x = y->right;
        if (y->parent == z) {
            xParent = y;
        } else {
            xParent = y->parent;
            this->transplant(y, y->right);
            y->right = z->right;
            y->right->parent = y;
        }
        this->transplant(z, y);
        y->left = z->left;
        y->left->parent = y;
        setColour(y, colourOf(z));
    }
    if (removedColour == kBlack) removeFixup(x, xParent);
    z->left = z->right = nullptr;
    --this->nodeCount_;
    disposeNode(z);
    return next;
}

template <class K, class V>
void RedBlackTreeBase<K, V>::removeFixup(Node* x, Node* xParent) {
    // x may be null (a black leaf); xParent tracks where it hangs.
    while (x != this->root_ && colourOf(x) == kBlack) {
        const Side near = x == xParent->left ? &Node::left : &Node::right;
        const Side far = otherSide(near);
        Node* w = xParent->*far;
        if (colourOf(w) == kRed) {
            setColour(w, kBlack);
            setColour(xParent, kRed);
            rotate(xParent, near);
            w = xParent->*far;
        }
        if (colourOf(w->left) == kBlack && colourOf(w->right) == kBlack) {
            setColour(w, kRed);
            x = xParent;
            xParent = x->parent;
        } else {
            if (colourOf(w->*far) == kBlack) {
                setColour(w->*near, kBlack);
                setColour(w, kRed);
                rotate(w, far);
                w = xParent->*far;
            }
            setColour(w, colourOf(xParent));
            setColour(xParent, kBlack);
            setColour(w->*far, kBlack);
            rotate(xParent, near);
            x = this->root_;
            xParent = nullptr;
        }
    }
    if (x) setColour(x, kBlack);
}
