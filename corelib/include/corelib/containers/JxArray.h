#pragma once

#include <concepts>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "corelib/containers/JxException.h"
#include "corelib/containers/JxSmallBlock.h"

class JxVariant;
class JxString;

// Element types that may be moved as raw bytes (no pointers into themselves).
template <class T>
struct JxIsRelocatable : std::bool_constant<std::is_trivially_copyable_v<T>> {};
template <>
struct JxIsRelocatable<JxVariant> : std::true_type {};
template <>
struct JxIsRelocatable<JxString> : std::true_type {};

// Growable array whose live elements are data[begin .. end - 1]; removals at
// the front advance begin and later appends reuse that room before growing.
// Owns its elements (destroyed on removal, copied on copy); for pointer
// elements only the pointers. Not thread-safe.
template <class T>
class JxArray {
public:
    // Comparator of sort(): negative, 0 or positive; user is passed as null.
    using Comparator = int32_t (*)(T* a, T* b, void* user);

    // Storage for 8 elements whatever the step; a step of 0 is stored as 1.
    // Grows by the step, and from 64 elements by half its capacity when that
    // is more.
    // Throws eJxException 1 when the storage cannot be allocated.
    JX_SMALL_BLOCK_NEW(JxArray)
    explicit JxArray(uint32_t growStep = 8);
    // Storage for capacity elements (at least 8) from the start, for callers
    // that know the final size. Throws eJxException 1.
    JxArray(uint32_t growStep, uint32_t capacity);
    JxArray(const JxArray& other);                 // throws eJxException 1
    JxArray& operator=(const JxArray& other) { assign(other); return *this; }
    virtual ~JxArray();

    uint32_t count() const { return end_ - begin_; }
    uint32_t growStep() const { return growStep_; }
    uint32_t capacity() const { return capacity_; }
    uint32_t startSlot() const { return begin_; }   // storage slot of element 0
    uint32_t endSlot() const { return end_; }       // one past the last live slot

    // Throws eJxException 1 without storage, 2 when index >= count.
    T& at(uint32_t index);
    const T& at(uint32_t index) const;

    // False without storage or when growth fails; the array is then unchanged.
    bool append(const T& value);
    // A value-initialised new last element in room the array already has,
    // for readers that sized it up front; null when there is no such room.
    T* appendInRoom() {
        if (!data_ || end_ == capacity_) return nullptr;
        T* slot = new (&data_[end_]) T();
        ++end_;
        return slot;
    }
    // The same for n elements at once; the first of them.
    T* appendInRoom(uint32_t n) {
        if (!data_ || capacity_ - end_ < n) return nullptr;
        T* first = data_ + end_;
        for (uint32_t i = 0; i < n; ++i) new (first + i) T();
        end_ += n;
        return first;
    }
    // Inserts before element index (index == count appends); false when
    // index > count or growth fails, the array then unchanged.
    bool insertAt(uint32_t index, const T& value);
    // Destroys element index and closes the gap from the shorter side.
    bool removeAt(uint32_t index);
    // Destroys every element; the storage stays.
    void removeAll();
    // Index of the first element equal to value, -1 when absent.
    // (A member template, so explicit instantiations for element types
    // without == leave it out.)
    template <class U = T>
    int32_t indexOf(const T& value) const
        requires std::equality_comparable<U>;

    // Replaces the contents with copies of other's elements at the same slots,
    // with other's step and capacity. Throws eJxException 1 when the storage
    // cannot be allocated (this array is then empty without storage).
    void assign(const JxArray& other);

    // Quick sort up to 32 elements, heap sort above; not stable.
    void sort(Comparator comparator);

private:
    // Storage of n elements: up to kJxPooledBlockMax bytes from the block pool.
    static T* allocateStorage(uint32_t n) {
        return static_cast<T*>(jxSmallBlockAllocate(sizeof(T) * n));
    }
    static void freeStorage(T* p, uint32_t n) { jxSmallBlockFree(p, sizeof(T) * n); }
    bool grow(uint32_t newCapacity);
    uint32_t grownCapacity() const;
    bool holds(const T* p) const {
        auto a = reinterpret_cast<uintptr_t>(p);
        return a >= reinterpret_cast<uintptr_t>(data_) &&
               a < reinterpret_cast<uintptr_t>(data_ + capacity_);
    }
    // Moves n live elements from src to dst (ranges may overlap); the source
    // slots are left without live elements.
    static void relocate(T* dst, T* src, uint32_t n);
    void destroyLive();
    void swapElements(uint32_t a, uint32_t b);
    void quickSort(int64_t lo, int64_t hi, Comparator comparator);
    void siftDown(uint32_t k, uint32_t m, Comparator comparator);

