/*
 * Stores values in a binary search tree that XGMap rebalances after insertions and removals, so
 * its height stays logarithmic in the number of entries. BinaryTree supplies the links, search and
 * in-order walk; RedBlackTree adds a colour per node and the rotations; XGMap adds the keyed calls
 * and the rebalancing. A keyed call searches first, then links a node from the virtual newNode or
 * unlinks the one found. Nothing here locks.
 */
#pragma once

// An ordered map from unsigned integer keys to values: a red-black tree.
// A node owns its value and deletes both of its subtrees when deleted; the
// map holds only the root. Iterate with first() and next().

#include <utility>

template <class K, class V>
class BinaryTree {
public:
    struct Node {
        K key;
        V value;
        Node* left = nullptr;
        Node* right = nullptr;
        Node* parent = nullptr;

        Node(K k, const V& v) : key(k), value(v) {}
        // Virtual because trees delete RedBlackNode objects through Node pointers. The deletion
        // recurses, so a node leaving a live tree must first have left and right cleared.
        virtual ~Node() {
            delete left;
            delete right;
        }
        Node(const Node&) = delete;
        Node& operator=(const Node&) = delete;
    };

    BinaryTree() = default;
    virtual ~BinaryTree() { delete root_; }
    BinaryTree(const BinaryTree&) = delete;
    BinaryTree& operator=(const BinaryTree&) = delete;

    virtual Node* newNode(K key, const V& value) { return new Node(key, value); }

    // Plain search-tree insertion; equal keys go right.
    virtual void insertNode(Node* node) {
        node->left = node->right = nullptr;
        Node* parent = nullptr;
        Node** link = &root_;
        while (*link) {
            parent = *link;
            link = node->key < parent->key ? &parent->left : &parent->right;
        }
        node->parent = parent;
        *link = node;
    }

    // Removes the node from the tree and deletes it.
    virtual void unlinkNode(Node* node) {
        // A node with two children is not unlinked itself: it takes over the key and value of its
        // in-order successor y, and y, which has no left child, is removed.
        Node* y = (node->left && node->right) ? leftmost(node->right) : node;
        if (y != node) {
            node->key = y->key;
            node->value = y->value;
        }
        Node* x = y->left ? y->left : y->right;
        if (x) x->parent = y->parent;
        replaceChild(y, x);
        y->left = y->right = nullptr;
        delete y;
    }

    // Recursive search from node; a key at or above a node's continues right.
    Node* findNode(Node* node, K key) const {
        if (!node) return nullptr;
        if (key == node->key) return node;
        return findNode(key < node->key ? node->left : node->right, key);
    }

    Node* root() const { return root_; }
    Node* first() const { return root_ ? leftmost(root_) : nullptr; }
    // Without a right subtree, the successor is the first ancestor reached from its left side.
    // With 2 above 1 and 3, next of 1 is 2, while next of 3 climbs past 2 and returns null.
    static Node* next(Node* node) {
        if (node->right) return leftmost(node->right);
        Node* p = node->parent;
        while (p && node == p->right) {
            node = p;
            p = p->parent;
        }
        return p;
    }

protected:
    static Node* leftmost(Node* n) {
        while (n->left) n = n->left;
        return n;
    }
    // Puts child where node hangs (or at the root).
    void replaceChild(Node* node, Node* child) {
        // Only the downward link changes; callers set the child's parent. node->parent must still
        // hold the old parent here, which fixes the order of steps in the rotations.
        if (!node->parent) root_ = child;
        else if (node == node->parent->left) node->parent->left = child;
        else node->parent->right = child;
    }

    Node* root_ = nullptr;
};

template <class K, class V>
class RedBlackTree : public BinaryTree<K, V> {
public:
    using Node = typename BinaryTree<K, V>::Node;
    enum Colour { kBlack = 0, kRed = 1 };

    struct RedBlackNode : Node {
        int colour = kRed;
        RedBlackNode(K k, const V& v) : Node(k, v) {}
    };

    Node* newNode(K key, const V& value) override { return new RedBlackNode(key, value); }

    // Missing children count as black. The cast relies on nodes coming from the RedBlackNode
    // version of newNode.
    static int colourOf(const Node* n) { return n ? static_cast<const RedBlackNode*>(n)->colour : kBlack; }

protected:
    static void setColour(Node* n, int c) {
        if (n) static_cast<RedBlackNode*>(n)->colour = c;
    }
    void rotateLeft(Node* x) {
        Node* y = x->right;
        x->right = y->left;
        if (y->left) y->left->parent = x;
        y->parent = x->parent;
        this->replaceChild(x, y);
        y->left = x;
        x->parent = y;
    }
    void rotateRight(Node* x) {
        Node* y = x->left;
        x->left = y->right;
        if (y->right) y->right->parent = x;
        y->parent = x->parent;
        this->replaceChild(x, y);
        y->right = x;
        x->parent = y;
    }
};

template <class K, class V>
class XGMap : public RedBlackTree<K, V> {
public:
    using Base = RedBlackTree<K, V>;
    using Node = typename Base::Node;
    using Base::kBlack;
    using Base::kRed;

    // False (and nothing changes) when the key exists.
    bool insert(K key, const V& value) {
        if (this->findNode(this->root_, key)) return false;
        insertNode(this->newNode(key, value));
        return true;
    }

    // The existing value, or a newly inserted copy of value.
    V& findOrInsert(K key, const V& value) {
        // The reference survives later insertions, because those relink nodes without moving
        // values; a removal can end it.
        if (Node* n = this->findNode(this->root_, key)) return n->value;
        Node* n = this->newNode(key, value);
        insertNode(n);
        return n->value;
    }

