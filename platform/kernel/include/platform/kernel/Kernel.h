#pragma once

// The kernel services a driver of this system calls, under the names the
// driver sources use. They run in user mode inside the test process: one
// simulated kernel per process, its time taken from platform/clock.
//
// What a real kernel punishes (a wait at raised IRQL, a leaked pool block,
// a spin lock taken twice) is recorded as a violation (KernelSim.h) instead
// of crashing the machine, so the test that did it fails.

#include <cstddef>
#include <cstdint>

// Basic types.
using NTSTATUS = int32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using PULONG = ULONG*;
using USHORT = uint16_t;
using UCHAR = uint8_t;
using PUCHAR = UCHAR*;
using CHAR = char;
using CCHAR = char;
using BOOLEAN = uint8_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using LONG64 = int64_t;
using ULONG64 = uint64_t;
using ULONG_PTR = uintptr_t;
using SIZE_T = size_t;
using PVOID = void*;
using PULONG_PTR = ULONG_PTR*;
using HANDLE = void*;
using PHANDLE = HANDLE*;
using WCHAR = char16_t;
using PWCH = WCHAR*;
using PCWSTR = const WCHAR*;
using KIRQL = uint8_t;
using PKIRQL = KIRQL*;
using KPRIORITY = LONG;
using ACCESS_MASK = ULONG;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

union LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

struct UNICODE_STRING {
    USHORT Length;         // bytes, without a terminator
    USHORT MaximumLength;  // bytes
    PWCH Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
inline bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) {
            return false;
        }
    }
    return true;
}

// Status values.
#define NT_SUCCESS(status) (static_cast<NTSTATUS>(status) >= 0)
constexpr NTSTATUS kStatus(uint32_t v) { return static_cast<NTSTATUS>(v); }
constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_WAIT_0 = 0;
constexpr NTSTATUS STATUS_WAIT_1 = 1;
constexpr NTSTATUS STATUS_ABANDONED_WAIT_0 = 0x80;
constexpr NTSTATUS STATUS_TIMEOUT = 0x102;
constexpr NTSTATUS STATUS_PENDING = 0x103;
constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = kStatus(0x80000005);
constexpr NTSTATUS STATUS_UNSUCCESSFUL = kStatus(0xC0000001);
constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = kStatus(0xC0000002);
constexpr NTSTATUS STATUS_INVALID_HANDLE = kStatus(0xC0000008);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = kStatus(0xC000000D);
constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = kStatus(0xC000000E);
constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = kStatus(0xC0000010);
constexpr NTSTATUS STATUS_NO_MEMORY = kStatus(0xC0000017);
constexpr NTSTATUS STATUS_ACCESS_DENIED = kStatus(0xC0000022);
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = kStatus(0xC0000023);
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = kStatus(0xC0000034);
constexpr NTSTATUS STATUS_SEMAPHORE_LIMIT_EXCEEDED = kStatus(0xC0000047);
constexpr NTSTATUS STATUS_DELETE_PENDING = kStatus(0xC0000056);
constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = kStatus(0xC000009A);
constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = kStatus(0xC000009D);
constexpr NTSTATUS STATUS_IO_TIMEOUT = kStatus(0xC00000B5);
constexpr NTSTATUS STATUS_NOT_SUPPORTED = kStatus(0xC00000BB);
constexpr NTSTATUS STATUS_CANCELLED = kStatus(0xC0000120);
constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = kStatus(0xC0000184);
constexpr NTSTATUS STATUS_MUTANT_NOT_OWNED = kStatus(0xC0000046);
constexpr NTSTATUS STATUS_DEVICE_REMOVED = kStatus(0xC00002B6);

// IRQL.
constexpr KIRQL PASSIVE_LEVEL = 0;
constexpr KIRQL APC_LEVEL = 1;
constexpr KIRQL DISPATCH_LEVEL = 2;
constexpr KIRQL HIGH_LEVEL = 15;

KIRQL KeGetCurrentIrql();
void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql);
void KeLowerIrql(KIRQL newIrql);

// Spin locks: raise to dispatch level while held.
using KSPIN_LOCK = ULONG_PTR;
using PKSPIN_LOCK = KSPIN_LOCK*;
void KeInitializeSpinLock(PKSPIN_LOCK lock);
void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql);
void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL oldIrql);
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock);

// The system cancel spin lock.
void IoAcquireCancelSpinLock(PKIRQL oldIrql);
void IoReleaseCancelSpinLock(KIRQL oldIrql);

