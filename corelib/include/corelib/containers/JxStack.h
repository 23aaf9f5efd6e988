#pragma once

#include <cstdint>
#include <new>

// Linked stack. Owns its nodes. Not thread-safe.
template <class T>
class JxStack {
public:
    JxStack() = default;
    JxStack(const JxStack&) = delete;
    JxStack& operator=(const JxStack&) = delete;
    virtual ~JxStack() { clear(); }

    // False when the node cannot be allocated; the stack is then unchanged.
    bool push(const T& value);
    // Removes the top node and yields its value; a value-initialised T and
    // no change when empty.
    T pop();
    // The value on top; a value-initialised T when empty.
    T top() const { return top_ ? top_->value : T(); }
    void clear();

    uint32_t count() const { return count_; }
    bool isEmpty() const { return top_ == nullptr; }

private:
    struct Node {
        T value;
        Node* next;
    };
    Node* top_ = nullptr;
    uint32_t count_ = 0;
};

template <class T>
bool JxStack<T>::push(const T& value) {
    Node* n = new (std::nothrow) Node{value, top_};
    if (!n) return false;
    top_ = n;
    ++count_;
    return true;
}

template <class T>
T JxStack<T>::pop() {
    Node* n = top_;
    if (!n) return T();
    T value(static_cast<T&&>(n->value));
    top_ = n->next;
    --count_;
    delete n;
    return value;
}

template <class T>
void JxStack<T>::clear() {
    Node* n = top_;
    top_ = nullptr;
    count_ = 0;
    while (n) {
        Node* next = n->next;
        delete n;
        n = next;
    }
}