    V* find(K key) const {
        Node* n = this->findNode(this->root_, key);
        return n ? &n->value : nullptr;
    }

    // When the key's node has two children, the node that next() gives is the one deleted, its
    // entry having moved into the key's node. Do not keep pointers to that successor across the
    // call.
    bool remove(K key) {
        Node* n = this->findNode(this->root_, key);
        if (!n) return false;
        unlinkNode(n);
        return true;
    }

    // Inserts every entry of other that this map lacks, in key order.
    void copyFrom(const XGMap& other) {
        for (Node* n = other.first(); n; n = other.next(n)) insert(n->key, n->value);
    }

    void insertNode(Node* node) override {
        BinaryTree<K, V>::insertNode(node);
        // A red node leaves the black counts of all paths equal, so the only rule left to repair
        // is that a red node has no red parent.
        this->setColour(node, kRed);
        Node* n = node;
        while (n != this->root_ && Base::colourOf(n->parent) == kRed) {
            Node* p = n->parent;
            Node* g = p->parent;  // exists: a red parent is never the root
            bool parentIsLeft = p == g->left;
            Node* uncle = parentIsLeft ? g->right : g->left;
            // A red uncle lets recolouring push the conflict up two levels without rotating.
            // Adding 4 after 1, 2, 3 blackens 1 and 3 and reddens the root 2, which the last line
            // makes black again.
            if (Base::colourOf(uncle) == kRed) {
                this->setColour(p, kBlack);
                this->setColour(uncle, kBlack);
                this->setColour(g, kRed);
                n = g;
                continue;
            }
            // An inner grandchild is first turned into an outer one. For 3, 1, 2: rotating at 1
            // puts 2 under 3 with 1 below it, then the rotation at 3 leaves 2 above 1 and 3.
            if (parentIsLeft && n == p->right) {
                this->rotateLeft(p);
                n = p;
                p = n->parent;
            } else if (!parentIsLeft && n == p->left) {
                this->rotateRight(p);
                n = p;
                p = n->parent;
            }
            this->setColour(p, kBlack);
            this->setColour(g, kRed);
            if (parentIsLeft) this->rotateRight(g);
            else this->rotateLeft(g);
        }
        this->setColour(this->root_, kBlack);
    }

    void unlinkNode(Node* node) override {
        Node* y = (node->left && node->right) ? this->leftmost(node->right) : node;
        if (y != node) {
            node->key = y->key;
            node->value = y->value;
        }
        Node* x = y->left ? y->left : y->right;
        // A black stand-in keeps the fix-up's walk on real nodes.
        Node* sentinel = nullptr;
        // removeFixup starts from x->parent, so x has to be a linked node. This needs K and V to
        // be default-constructible. The sentinel remains a leaf throughout; when the last entry
        // goes, it is briefly the root.
        if (!x) {
            sentinel = this->newNode(K{}, V{});
            this->setColour(sentinel, kBlack);
            x = sentinel;
        }
        x->parent = y->parent;
        this->replaceChild(y, x);
        if (Base::colourOf(y) == kBlack) removeFixup(x);
        if (sentinel) {
            this->replaceChild(sentinel, nullptr);
            delete sentinel;
        }
        y->left = y->right = nullptr;
        delete y;
    }

private:
    void removeFixup(Node* x) {
        // While x is black, paths through it hold one black node too few. The sibling w is
        // therefore never null in the loop: its side has the larger black count.
        while (x != this->root_ && Base::colourOf(x) == kBlack) {
            Node* p = x->parent;
            if (x == p->left) {
                Node* w = p->right;
                if (Base::colourOf(w) == kRed) {
                    this->setColour(w, kBlack);
                    this->setColour(p, kRed);
                    this->rotateLeft(p);
                    w = p->right;
                }
                // Reddening w evens out both sides of p, so the shortage moves up to p.
                if (Base::colourOf(w->left) == kBlack && Base::colourOf(w->right) == kBlack) {
                    this->setColour(w, kRed);
                    x = p;
                } else {
                    if (Base::colourOf(w->right) == kBlack) {
                        this->setColour(w->left, kBlack);
                        this->setColour(w, kRed);
                        this->rotateRight(w);
                        w = p->right;
                    }
                    // w takes p's place and colour, and the blackened p gives x's side its missing
                    // black. Removing 1 from 2 over 1 and 3, with a red 4 under 3, leaves 3 over 2
                    // and 4, all black.
                    this->setColour(w, Base::colourOf(p));
                    this->setColour(p, kBlack);
                    this->setColour(w->right, kBlack);
                    this->rotateLeft(p);
                    x = this->root_;
                }
            } else {
                Node* w = p->left;
                if (Base::colourOf(w) == kRed) {
                    this->setColour(w, kBlack);
                    this->setColour(p, kRed);
                    this->rotateRight(p);
                    w = p->left;
                }
                if (Base::colourOf(w->right) == kBlack && Base::colourOf(w->left) == kBlack) {
                    this->setColour(w, kRed);
                    x = p;
                } else {
                    if (Base::colourOf(w->left) == kBlack) {
                        this->setColour(w->right, kBlack);
                        this->setColour(w, kRed);
                        this->rotateLeft(w);
                        w = p->left;
                    }
                    this->setColour(w, Base::colourOf(p));
                    this->setColour(p, kBlack);
                    this->setColour(w->left, kBlack);
                    this->rotateRight(p);
                    x = this->root_;
                }
            }
        }
        // Also settles a red x that replaced a removed black node: the loop is skipped, and
        // blackening x restores the count.
        this->setColour(x, kBlack);
    }
};
