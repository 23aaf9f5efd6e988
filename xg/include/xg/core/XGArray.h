#pragma once

// A growable array. It owns its storage block, never what its elements
// point to (an array of widget pointers does not delete the widgets). It
// grows by growStep slots at a time and never shrinks.

#include <cstdint>

template <class T>
class XGArray {
public:
    class OutOfBoundsException {};

    explicit XGArray(uint32_t growStep = 32) : growStep_(growStep ? growStep : 1) {}
    ~XGArray() { delete[] items_; }
    XGArray(const XGArray&) = delete;
    XGArray& operator=(const XGArray&) = delete;

    uint32_t count() const { return count_; }
    uint32_t capacity() const { return capacity_; }

    // Makes room for one more element.
    void reserveOne() {
        if (!items_) {
            items_ = new T[growStep_]();
            capacity_ = growStep_;
            return;
        }
        if (count_ < capacity_) return;
        T* bigger = new T[capacity_ + growStep_]();
        for (uint32_t i = 0; i < count_; ++i) bigger[i] = items_[i];
        delete[] items_;
        items_ = bigger;
        capacity_ += growStep_;
    }

    void append(const T& value) {
        reserveOne();
        items_[count_++] = value;
    }

    // index must name an existing element; add at the end with append.
    void insertAt(uint32_t index, const T& value) {
        if (index >= count_) throw OutOfBoundsException();
        T copy = value;  // value may live in this array
        reserveOne();
        for (uint32_t i = count_; i > index; --i) items_[i] = items_[i - 1];
        items_[index] = copy;
        ++count_;
    }

    void removeAt(uint32_t index) {
        if (index >= count_) throw OutOfBoundsException();
        for (uint32_t i = index; i + 1 < count_; ++i) items_[i] = items_[i + 1];
        --count_;
    }

    // Keeps the storage; the elements themselves are not touched.
    void removeAll() { count_ = 0; }
    T& at(uint32_t index) {
        if (!items_ || index >= count_) throw OutOfBoundsException();
        return items_[index];
    }
    const T& at(uint32_t index) const {
        if (!items_ || index >= count_) throw OutOfBoundsException();
        return items_[index];
    }

private:
    T* items_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
    uint32_t growStep_;
};
