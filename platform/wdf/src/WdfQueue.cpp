// Queues.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "WdfApi.h"

// ---- queues --------------------------------------------------------------------------------

NTSTATUS WdfIoQueueCreate(WDFDEVICE device, PWDF_IO_QUEUE_CONFIG config, PWDF_OBJECT_ATTRIBUTES attributes,
                          WDFQUEUE* queue) {
    FX_INJECT("WdfIoQueueCreate");
    auto* d = as<Device>(device, Kind::Device, "WdfIoQueueCreate");
    if (!d || !config || config->DispatchType == WdfIoQueueDispatchInvalid) {
        return STATUS_INVALID_PARAMETER;
    }
    // A device has at most one default queue; a second request for one is refused before anything
    // is allocated.
    if (config->DefaultQueue && d->defaultQueue) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    auto* q = new Queue;
    q->device = d;
    // Copied by value, so the caller's config may go out of scope after the call.
    q->config = *config;
    attach(q, d, attributes);
    {
        std::lock_guard<std::mutex> hold(lock());
        // The queue joins the list and, if asked for, becomes the default under one lock, so other
        // holders of the lock see both changes together.
        d->queues.push_back(q);
        if (config->DefaultQueue) {
            d->defaultQueue = q;
        }
    }
    // The handle is optional: a driver that only needs the default queue can pass null, and the
    // device still refers to it.
    if (queue) {
        *queue = handleOf<WDFQUEUE>(q);
    }
    return STATUS_SUCCESS;
}

WDFDEVICE WdfIoQueueGetDevice(WDFQUEUE queue) {
    auto* q = as<Queue>(queue, Kind::Queue, "WdfIoQueueGetDevice");
    return q ? handleOf<WDFDEVICE>(q->device) : nullptr;
}

NTSTATUS WdfIoQueueRetrieveNextRequest(WDFQUEUE queue, WDFREQUEST* request) {
    FX_INJECT("WdfIoQueueRetrieveNextRequest");
    auto* q = as<Queue>(queue, Kind::Queue, "WdfIoQueueRetrieveNextRequest");
    if (!q || !request) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> hold(lock());
    // Only manual queues let the driver pull requests. On another dispatch type the call is
    // recorded as a violation and takes nothing from the queue.
    if (q->config.DispatchType != WdfIoQueueDispatchManual) {
        recordViolation("WdfIoQueueRetrieveNextRequest on a queue that is not manual");
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // An empty queue is a normal outcome: the handle is set to null and the status tells the
    // driver to stop polling.
    if (q->waiting.empty()) {
        *request = nullptr;
        return STATUS_NO_MORE_ENTRIES;
    }
    // Oldest first. Leaving the list and changing to Presented happen under the same lock, so two
    // callers cannot get the same request.
    Request* r = q->waiting.front();
    q->waiting.pop_front();
    r->state = Request::State::Presented;
    *request = handleOf<WDFREQUEST>(r);
    return STATUS_SUCCESS;
}

void WdfIoQueuePurgeSynchronously(WDFQUEUE queue) {
    auto* q = as<Queue>(queue, Kind::Queue, "WdfIoQueuePurgeSynchronously");
    if (!q) {
        return;
    }
    std::deque<Request*> waiting;
    {
        std::lock_guard<std::mutex> hold(lock());
        // The swap takes all waiting requests in one step and leaves the queue empty. cancelQueued
        // then runs without the lock, and a request queued meanwhile lands in the new list,
        // untouched by this loop.
        waiting.swap(q->waiting);
    }
    for (Request* r : waiting) {
        cancelQueued(r);
    }
}
