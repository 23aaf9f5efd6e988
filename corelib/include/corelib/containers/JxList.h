#pragma once

#include <cstdint>
#include <new>

// Doubly linked list; iterate from head() along next. Owns its nodes, not
// what pointer values point to. Not thread-safe.
template <class T>
class JxList {
public:
    struct Node {
        Node* prev;
        Node* next;
        T value;
    };

    JxList() = default;
    JxList(const JxList&) = delete;
    JxList& operator=(const JxList&) = delete;
    virtual ~JxList() { clear(); }

    Node* head() const { return head_; }
    Node* tail() const { return tail_; }
    uint32_t count() const { return count_; }

    // New node at the tail or head; false when it cannot be allocated.
    bool append(const T& value);
    bool prepend(const T& value);
    // Unlink and delete the head or tail node; nothing when empty.
    void removeFirst();
    void removeLast();
    // Removes position's node, sets position to null and returns the node
    // that followed it (null for a null position).
    Node* erase(Node*& position);
    void clear();

private:
    Node* head_ = nullptr;
    Node* tail_ = nullptr;
    uint32_t count_ = 0;
};

template <class T>
bool JxList<T>::append(const T& value) {
    Node* n = new (std::nothrow) Node{tail_, nullptr, value};
    if (!n) return false;
    if (tail_) tail_->next = n;
    else head_ = n;
    tail_ = n;
    ++count_;
    return true;
}

template <class T>
bool JxList<T>::prepend(const T& value) {
    Node* n = new (std::nothrow) Node{nullptr, head_, value};
    if (!n) return false;
    if (head_) head_->prev = n;
    else tail_ = n;
    head_ = n;
    ++count_;
    return true;
}

template <class T>
void JxList<T>::removeFirst() {
    Node* n = head_;
    if (!n) return;
    head_ = n->next;
    if (head_) head_->prev = nullptr;
    else tail_ = nullptr;
    --count_;
    delete n;
}

template <class T>
void JxList<T>::removeLast() {
    Node* n = tail_;
    if (!n) return;
    tail_ = n->prev;
    if (tail_) tail_->next = nullptr;
    else head_ = nullptr;
    --count_;
    delete n;
}

template <class T>
typename JxList<T>::Node* JxList<T>::erase(Node*& position) {
    Node* n = position;
    position = nullptr;
    if (!n) return nullptr;
    Node* next = n->next;
    if (n == head_) {
        removeFirst();
    } else if (n == tail_) {
        removeLast();
    } else {
        n->prev->next = n->next;
        n->next->prev = n->prev;
        --count_;
        delete n;
    }
    return next;
}

template <class T>
void JxList<T>::clear() {
    Node* n = head_;
    head_ = tail_ = nullptr;
    count_ = 0;
    while (n) {
        Node* next = n->next;
        delete n;
        n = next;
    }
}
