// Memory objects.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "WdfApi.h"

// ---- memory objects ----------------------------------------------------------------------

NTSTATUS WdfMemoryCreate(PWDF_OBJECT_ATTRIBUTES attributes, POOL_TYPE poolType, ULONG poolTag, size_t size,
                         WDFMEMORY* memory, PVOID* buffer) {
    FX_INJECT("WdfMemoryCreate");
    // A size of zero is refused, so a memory object made here has at least one byte.
    if (!memory || size == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    Driver* driver = nullptr;
    {
        // lastDriverLocked is called with the framework lock held; the allocation below runs
        // without it.
        std::lock_guard<std::mutex> hold(lock());
        driver = lastDriverLocked();
    }
    // The first nonzero tag wins: the caller's, then the one in the driver's config, then the
    // fixed default. The default also serves when no driver exists yet.
    const ULONG tag = poolTag ? poolTag : (driver && driver->config.DriverPoolTag ? driver->config.DriverPoolTag
                                                                                  : 0x72447846 /* "FxDr" */);
    // Allocated before the object is made, so a failure leaves nothing to undo.
    void* block = ExAllocatePoolWithTag(poolType, size, tag);
    if (!block) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* m = new Memory;
    m->buffer = block;
    m->size = size;
    // Marks the block as belonging to the object, with the tag it was allocated under.
    m->owned = true;
    m->tag = tag;
    attach(m, driver, attributes);
    *memory = handleOf<WDFMEMORY>(m);
    if (buffer) {
        *buffer = block;
    }
    return STATUS_SUCCESS;
}

NTSTATUS WdfMemoryCreatePreallocated(PWDF_OBJECT_ATTRIBUTES attributes, PVOID buffer, size_t size,
                                     WDFMEMORY* memory) {
    FX_INJECT("WdfMemoryCreatePreallocated");
    if (!memory || !buffer || size == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    Driver* driver = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock());
        driver = lastDriverLocked();
    }
    auto* m = new Memory;
    m->buffer = buffer;
    // The object only points at the caller's buffer and owned is not set, unlike in
    // WdfMemoryCreate. The caller must keep the buffer alive as long as the object is used.
    m->size = size;
    attach(m, driver, attributes);
    *memory = handleOf<WDFMEMORY>(m);
    return STATUS_SUCCESS;
}

PVOID WdfMemoryGetBuffer(WDFMEMORY memory, size_t* size) {
    auto* m = as<Memory>(memory, Kind::Memory, "WdfMemoryGetBuffer");
    // A bad handle returns null and leaves *size unwritten, so callers should preset it, as
    // sendSynchronously does.
    if (!m) {
        return nullptr;
    }
    if (size) {
        *size = m->size;
    }
    return m->buffer;
}

NTSTATUS WdfMemoryCopyToBuffer(WDFMEMORY source, size_t sourceOffset, PVOID buffer, size_t numBytes) {
    auto* m = as<Memory>(source, Kind::Memory, "WdfMemoryCopyToBuffer");
    // Testing the offset first keeps the subtraction from wrapping. With a size of 16 and an
    // offset of 12, 4 bytes pass and 8 are refused; offset 16 passes only with 0 bytes.
    if (!m || !buffer || sourceOffset > m->size || numBytes > m->size - sourceOffset) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    memcpy(buffer, static_cast<uint8_t*>(m->buffer) + sourceOffset, numBytes);
    return STATUS_SUCCESS;
}

NTSTATUS WdfMemoryCopyFromBuffer(WDFMEMORY destination, size_t destinationOffset, PVOID buffer, size_t numBytes) {
    auto* m = as<Memory>(destination, Kind::Memory, "WdfMemoryCopyFromBuffer");
    // Same range rule as in WdfMemoryCopyToBuffer, here protecting the object's block from a write
    // past its end. A bad handle or null buffer gives the same status.
    if (!m || !buffer || destinationOffset > m->size || numBytes > m->size - destinationOffset) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    memcpy(static_cast<uint8_t*>(m->buffer) + destinationOffset, buffer, numBytes);
    return STATUS_SUCCESS;
}
