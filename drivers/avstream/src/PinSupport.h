#pragma once

// What the audio and MIDI filters and pins share: contexts in nonpaged pool
// under their own tag, the counts and states completion routines change, the
// waits on them, and handing a new context to its object's bag.

#include <new>
#include <utility>

#include "drivers/avstream/AudioDevice.h"
#include "platform/ks/Ks.h"

namespace avstream::pins {

using namespace platform::ks;

// A 10 ms wait on the clock.
inline void wait10ms() {
    LARGE_INTEGER interval;
    interval.QuadPart = -100000;
    KeDelayExecutionThread(KernelMode, 0, &interval);
}

// Counts and states the completion routines change with interlocked operations.
inline LONG readCount(const LONG* count) { return __atomic_load_n(count, __ATOMIC_ACQUIRE); }
inline KSSTATE readState(const KSSTATE* state) { return __atomic_load_n(state, __ATOMIC_ACQUIRE); }
inline void storeState(KSSTATE* state, KSSTATE to) { __atomic_store_n(state, to, __ATOMIC_RELEASE); }

// At most `steps` waits of 10 ms for the requests still down to come back.
inline void waitForOutstanding(const LONG* count, int steps) {
    for (int step = 0; step < steps && readCount(count) > 0; ++step) {
        wait10ms();
    }
}

inline bool deviceUsable(const JxAvstreamAudioDevice* d) { return d && d->usable; }

template <ULONG Tag, typename T, typename... Args>
T* poolNew(Args&&... args) {
    void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(T), Tag);
    return memory ? new (memory) T(std::forward<Args>(args)...) : nullptr;
}

template <ULONG Tag, typename T>
void poolDelete(T* object) {
    object->~T();
    ExFreePoolWithTag(object, Tag);
}

// Until the pin's own context is in place its context is its filter's.
inline bool hasPinContext(PKSPIN pin) {
    PKSFILTER filter = pin ? KsPinGetParentFilter(pin) : nullptr;
    return pin && pin->Context && (!filter || pin->Context != filter->Context);
}

inline bool sameOrWildcard(const GUID& range, const GUID& format) { return range == kGuidNull || range == format; }

// The range's major format, subformat and specifier are the format's or wildcards.
inline bool formatInRange(const KSDATARANGE& range, const KSDATAFORMAT& format) {
    return sameOrWildcard(range.MajorFormat, format.MajorFormat) &&
           sameOrWildcard(range.SubFormat, format.SubFormat) && sameOrWildcard(range.Specifier, format.Specifier);
}

// The filter's context goes in the filter's bag, which frees it; on failure
// it is freed here.
template <ULONG Tag, typename F>
NTSTATUS adoptFilterContext(PKSFILTER filter, F* f) {
    const NTSTATUS status = KsAddItemToObjectBag(filter->Bag, f, [](PVOID item) { poolDelete<Tag>(static_cast<F*>(item)); });
    if (!NT_SUCCESS(status)) {
        poolDelete<Tag>(f);
        return status;
    }
    filter->Context = f;
    return STATUS_SUCCESS;
}

// Pin creation's last step: after the steps before it (status s) the
// context goes in the pin's bag, whose freeItem ends it; on any failure
// destroy ends it at once, the pin left without it.
template <typename P>
NTSTATUS adoptPinContext(PKSPIN pin, P* p, NTSTATUS s, void (*freeItem)(PVOID), void (*destroy)(P*)) {
    if (NT_SUCCESS(s)) {
        s = KsAddItemToObjectBag(pin->Bag, p, freeItem);
    }
    if (!NT_SUCCESS(s)) {
        p->pin = nullptr;
        destroy(p);
        return s;
    }
    pin->Context = p;
    return STATUS_SUCCESS;
}

// The bag's free of a capture pin: the pin forgets the context, then it ends.
template <typename P, void (*Destroy)(P*)>
void freeCapturePinItem(PVOID item) {
    auto* p = static_cast<P*>(item);
    if (p->pin) {
        p->pin->Context = nullptr;
    }
    Destroy(p);
}

}  // namespace avstream::pins