// Pool: every block carries its tag, and ExAllocatePoolWithTag's are
// zero-filled; leaks are reported per tag (KernelSim.h).
enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 };
PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T size, ULONG tag);
// The same pool, its kind and zero fill chosen by flags: exactly one of
// POOL_FLAG_NON_PAGED and POOL_FLAG_PAGED. A block is zero-filled unless
// POOL_FLAG_UNINITIALIZED asks for it as the pool has it (a released block
// keeps what its last owner wrote), for memory written before it is read.
using POOL_FLAGS = uint64_t;
constexpr POOL_FLAGS POOL_FLAG_UNINITIALIZED = 0x2;
constexpr POOL_FLAGS POOL_FLAG_NON_PAGED = 0x40;
constexpr POOL_FLAGS POOL_FLAG_PAGED = 0x100;
PVOID ExAllocatePool2(POOL_FLAGS flags, SIZE_T size, ULONG tag);
void ExFreePoolWithTag(PVOID block, ULONG tag);
void ExFreePool(PVOID block);

// Dispatcher objects. Their fields belong to the simulation.
struct DISPATCHER_HEADER {
    int32_t Type;
    int32_t SignalState;
};
enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };
enum KWAIT_REASON { Executive = 0, UserRequest = 6 };
enum KPROCESSOR_MODE : CCHAR { KernelMode = 0, UserMode = 1 };
enum WAIT_TYPE { WaitAll = 0, WaitAny = 1 };

struct KEVENT {
    DISPATCHER_HEADER Header;
};
using PKEVENT = KEVENT*;
struct KMUTEX {
    DISPATCHER_HEADER Header;
    uint64_t OwnerThread;
};
using PKMUTEX = KMUTEX*;
struct KSEMAPHORE {
    DISPATCHER_HEADER Header;
    LONG Limit;
};
using PKSEMAPHORE = KSEMAPHORE*;

struct KDPC;
using PKDPC = KDPC*;
using PKDEFERRED_ROUTINE = void (*)(PKDPC dpc, PVOID context, PVOID arg1, PVOID arg2);
struct KDPC {
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    BOOLEAN Inserted;
};

struct KTIMER {
    DISPATCHER_HEADER Header;
    uint64_t DueNs;
    uint64_t PeriodNs;
    PKDPC Dpc;
    BOOLEAN Inserted;
};
using PKTIMER = KTIMER*;

constexpr LONG EVENT_INCREMENT = 1;
constexpr LONG IO_NO_INCREMENT = 0;
constexpr LONG SEMAPHORE_INCREMENT = 1;

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(PKEVENT event, LONG increment, BOOLEAN wait);
void KeClearEvent(PKEVENT event);
LONG KeResetEvent(PKEVENT event);
LONG KeReadStateEvent(PKEVENT event);

void KeInitializeMutex(PKMUTEX mutex, ULONG level);
LONG KeReleaseMutex(PKMUTEX mutex, BOOLEAN wait);
LONG KeReadStateMutex(PKMUTEX mutex);

void KeInitializeSemaphore(PKSEMAPHORE semaphore, LONG count, LONG limit);
// A release beyond the limit raises STATUS_SEMAPHORE_LIMIT_EXCEEDED as a
// kernel::KernelException the caller may catch.
LONG KeReleaseSemaphore(PKSEMAPHORE semaphore, KPRIORITY increment, LONG adjustment, BOOLEAN wait);
LONG KeReadStateSemaphore(PKSEMAPHORE semaphore);

void KeInitializeDpc(PKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context);
BOOLEAN KeInsertQueueDpc(PKDPC dpc, PVOID arg1, PVOID arg2);
BOOLEAN KeRemoveQueueDpc(PKDPC dpc);

// Due times are in 100 ns units: negative relative, positive absolute
// (interrupt time); a null time-out waits without limit.
void KeInitializeTimer(PKTIMER timer);
void KeInitializeTimerEx(PKTIMER timer, int type /* 0 notification, 1 synchronization */);
BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc);
BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG periodMs, PKDPC dpc);
BOOLEAN KeCancelTimer(PKTIMER timer);
BOOLEAN KeReadStateTimer(PKTIMER timer);

// Any dispatcher object: KEVENT, KMUTEX, KSEMAPHORE, KTIMER or a thread
// object from ObReferenceObjectByHandle.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout);
#define KeWaitForMutexObject KeWaitForSingleObject
constexpr ULONG THREAD_WAIT_OBJECTS = 3;
constexpr ULONG MAXIMUM_WAIT_OBJECTS = 64;
struct KWAIT_BLOCK {
    PVOID Object;
};
NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID objects[], WAIT_TYPE waitType, KWAIT_REASON reason,
                                  KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER timeout,
                                  KWAIT_BLOCK* waitBlocks);

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER interval);
// Busy wait of the given microseconds; allowed at any level.
void KeStallExecutionProcessor(ULONG microseconds);

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER frequency);
// Timer resolution requests are accepted and answered with 1 ms: every wait
// of the simulation is exact anyway.
ULONG ExSetTimerResolution(ULONG desiredTime, BOOLEAN setResolution);
// 100 ns units since the clock's origin.
ULONGLONG KeQueryInterruptTime();
void KeQuerySystemTime(PLARGE_INTEGER time);

