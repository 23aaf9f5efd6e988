// A small AVStream driver built as the drivers are, for the KS layer's own
// tests: one filter "Queue" with one input pin whose Process holds each
// frame with a clone until the test lets it go, and one filter property.

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/ks/Ks.h"

using namespace platform::ks;

namespace {

// Registers one filter and gives the tests controls over its pin. DriverEntry leads to start,
// which creates the filter factory; the pin's Process then takes the queued frames in turn, clones
// each while holdFrames is set and advances over it in two steps. A held frame stays uncompleted
// until ksTestReleaseOldest deletes its clone. The counters and switches are atomic, so the
// exported controls can be used from another thread than the callbacks.
std::mutex mutex;
std::atomic<int> processCalls{0};
std::atomic<int> states[4];
std::atomic<bool> holdFrames{true};
std::atomic<bool> attemptInProcess{false};

NTSTATUS pinProcess(PKSPIN pin) {
    ++processCalls;
    // The exchange uses up the request; if the flag stayed set, each pass would ask for another
    // and processing would not end.
    if (attemptInProcess.exchange(false)) {
        KsPinAttemptProcessing(pin, 0);  // asks again while running: one more pass, no recursion
    }
    for (;;) {
        PKSSTREAM_POINTER leading = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
        if (!leading) {
            return STATUS_SUCCESS;
        }
        if (holdFrames) {
            PKSSTREAM_POINTER clone = nullptr;
            if (!NT_SUCCESS(KsStreamPointerClone(leading, nullptr, 0, &clone))) {
                // No eject: the frame stays ahead with its offset unchanged, so a later pass tries
                // the same frame again.
                KsStreamPointerUnlock(leading, 0);
                return STATUS_PENDING;
            }
        }
        // Half the frame, then the rest: the offsets move within it.
        KsStreamPointerAdvanceOffsets(leading, leading->Offset->Remaining / 2, 0, 0);
        // For a 100-byte frame the first call moves to 50 and this one to 100, which passes the
        // frame. Any status but success means that no further frame is queued, so the pass is
        // done.
        if (KsStreamPointerAdvanceOffsets(leading, leading->Offset->Remaining, 0, 0) != STATUS_SUCCESS) {
            return STATUS_SUCCESS;
        }
        // The pointer already stands on the next frame; letting go without eject leaves that frame
        // for the next round of the loop to pick up.
        KsStreamPointerUnlock(leading, 0);
    }
}

NTSTATUS pinSetState(PKSPIN, KSSTATE to, KSSTATE) {
    ++states[to & 3];
    return STATUS_SUCCESS;
}

NTSTATUS pinSetFormat(PKSPIN pin, KSDATAFORMAT*, KSMULTIPLE_ITEM*, const KSDATARANGE*, const void*) {
    // A private copy of the descriptor, edited twice: the first copy goes.
    for (int i = 0; i < 2; ++i) {
        NTSTATUS s = _KsEdit(pin->Bag, reinterpret_cast<PVOID*>(const_cast<KSPIN_DESCRIPTOR_EX**>(&pin->Descriptor)),
                             sizeof(KSPIN_DESCRIPTOR_EX), sizeof(KSPIN_DESCRIPTOR_EX), 0x7453734B);
        if (!NT_SUCCESS(s)) return s;
    }
    // Writable because Descriptor now points at the copy made above; the constant table in pins
    // keeps its own value.
    const_cast<KSPIN_DESCRIPTOR_EX*>(pin->Descriptor)->InstancesNecessary = 7;
    return STATUS_SUCCESS;
}

NTSTATUS valueGet(PIRP irp, PKSIDENTIFIER, PVOID data) {
    const ULONG v = 0x1234;
    memcpy(data, &v, 4);
    // Tells the requester how many bytes of the reply are valid.
    irp->IoStatus.Information = 4;
    return STATUS_SUCCESS;
}

const KSPIN_DISPATCH pinDispatch{nullptr, nullptr, pinProcess, nullptr, pinSetFormat, pinSetState, nullptr, nullptr};
const KSDATARANGE anyRange{sizeof(KSDATARANGE), 0, 0, 0, kGuidNull, kGuidNull, kGuidNull};
const KSDATARANGE* const ranges[] = {&anyRange};
// An input pin that processes in RUN only: frames queued earlier wait until the pin reaches that
// state. Without the dispatch-level flag, asynchronous requests go to the passive worker thread.
const KSPIN_DESCRIPTOR_EX pins[] = {{&pinDispatch,
                                     nullptr,
                                     {0, nullptr, 0, nullptr, 1, ranges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK,
                                      &KSCATEGORY_AUDIO, nullptr},
                                     KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY | KSPIN_FLAG_USE_STANDARD_TRANSPORT,
                                     1,
                                     1,
                                     nullptr,
                                     nullptr}};
const KSPROPERTY_ITEM items[] = {{7, valueGet, sizeof(KSP_PIN), 4, nullptr, nullptr}};
const KSPROPERTY_SET sets[] = {{&KSPROPSETID_Audio, 1, items}};
const KSAUTOMATION_TABLE automation{1, sets};
const GUID categories[] = {KSCATEGORY_AUDIO};
const KSFILTER_DESCRIPTOR filter{nullptr, &automation, KSFILTER_DESCRIPTOR_VERSION, 0, &KSNAME_Filter, 1,
                                 sizeof(KSPIN_DESCRIPTOR_EX), pins, 1, categories, 0, 0, nullptr, 0, nullptr,
                                 nullptr};

NTSTATUS start(PKSDEVICE device, PIRP, PVOID, PVOID) {
    return KsCreateFilterFactory(device->FunctionalDeviceObject, &filter, u"Queue", nullptr, KSCREATE_ITEM_FREEONSTOP,
                                 nullptr, nullptr, nullptr);
}

const KSDEVICE_DISPATCH deviceDispatch{nullptr, start, nullptr, nullptr, nullptr, nullptr};
const KSDEVICE_DESCRIPTOR deviceDescriptor{&deviceDispatch, 0, nullptr, 0};

}  // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT driver,
                                                                       UNICODE_STRING* registryPath) {
    return KsInitializeDriver(driver, registryPath, &deviceDescriptor);
}

// The test's controls.
extern "C" __attribute__((visibility("default"))) int ksTestProcessCalls() { return processCalls; }
// Counts entries into a state, on the way up and down: STOP to RUN and back gives ACQUIRE 2, PAUSE
// 2, RUN 1 and STOP 1.
extern "C" __attribute__((visibility("default"))) int ksTestStateChanges(int state) { return states[state & 3]; }
// Affects frames processed from now on; clones already made stay until they are released.
extern "C" __attribute__((visibility("default"))) void ksTestHoldFrames(bool hold) { holdFrames = hold; }
extern "C" __attribute__((visibility("default"))) void ksTestAttemptInProcess() { attemptInProcess = true; }
// Deletes the pin's oldest clone; false when it has none.
extern "C" __attribute__((visibility("default"))) bool ksTestReleaseOldest(PKSPIN pin) {
    // Makes finding and deleting one step, so two callers cannot pick the same clone.
    std::lock_guard<std::mutex> hold(mutex);
    PKSSTREAM_POINTER c = KsPinGetFirstCloneStreamPointer(pin);
    if (!c) return false;
    KsStreamPointerDelete(c);
    return true;
}
