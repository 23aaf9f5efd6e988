#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/window/Window.h"

// OLE drag and drop as the toolkit uses it: reference-counted objects with
// interface identifiers, data formats with aspect and medium, global and
// task memory, drop-target registration, the blocking drag loop and the
// drag-image service. Backed by GTK drag and drop over XDND: the file
// format travels as "text/uri-list", a private format 512 with a format
// code as a target of its own per code; everything runs on the UI thread.
// Results, effects, key states and format numbers keep the numbers of the
// system the toolkit was designed for.
namespace platform::ole {

using HResult = int32_t;
constexpr HResult kOk = 0;
constexpr HResult kFalse = 1;
constexpr HResult kErrNotImpl = static_cast<HResult>(0x80004001);
constexpr HResult kErrNoInterface = static_cast<HResult>(0x80004002);
constexpr HResult kErrFail = static_cast<HResult>(0x80004005);
constexpr HResult kErrInvalidArg = static_cast<HResult>(0x80070057);
constexpr HResult kErrOutOfMemory = static_cast<HResult>(0x8007000E);
constexpr HResult kErrFormatEtc = static_cast<HResult>(0x80040064);      // format cannot be rendered
constexpr HResult kErrAdviseNotSupported = static_cast<HResult>(0x80040003);
constexpr HResult kErrNotInitialized = static_cast<HResult>(0x800401F0);  // no oleInitialize on this thread
constexpr HResult kErrNotRegistered = static_cast<HResult>(0x80040100);
constexpr HResult kErrAlreadyRegistered = static_cast<HResult>(0x80040101);
constexpr HResult kErrInvalidWindow = static_cast<HResult>(0x80040102);
constexpr HResult kErrClassNotRegistered = static_cast<HResult>(0x80040154);
// Answers of a drop source and results of the drag loop.
constexpr HResult kDragDrop = 0x00040100;
constexpr HResult kDragCancel = 0x00040101;
constexpr HResult kDragUseDefaultCursors = 0x00040102;

inline bool succeeded(HResult r) { return r >= 0; }

struct Guid {
    uint32_t data1;
    uint16_t data2, data3;
    uint8_t data4[8];
    bool operator==(const Guid& o) const;
    bool operator!=(const Guid& o) const { return !(*this == o); }
};
extern const Guid kIidUnknown;
extern const Guid kIidDataObject;
extern const Guid kIidDropSource;
extern const Guid kIidDropTarget;
extern const Guid kIidEnumFormatEtc;
extern const Guid kIidDragSourceHelper;
extern const Guid kIidDropTargetHelper;
extern const Guid kClsidDragDropHelper;

// ---- memory ----

// Global memory: blocks handed between data objects and their readers.
struct GlobalObject;
using GlobalHandle = GlobalObject*;
constexpr uint32_t kGmemFixed = 0x0000, kGmemMoveable = 0x0002, kGmemZeroInit = 0x0040,
                   kGmemDdeShare = 0x2000;
// Null when memory runs out (contents unspecified without kGmemZeroInit).
GlobalHandle globalAlloc(uint32_t flags, size_t size);
// The bytes, or null for a handle that is not a live block.
void* globalLock(GlobalHandle block);
bool globalUnlock(GlobalHandle block);
// 0 for a handle that is not a live block.
size_t globalSize(GlobalHandle block);
// Null when freed; the handle back when it is not a live block.
GlobalHandle globalFree(GlobalHandle block);
size_t globalBlocksAlive();

class IUnknown {
public:
    virtual HResult queryInterface(const Guid& iid, void** out) = 0;
    virtual uint32_t addRef() = 0;
    virtual uint32_t release() = 0;

protected:
    ~IUnknown() = default;
};

// Task memory (the allocator enumerators and target devices live in).
class IMalloc : public IUnknown {
public:
    virtual void* alloc(size_t size) = 0;
    virtual void* realloc(void* p, size_t size) = 0;
    virtual void free(void* p) = 0;
    virtual size_t getSize(void* p) = 0;
    virtual int didAlloc(void* p) = 0;
    virtual void heapMinimize() = 0;

protected:
    ~IMalloc() = default;
};
constexpr uint32_t kMemCtxTask = 1;
// The process's task allocator, with one reference for the caller.
HResult coGetMalloc(uint32_t context, IMalloc** out);
void* coTaskMemAlloc(size_t size);
void coTaskMemFree(void* p);
size_t taskBlocksAlive();

// A stream of bytes (one of the media a data object can hand out).
class IStream : public IUnknown {
public:
    virtual HResult read(void* buffer, uint32_t size, uint32_t* done) = 0;
    virtual HResult write(const void* buffer, uint32_t size, uint32_t* done) = 0;
    // origin 0 start, 1 current, 2 end.
    virtual HResult seek(int64_t offset, uint32_t origin, uint64_t* position) = 0;
    virtual HResult size(uint64_t* bytes) = 0;

protected:
    ~IStream() = default;
};
// A stream over a global block (a new one when block is null); with
// deleteOnRelease the block is freed with the stream.
HResult createStreamOnGlobal(GlobalHandle block, bool deleteOnRelease, IStream** out);

// ---- formats and media ----

constexpr uint16_t kCfHDrop = 15;
constexpr uint16_t kCfPrivateFirst = 0x0200;
constexpr uint32_t kAspectContent = 1;
constexpr uint32_t kTymedNull = 0, kTymedHGlobal = 1, kTymedFile = 2, kTymedIStream = 4, kTymedIStorage = 8;
constexpr uint32_t kDataDirGet = 1, kDataDirSet = 2;

// A printer description; size covers the whole record.
struct TargetDevice {
    uint32_t size;
    uint16_t driverNameOffset, deviceNameOffset, portNameOffset, extDevmodeOffset;
    uint8_t data[1];
};

struct FormatEtc {
    uint16_t format = 0;                      // clipboard format number
    TargetDevice* targetDevice = nullptr;
    uint32_t aspect = kAspectContent;
    int32_t index = -1;
    uint32_t tymed = kTymedHGlobal;
};

struct StgMedium {
    uint32_t tymed = kTymedNull;
    GlobalHandle global = nullptr;  // kTymedHGlobal
    IStream* stream = nullptr;      // kTymedIStream
    IUnknown* releaseObject = nullptr;  // set: released instead of freeing the medium
};
// Frees the medium's memory or releases its stream (or its release
// object), then clears it.
void releaseStgMedium(StgMedium* medium);

class IEnumFormatEtc : public IUnknown {
public:
    virtual HResult next(uint32_t count, FormatEtc* out, uint32_t* fetched) = 0;
    virtual HResult skip(uint32_t count) = 0;
    virtual HResult reset() = 0;
    virtual HResult clone(IEnumFormatEtc** out) = 0;

protected:
    ~IEnumFormatEtc() = default;
};
// An enumerator over copies of the entries (target devices included).
HResult createFormatEnumerator(uint32_t count, const FormatEtc* formats, IEnumFormatEtc** out);

class IAdviseSink;
class IEnumStatData;

class IDataObject : public IUnknown {
public:
    virtual HResult getData(const FormatEtc* format, StgMedium* medium) = 0;
    virtual HResult getDataHere(const FormatEtc* format, StgMedium* medium) = 0;
    virtual HResult queryGetData(const FormatEtc* format) = 0;
    virtual HResult getCanonicalFormatEtc(const FormatEtc* in, FormatEtc* out) = 0;
    virtual HResult setData(const FormatEtc* format, StgMedium* medium, bool release) = 0;
    virtual HResult enumFormatEtc(uint32_t direction, IEnumFormatEtc** out) = 0;
    virtual HResult dAdvise(const FormatEtc* format, uint32_t flags, IAdviseSink* sink, uint32_t* connection) = 0;
    virtual HResult dUnadvise(uint32_t connection) = 0;
    virtual HResult enumDAdvise(IEnumStatData** out) = 0;

protected:
    ~IDataObject() = default;
};

// Drop effects (bits) and the key state of drag calls.
constexpr uint32_t kDropEffectNone = 0, kDropEffectCopy = 1, kDropEffectMove = 2, kDropEffectLink = 4;
constexpr uint32_t kMkLButton = 0x01, kMkRButton = 0x02, kMkShift = 0x04, kMkControl = 0x08,
                   kMkMButton = 0x10, kMkAlt = 0x20;

struct PointL {
    int32_t x = 0, y = 0;
};

class IDropSource : public IUnknown {
public:
    // kOk to go on, kDragDrop to drop, kDragCancel to cancel.
    virtual HResult queryContinueDrag(bool escapePressed, uint32_t keyState) = 0;
    // kOk when the source set the cursor, else kDragUseDefaultCursors.
    virtual HResult giveFeedback(uint32_t effect) = 0;

protected:
    ~IDropSource() = default;
};

// Points are in screen coordinates; effect carries the allowed effects in
// and the target's answer out.
class IDropTarget : public IUnknown {
public:
    virtual HResult dragEnter(IDataObject* data, uint32_t keyState, PointL point, uint32_t* effect) = 0;
    virtual HResult dragOver(uint32_t keyState, PointL point, uint32_t* effect) = 0;
    virtual HResult dragLeave() = 0;
    virtual HResult drop(IDataObject* data, uint32_t keyState, PointL point, uint32_t* effect) = 0;

protected:
    ~IDropTarget() = default;
};

// ---- initialisation, registration, the drag loop ----

// Per-thread, counted: kOk for the first call of a thread, kFalse after.
// Registration and the drag loop need it.
HResult oleInitialize();
void oleUninitialize();
int oleInitCount();

// The target gets one reference while registered. Needs a display.
HResult registerDragDrop(window::WindowHandle window, IDropTarget* target);
HResult revokeDragDrop(window::WindowHandle window);
// A lock holds one reference; an unlock gives it back.
HResult coLockObjectExternal(IUnknown* object, bool lock, bool lastUnlockReleases);

// Runs a drag of data until it is over; kDragDrop (effect: what the target
// did, none when it refused) or kDragCancel (Escape, a cancel from the
// source, a release over nothing that accepts). The pointer's first button
// should be held. Other windows keep getting their messages meanwhile.
HResult doDragDrop(IDataObject* data, IDropSource* source, uint32_t allowedEffects, uint32_t* effect);

// Whether the pointer's primary button is physically held now.
bool primaryButtonHeld();

// ---- the drag-image service ----

struct BitmapObject;
using BitmapHandle = BitmapObject*;
// An opaque picture from 0xXXRRGGBB rows (width pixels each).
BitmapHandle createBitmap(int width, int height, const uint32_t* pixels);
void deleteBitmap(BitmapHandle bitmap);

struct DragImage {
    int32_t width = 0, height = 0;
    PointL offset;          // the hotspot inside the image
    BitmapHandle bitmap = nullptr;
    uint32_t colorKey = 0;  // 0x00BBGGRR drawn transparent
};

class IDragSourceHelper : public IUnknown {
public:
    // On success the service owns the bitmap and the drag shows the image.
    virtual HResult initializeFromBitmap(DragImage* image, IDataObject* data) = 0;
    virtual HResult initializeFromWindow(window::WindowHandle window, PointL* point, IDataObject* data) = 0;

protected:
    ~IDragSourceHelper() = default;
};

class IDropTargetHelper : public IUnknown {
public:
    virtual HResult dragEnter(window::WindowHandle target, IDataObject* data, PointL* point, uint32_t effect) = 0;
    virtual HResult dragLeave() = 0;
    virtual HResult dragOver(PointL* point, uint32_t effect) = 0;
    virtual HResult drop(IDataObject* data, PointL* point, uint32_t effect) = 0;
    virtual HResult show(bool show) = 0;

protected:
    ~IDropTargetHelper() = default;
};

constexpr uint32_t kClsCtxInprocServer = 1;
// Only the drag-image service (kClsidDragDropHelper) is known.
HResult coCreateInstance(const Guid& clsid, IUnknown* outer, uint32_t context, const Guid& iid, void** out);

}  // namespace platform::ole
