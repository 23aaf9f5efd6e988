#pragma once

// The OLE objects of the toolkit's drag and drop: the data object that
// offers a running drag's payload, the drop source that steers it, the
// drop target of a window, their reference-counting base and the format
// enumerator; plus the OLE forms of a payload (the file list for "XGFI",
// a block pack per other format) and their checked readers. UI thread only.

#include <cstddef>
#include <cstdint>

#include "platform/ole/Ole.h"
#include "xg/core/XGMap.h"
#include "xg/window/XGDragData.h"

class XGWindowPortHWND;

constexpr uint32_t kXGDragFormatFiles = 0x58474649;  // 'XGFI': UTF-8 paths with their NUL

// Reference counting for one OLE interface I: the object starts with one
// reference and deletes itself at the last release.
template <class I>
class CUnknownImpl : public I {
public:
    explicit CUnknownImpl(const platform::ole::Guid* iid) : iid_(iid) {}
    platform::ole::HResult queryInterface(const platform::ole::Guid& riid, void** out) override {
        if (out == nullptr) return platform::ole::kErrInvalidArg;
        if (riid == platform::ole::kIidUnknown || riid == *iid_) {
            *out = static_cast<I*>(this);
            addRef();
            return platform::ole::kOk;
        }
        *out = nullptr;
        return platform::ole::kErrNoInterface;
    }
    uint32_t addRef() override { return static_cast<uint32_t>(++refCount_); }
    uint32_t release() override {
        if (--refCount_ == 0) {
            delete this;
            return 0;
        }
        return static_cast<uint32_t>(refCount_);
    }
    virtual ~CUnknownImpl() = default;
    int refCount() const { return refCount_; }

protected:
    int refCount_ = 1;
    const platform::ole::Guid* iid_;
};

// A task-memory copy of a target device record (as many bytes as its own
// size field gives); null stays null, and null when memory runs out.
platform::ole::TargetDevice* XGCopyTargetDevice(const platform::ole::TargetDevice* device);

// The format enumerator, in task memory with its entries.
class XGEnumFormatEtc final : public platform::ole::IEnumFormatEtc {
public:
    // Copies the entries (target devices deep-copied); one reference, or
    // null when memory runs out.
    static XGEnumFormatEtc* create(uint32_t count, const platform::ole::FormatEtc* formats);

    platform::ole::HResult queryInterface(const platform::ole::Guid& iid, void** out) override;
    uint32_t addRef() override;
    uint32_t release() override;
    platform::ole::HResult next(uint32_t count, platform::ole::FormatEtc* out, uint32_t* fetched) override;
    platform::ole::HResult skip(uint32_t count) override;
    platform::ole::HResult reset() override;
    platform::ole::HResult clone(platform::ole::IEnumFormatEtc** out) override;

private:
    XGEnumFormatEtc() = default;
    ~XGEnumFormatEtc() = default;
    uint32_t refCount_ = 1;
    uint32_t index_ = 0;
    uint32_t count_ = 0;
    platform::ole::FormatEtc* formats_ = nullptr;
};

// Offers a drag payload: "XGFI" as the file list, every other format f as
// format 512 with aspect f (a block pack); only blocks with bytes and a
// nonzero first tag travel. Formats stored through setData are handed back
// by getData but not listed.
class CDragSourceData final : public CUnknownImpl<platform::ole::IDataObject> {
public:
    struct FormatStg {
        platform::ole::FormatEtc format;
        platform::ole::StgMedium medium;
    };

    // The payload is borrowed: it must outlive the data object's use.
    explicit CDragSourceData(XGDragData* payload);

    platform::ole::HResult getData(const platform::ole::FormatEtc* format, platform::ole::StgMedium* medium) override;
    platform::ole::HResult getDataHere(const platform::ole::FormatEtc*, platform::ole::StgMedium*) override;
    platform::ole::HResult queryGetData(const platform::ole::FormatEtc* format) override;
    platform::ole::HResult getCanonicalFormatEtc(const platform::ole::FormatEtc* in,
                                                 platform::ole::FormatEtc* out) override;
    platform::ole::HResult setData(const platform::ole::FormatEtc* format, platform::ole::StgMedium* medium,
                                   bool release) override;
    platform::ole::HResult enumFormatEtc(uint32_t direction, platform::ole::IEnumFormatEtc** out) override;
    platform::ole::HResult dAdvise(const platform::ole::FormatEtc*, uint32_t, platform::ole::IAdviseSink*,
                                   uint32_t*) override;
    platform::ole::HResult dUnadvise(uint32_t) override;
    platform::ole::HResult enumDAdvise(platform::ole::IEnumStatData**) override;

private:
    ~CDragSourceData() override;
    platform::ole::HResult renderFiles(platform::ole::StgMedium* medium, bool* rendered);
    platform::ole::HResult renderPack(uint32_t format, platform::ole::StgMedium* medium, bool* rendered);

    XGDragData* payload_;
    XGMap<unsigned short, FormatStg> stored_;
};

class CDropSource final : public CUnknownImpl<platform::ole::IDropSource> {
public:
    explicit CDropSource(XGWindowPortHWND* port);
    platform::ole::HResult queryContinueDrag(bool escapePressed, uint32_t keyState) override;
    platform::ole::HResult giveFeedback(uint32_t effect) override;

private:
    XGWindowPortHWND* port_;
};

// Receives drags over a window and hands them to its port as kinds: 1 a
// drag of the port enters, 2 another drag enters, 3 over, 4 left, 5 drop,
// 6 left while the pointer is still over the window.
class CDropTarget final : public CUnknownImpl<platform::ole::IDropTarget> {
public:
    explicit CDropTarget(XGWindowPortHWND* port);
    platform::ole::HResult dragEnter(platform::ole::IDataObject* data, uint32_t keyState, platform::ole::PointL point,
                                     uint32_t* effect) override;
    platform::ole::HResult dragOver(uint32_t keyState, platform::ole::PointL point, uint32_t* effect) override;
    platform::ole::HResult dragLeave() override;
    platform::ole::HResult drop(platform::ole::IDataObject* data, uint32_t keyState, platform::ole::PointL point,
                                uint32_t* effect) override;
    bool hasImageService() const { return helper_ != nullptr; }

private:
    ~CDropTarget() override;
    void remember(platform::ole::PointL point, uint32_t effect, uint32_t keys);

    XGWindowPortHWND* port_;
    platform::ole::IDropTargetHelper* helper_ = nullptr;
    int32_t lastX_ = -1, lastY_ = -1;
    uint32_t lastEffect_ = 0;
    int64_t lastKeys_ = -1;
};

// ---- the OLE forms read back ----

// Adds the blocks of a block pack under format (first tag 1). False, and
// nothing added, when the pack's count or sizes do not fit the bytes.
bool XGReadBlockPack(const void* bytes, size_t size, uint32_t format, XGDragData* into);
// Adds each name of a file list as an "XGFI" block (first tag 1), then
// sorts them by XGCompareFileBlocks; the number of names added.
int XGReadFileList(const void* bytes, size_t size, XGDragData* into);
// Compares the parts after the last '/' byte by byte (unsigned); a path
// without one compares equal to any other.
int XGCompareFileBlocks(const XGDragData::Block* a, const XGDragData::Block* b);
