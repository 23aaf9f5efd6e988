#pragma once

#include <cstdint>
#include <type_traits>

#include "corelib/containers/JxBinaryTree.h"
#include "corelib/containers/JxException.h"

// Ordered map in a red-black tree, one node per entry; a node keeps its
// entry for its whole life, so references to values stay valid until that
// entry itself is erased. Not thread-safe.
template <class K, class V>
class JxDictionary : public RedBlackTreeBase<K, V> {
    using Base = RedBlackTreeBase<K, V>;

public:
    using Node = typename BinaryTreeBase<K, V>::Node;

    // Walks entries in ascending key order; a null node is the end.
    template <bool Const>
    class IteratorT {
    public:
        using NodePtr = std::conditional_t<Const, const Node*, Node*>;
        using ValueRef = std::conditional_t<Const, const V&, V&>;
        IteratorT() = default;
        explicit IteratorT(NodePtr node) : node_(node) {}
        operator IteratorT<true>() const { return IteratorT<true>(node_); }

        bool atEnd() const { return node_ == nullptr; }
        // Throws eJxException 3 at the end.
        const K& key() const {
            if (!node_) throw kJxExceptionBadPosition;
            return node_->key;
        }
        // Throws eJxException 3 at the end.
        ValueRef value() const {
            if (!node_) throw kJxExceptionBadPosition;
            return node_->value;
        }
        // Moves to the in-order successor (the end after the largest key).
        IteratorT& next() {
            node_ = const_cast<NodePtr>(BinaryTreeBase<K, V>::nextNode(node_));
            return *this;
        }
        NodePtr node() const { return node_; }
        bool operator==(const IteratorT& o) const { return node_ == o.node_; }
        bool operator!=(const IteratorT& o) const { return node_ != o.node_; }

    private:
        NodePtr node_ = nullptr;
    };
    using Iterator = IteratorT<false>;
    using ConstIterator = IteratorT<true>;

    JX_SMALL_BLOCK_NEW(JxDictionary)
    JxDictionary() = default;
    JxDictionary(const JxDictionary& other) : Base() { assign(other); }   // throws eJxException 1
    JxDictionary& operator=(const JxDictionary& other) {
        assign(other);
        return *this;
    }
    ~JxDictionary() override = default;

    // Deletes every own entry, then inserts a copy of each of other's entries
    // in key order, skipping keys already present. Throws eJxException 1.
    void assign(const JxDictionary& other);

    // The value under key; a missing key is inserted first with a
    // value-initialised V (or a copy of defaultValue). Throws eJxException 1.
    V& getOrCreate(const K& key);
    V& getOrCreate(const K& key, const V& defaultValue);

    // Never inserts.
    Iterator find(const K& key) { return Iterator(this->findNode(key)); }
    ConstIterator find(const K& key) const { return ConstIterator(this->findNode(key)); }

    Iterator begin() { return Iterator(this->firstNode()); }
    ConstIterator begin() const { return ConstIterator(this->firstNode()); }
    static Iterator end() { return Iterator(); }

    // Removes its entry (nothing at the end), sets it to the end and returns
    // the iterator of the next entry in key order.
    Iterator erase(Iterator& it);

    // The number of entries (kept by the tree, so constant time).
    uint32_t count() const { return this->nodeCount(); }
};

template <class K, class V>
void JxDictionary<K, V>::assign(const JxDictionary& other) {
    if (&other == this) return;
    this->clear();
    for (const Node* n = other.firstNode(); n; n = BinaryTreeBase<K, V>::nextNode(n)) {
        if (!this->findNode(n->key)) this->insertNode(this->createNode(n->key, n->value));
    }
}

template <class K, class V>
V& JxDictionary<K, V>::getOrCreate(const K& key) {
    if (Node* n = this->findNode(key)) return n->value;
    Node* n = this->createNode(key, V());
    this->insertNode(n);
    return n->value;
}

template <class K, class V>
V& JxDictionary<K, V>::getOrCreate(const K& key, const V& defaultValue) {
    if (Node* n = this->findNode(key)) return n->value;
    Node* n = this->createNode(key, defaultValue);
    this->insertNode(n);
    return n->value;
}

template <class K, class V>
typename JxDictionary<K, V>::Iterator JxDictionary<K, V>::erase(Iterator& it) {
    Node* n = it.node();
    it = Iterator();
    if (!n) return Iterator();
    return Iterator(this->removeNode(n));
}