    uint32_t growStep_;
    T* data_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t begin_ = 0;
    uint32_t end_ = 0;
};

template <class T>
JxArray<T>::JxArray(uint32_t growStep) : growStep_(growStep ? growStep : 1) {
    data_ = allocateStorage(8);
    if (!data_) throw kJxExceptionNoMemory;
    capacity_ = 8;
}

template <class T>
JxArray<T>::JxArray(uint32_t growStep, uint32_t capacity) : growStep_(growStep ? growStep : 1) {
    if (capacity < 8) capacity = 8;
    data_ = allocateStorage(capacity);
    if (!data_) throw kJxExceptionNoMemory;
    capacity_ = capacity;
}

template <class T>
JxArray<T>::JxArray(const JxArray& other) : growStep_(other.growStep_) {
    assign(other);
}

template <class T>
JxArray<T>::~JxArray() {
    destroyLive();
    freeStorage(data_, capacity_);
}

template <class T>
void JxArray<T>::destroyLive() {
    if constexpr (!std::is_trivially_destructible_v<T>) {
        for (uint32_t i = begin_; i < end_; ++i) data_[i].~T();
    }
}

template <class T>
void JxArray<T>::relocate(T* dst, T* src, uint32_t n) {
    if (n == 0 || dst == src) return;
    if constexpr (JxIsRelocatable<T>::value) {
        std::memmove(static_cast<void*>(dst), static_cast<const void*>(src), sizeof(T) * n);
    } else if (dst < src) {
        for (uint32_t i = 0; i < n; ++i) {
            new (&dst[i]) T(std::move(src[i]));
            src[i].~T();
        }
    } else {
        for (uint32_t i = n; i-- > 0;) {
            new (&dst[i]) T(std::move(src[i]));
            src[i].~T();
        }
    }
}

template <class T>
uint32_t JxArray<T>::grownCapacity() const {
    // A fixed step copies the whole array every few appends: past a small
    // size the array grows by half of itself, never by less than the step.
    constexpr uint32_t kGeometricFrom = 64;
    const uint32_t half = capacity_ >= kGeometricFrom ? capacity_ / 2 : 0;
    return capacity_ + (half > growStep_ ? half : growStep_);
}

template <class T>
bool JxArray<T>::grow(uint32_t newCapacity) {
    if (newCapacity <= capacity_) return false;   // 32-bit overflow of the capacity
    T* fresh;
    const bool pooled = sizeof(T) * newCapacity <= kJxPooledBlockMax ||
                        sizeof(T) * capacity_ <= kJxPooledBlockMax;
    if (JxIsRelocatable<T>::value && !(pooled && jxSmallBlockPoolEnabled())) {
        fresh = static_cast<T*>(std::realloc(static_cast<void*>(data_), sizeof(T) * newCapacity));
        if (!fresh) return false;
    } else {
        fresh = allocateStorage(newCapacity);
        if (!fresh) return false;
        relocate(fresh + begin_, data_ + begin_, end_ - begin_);
        freeStorage(data_, capacity_);
    }
    data_ = fresh;
    capacity_ = newCapacity;
    return true;
}

// Inline (unlike the rest, which the explicit instantiations hold): element
// reads are most of an array's use.
template <class T>
inline T& JxArray<T>::at(uint32_t index) {
    if (!data_) throw kJxExceptionNoMemory;
    if (index >= count()) throw kJxExceptionOutOfRange;
    return data_[begin_ + index];
}

template <class T>
inline const T& JxArray<T>::at(uint32_t index) const {
    if (!data_) throw kJxExceptionNoMemory;
    if (index >= count()) throw kJxExceptionOutOfRange;
    return data_[begin_ + index];
}

template <class T>
bool JxArray<T>::append(const T& value) {
    if (!data_) return false;
    if (holds(&value)) {
        // The value lives in this array and may move while room is made.
        T copy(value);
        return append(copy);
    }
    if (end_ == capacity_) {
        if (begin_ > 0) {
            relocate(data_ + begin_ - 1, data_ + begin_, end_ - begin_);
            --begin_;
            --end_;
        } else if (!grow(grownCapacity())) {
            return false;
        }
    }
    new (&data_[end_]) T(value);
    ++end_;
    return true;
}

