#pragma once

#include <new>

// What every object of the routing core shares: the intrusive list, the
// scoped holds of the Sync policy's locks and its zeroed allocation.
namespace devicelib::bsp {

template <class T>
struct BspList {
    T* head = nullptr;
    T* tail = nullptr;

    bool empty() const { return head == nullptr; }
    void pushBack(T* x) {
        x->next = nullptr;
        x->prev = tail;
        if (tail) {
            tail->next = x;
        } else {
            head = x;
        }
        tail = x;
    }
    void remove(T* x) {
        if (x->prev) {
            x->prev->next = x->next;
        } else {
            head = x->next;
        }
        if (x->next) {
            x->next->prev = x->prev;
        } else {
            tail = x->prev;
        }
        x->prev = x->next = nullptr;
    }
    T* popFront() {
        T* x = head;
        if (x) {
            remove(x);
        }
        return x;
    }
};

// Holds a Sync::Mutex for its scope.
template <class Mutex>
struct BspHeld {
    explicit BspHeld(Mutex& m) : m_(m) { m_.lock(); }
    ~BspHeld() { m_.unlock(); }
    Mutex& m_;
};

// Holds a Sync::CriticalSection for its scope.
template <class CriticalSection>
struct BspEntered {
    explicit BspEntered(CriticalSection& cs) : cs_(cs) { cs_.enter(); }
    ~BspEntered() { cs_.leave(); }
    CriticalSection& cs_;
};

// Null when Sync::allocate has no memory.
template <class Sync, class T>
T* bspMake() {
    void* p = Sync::allocate(sizeof(T));
    return p ? new (p) T() : nullptr;
}

template <class Sync, class T>
void bspUnmake(T* p) {
    if (p) {
        p->~T();
        Sync::free(p);
    }
}

}  // namespace devicelib::bsp
