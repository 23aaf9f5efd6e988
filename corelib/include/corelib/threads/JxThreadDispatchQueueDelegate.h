#pragma once

#include <cstdint>

#include "corelib/containers/JxVariant.h"

// Told about the jobs of a JxThreadDispatchQueue that were posted with it.
// eventQueued runs on the posting thread; the other two on the worker.
// Each accepted job gets exactly one of eventCompleted or eventCancelled.
class JxThreadDispatchQueueDelegate {
public:
    virtual ~JxThreadDispatchQueueDelegate() = default;
    virtual void eventQueued(int32_t tag, const JxVariant& argument) = 0;
    // The job never ran: a stop overtook it or came before the worker reached it.
    virtual void eventCancelled(int32_t tag, const JxVariant& argument) = 0;
    // The handler ran to its end; result is what it left.
    virtual void eventCompleted(int32_t tag, const JxVariant& argument, JxVariant& result) = 0;
};
