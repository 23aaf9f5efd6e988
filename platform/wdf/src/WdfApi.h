#pragma once

// What the framework's calls share beyond the object model: handle checks,
// fault injection, request queueing and completion, and the state of a send.

#include <functional>
#include <memory>
#include <string>

#include "FxObjects.h"
#include "platform/clock/Clock.h"
#include "platform/kernel/KernelSim.h"
#include "platform/wdf/WdfHost.h"

namespace clk = platform::clock;
using platform::kernel::recordViolation;
using platform::wdf::TargetBackend;

namespace platform::wdf::fx {

template <class T>
T* as(WDFOBJECT handle, Kind kind, const char* call) {
    return static_cast<T*>(find(handle, kind, call));
}

template <class H>
H handleOf(Object* o) {
    return reinterpret_cast<H>(o);
}

#define FX_INJECT(name)                     \
    do {                                    \
        NTSTATUS injectedStatus_;           \
        if (injected(name, &injectedStatus_)) { \
            return injectedStatus_;         \
        }                                   \
    } while (0)

bool isLive(Object* o);  // lock held
Driver* lastDriverLocked();  // the driver created last
std::string narrow(PCUNICODE_STRING s);
Request* newFrameworkRequest(Device* device, Irp* irp);
// Puts a request into a queue: presented at once unless the queue is
// manual or a sequential queue is busy.
void queueAdd(Queue* q, Request* r, bool atHead);
void present(Request* r);
void cancelQueued(Request* r);
void completeRequest(Request* r, NTSTATUS status, ULONG_PTR information, const char* call);
void cancelIrp(Irp* irp, Target* sentThrough = nullptr);

struct SendState {
    KTIMER timer{};
    KDPC dpc{};
    bool timerArmed = false;
    std::shared_ptr<SendState> timerRef;  // held while the timer may still fire
    Request* request = nullptr;
    Target* target = nullptr;
    bool synchronous = false;
    bool timedOut = false;
    bool finished = false;
    std::condition_variable finishedChanged;  // a synchronous sender waits on it
    std::function<void(Irp*)> previous;
};

void sendTimedOut(PKDPC, PVOID context, PVOID, PVOID);
void sendCompleted(const std::shared_ptr<SendState>& s, Irp* irp);

}  // namespace platform::wdf::fx

using namespace platform::wdf::fx;