template <class T>
bool JxArray<T>::insertAt(uint32_t index, const T& value) {
    if (!data_ || index > count()) return false;
    uint32_t p = begin_ + index;
    if (p == end_) return append(value);
    if (holds(&value)) {
        T copy(value);
        return insertAt(index, copy);
    }
    if (index == 0 && begin_ > 0) {
        new (&data_[begin_ - 1]) T(value);
        --begin_;
        return true;
    }
    bool room = end_ < capacity_;
    if (!room && begin_ == 0) {
        if (!grow(grownCapacity())) return false;
        room = true;
    }
    if (room && (begin_ == 0 || p - begin_ >= end_ - p)) {
        relocate(data_ + p + 1, data_ + p, end_ - p);
        ++end_;
    } else {
        relocate(data_ + begin_ - 1, data_ + begin_, p - begin_);
        --begin_;
        --p;
    }
    new (&data_[p]) T(value);
    return true;
}

template <class T>
bool JxArray<T>::removeAt(uint32_t index) {
    if (!data_ || index >= count()) return false;
    uint32_t p = begin_ + index;
    data_[p].~T();
    if (p == end_ - 1) {
        --end_;
    } else if (index == 0) {
        ++begin_;
    } else if (p - begin_ < end_ - p) {
        relocate(data_ + begin_ + 1, data_ + begin_, p - begin_);
        ++begin_;
    } else {
        relocate(data_ + p, data_ + p + 1, end_ - p - 1);
        --end_;
    }
    return true;
}

template <class T>
void JxArray<T>::removeAll() {
    destroyLive();
    begin_ = end_ = 0;
}

template <class T>
template <class U>
int32_t JxArray<T>::indexOf(const T& value) const
    requires std::equality_comparable<U>
{
    for (uint32_t i = begin_; i < end_; ++i) {
        if (data_[i] == value) return static_cast<int32_t>(i - begin_);
    }
    return -1;
}

template <class T>
void JxArray<T>::assign(const JxArray& other) {
    if (&other == this) return;
    destroyLive();
    freeStorage(data_, capacity_);
    data_ = nullptr;
    capacity_ = begin_ = end_ = 0;
    growStep_ = other.growStep_;
    if (!other.data_) return;
    data_ = allocateStorage(other.capacity_);
    if (!data_) throw kJxExceptionNoMemory;
    capacity_ = other.capacity_;
    begin_ = end_ = other.begin_;
    // end_ follows each copy so a throwing copy leaves only live elements.
    for (uint32_t i = other.begin_; i < other.end_; ++i) {
        new (&data_[i]) T(other.data_[i]);
        end_ = i + 1;
    }
}

template <class T>
void JxArray<T>::swapElements(uint32_t a, uint32_t b) {
    T tmp(std::move(data_[begin_ + a]));
    data_[begin_ + a] = std::move(data_[begin_ + b]);
    data_[begin_ + b] = std::move(tmp);
}

template <class T>
void JxArray<T>::quickSort(int64_t lo, int64_t hi, Comparator comparator) {
    if (lo >= hi) return;
    T pivot(data_[begin_ + lo]);
    int64_t i = lo - 1;
    int64_t j = hi + 1;
    for (;;) {
        do {
            ++i;
        } while (comparator(&data_[begin_ + i], &pivot, nullptr) < 0 && i < hi);
        do {
            --j;
        } while (comparator(&data_[begin_ + j], &pivot, nullptr) > 0 && j > lo);
        if (i >= j) break;
        swapElements(static_cast<uint32_t>(i), static_cast<uint32_t>(j));
    }
    // j == hi only under a comparator without a consistent order; stopping
    // there keeps the recursion finite.
    if (j >= hi) return;
    quickSort(lo, j, comparator);
    quickSort(j + 1, hi, comparator);
}

template <class T>
void JxArray<T>::siftDown(uint32_t k, uint32_t m, Comparator comparator) {
    while (2 * k + 1 <= m) {
        uint32_t c = 2 * k + 1;
        if (c < m && comparator(&data_[begin_ + c], &data_[begin_ + c + 1], nullptr) < 0) ++c;
        if (comparator(&data_[begin_ + k], &data_[begin_ + c], nullptr) >= 0) return;
        swapElements(k, c);
        k = c;
    }
}

template <class T>
void JxArray<T>::sort(Comparator comparator) {
    uint32_t n = count();
    if (n < 2) return;
    if (n <= 32) {
        quickSort(0, n - 1, comparator);
        return;
    }
    for (uint32_t k = (n - 1) / 2 + 1; k-- > 0;) siftDown(k, n - 1, comparator);
    for (uint32_t last = n - 1; last >= 1; --last) {
        swapElements(0, last);
        siftDown(0, last - 1, comparator);
    }
}