// System threads.
using PKSTART_ROUTINE = void (*)(PVOID context);
struct OBJECT_ATTRIBUTES;
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;
struct CLIENT_ID {
    HANDLE UniqueProcess;
    HANDLE UniqueThread;
};
using PCLIENT_ID = CLIENT_ID*;
constexpr ACCESS_MASK THREAD_ALL_ACCESS = 0x1FFFFF;
constexpr ACCESS_MASK SYNCHRONIZE = 0x100000;
NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                              HANDLE process, PCLIENT_ID clientId, PKSTART_ROUTINE start, PVOID context);
// Ends the calling system thread (unwinds its stack).
[[noreturn]] NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus);
NTSTATUS ZwClose(HANDLE handle);
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK access, PVOID objectType, KPROCESSOR_MODE mode,
                                   PVOID* object, PVOID handleInformation);
void ObDereferenceObject(PVOID object);
KPRIORITY KeSetPriorityThread(PVOID thread, KPRIORITY priority);
PVOID KeGetCurrentThread();

// Interlocked operations.
inline LONG InterlockedIncrement(LONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchangeAdd(LONG volatile* p, LONG v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand) {
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
inline LONG InterlockedOr(LONG volatile* p, LONG v) { return __atomic_fetch_or(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedAnd(LONG volatile* p, LONG v) { return __atomic_fetch_and(p, v, __ATOMIC_SEQ_CST); }
inline LONG64 InterlockedIncrement64(LONG64 volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG64 InterlockedExchangeAdd64(LONG64 volatile* p, LONG64 v) {
    return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedExchangePointer(PVOID volatile* p, PVOID v) {
    return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* p, PVOID exchange, PVOID comparand) {
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

// Floating-point state, saved and restored around floating-point work.
struct KFLOATING_SAVE {
    alignas(16) unsigned char State[64];
};
using PKFLOATING_SAVE = KFLOATING_SAVE*;
NTSTATUS KeSaveFloatingPointState(PKFLOATING_SAVE save);
NTSTATUS KeRestoreFloatingPointState(PKFLOATING_SAVE save);

// Memory descriptor lists. A user-mode mapping is a second mapping of the
// same pages at another address (pool blocks of kMappablePoolSize bytes or
// more are backed by a memory file for this).
struct MDL {
    MDL* Next;
    int16_t Size;
    int16_t MdlFlags;
    PVOID StartVa;
    ULONG ByteCount;
    ULONG ByteOffset;
    PVOID MappedSystemVa;
    PVOID UserVa;  // the simulation's record of the user mapping
};
using PMDL = MDL*;
struct IRP;
using PIRP = IRP*;
enum MEMORY_CACHING_TYPE { MmNonCached = 0, MmCached = 1, MmWriteCombined = 2 };
enum MM_PAGE_PRIORITY { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };
PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN chargeQuota, PIRP irp);
void IoFreeMdl(PMDL mdl);
void MmBuildMdlForNonPagedPool(PMDL mdl);
PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE cacheType,
                                   PVOID requestedAddress, ULONG bugCheckOnFailure, ULONG priority);
void MmUnmapLockedPages(PVOID baseAddress, PMDL mdl);
inline ULONG MmGetMdlByteCount(PMDL mdl) { return mdl->ByteCount; }
PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG priority);

// Strings.
void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source);
inline void RtlZeroMemory(void* p, SIZE_T n) { __builtin_memset(p, 0, n); }
inline void RtlCopyMemory(void* d, const void* s, SIZE_T n) { __builtin_memcpy(d, s, n); }
inline void RtlMoveMemory(void* d, const void* s, SIZE_T n) { __builtin_memmove(d, s, n); }

// Tracing: off by default; KernelSim.h turns it on and names the sink.
ULONG DbgPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
ULONG DbgPrintEx(ULONG componentId, ULONG level, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Debug-build assertion: a failed one is a recorded violation.
void KasmoKernelAssert(bool condition, const char* text, const char* file, int line);
#define NT_ASSERT(e) KasmoKernelAssert(static_cast<bool>(e), #e, __FILE__, __LINE__)
#define ASSERT(e) NT_ASSERT(e)
