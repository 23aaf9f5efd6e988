/*
 * Carries an XGDragData payload through OLE drag and drop in both directions. The data object
 * renders file blocks as an HDROP list and other formats as one packed block, and keeps further
 * media handed to it through setData. The drop source and drop target pass the drag's progress to
 * the window port, which may change the effect and the cursor. The reading functions at the end
 * turn dropped bytes back into blocks. Private formats share one clipboard format and carry their
 * own number in the aspect field, so enumerating, querying and rendering must agree on that.
 */
#include "xg/window/XGDragDrop.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/ole/DragForms.h"
#include "xg/window/XGWindowPortHWND.h"

namespace ole = platform::ole;
namespace win = platform::window;

namespace {

void putLe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
uint32_t readLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A tag1 of 0 keeps a block out of the rendered data. Measuring and copying passes must use the
// same test, or the allocated size would not match the bytes written.
bool qualifies(const XGDragData::Block* b) { return b->data != nullptr && b->size > 0 && b->tag1 != 0; }

bool offeredAsFiles(const ole::FormatEtc* fe) {
    return fe->format == ole::kCfHDrop && fe->aspect == ole::kAspectContent && fe->tymed == ole::kTymedHGlobal;
}
// The aspect is not tested here: getData hands it to renderPack as the format to look up.
bool offeredAsPack(const ole::FormatEtc* fe) {
    return fe->format == ole::kCfPrivateFirst && fe->tymed == ole::kTymedHGlobal;
}
bool plainContent(const ole::FormatEtc* fe) {
    return fe->index == -1 && fe->targetDevice == nullptr && fe->aspect == ole::kAspectContent;
}

}  // namespace

// ---- target devices and the enumerator ----

ole::TargetDevice* XGCopyTargetDevice(const ole::TargetDevice* device) {
    if (device == nullptr) return nullptr;
    ole::IMalloc* malloc = nullptr;
    if (ole::coGetMalloc(ole::kMemCtxTask, &malloc) != ole::kOk) return nullptr;
    // The structure's size field covers its trailing data too, so one flat copy takes the whole.
    auto* copy = static_cast<ole::TargetDevice*>(malloc->alloc(device->size));
    if (copy != nullptr) std::memcpy(copy, device, device->size);
    malloc->release();
    return copy;
}

// Object, array and device copies come from the task allocator, so release() runs the destructor
// by hand and frees through the same allocator. Devices are copied deeply because the caller keeps
// its own.
XGEnumFormatEtc* XGEnumFormatEtc::create(uint32_t count, const ole::FormatEtc* formats) {
    ole::IMalloc* malloc = nullptr;
    if (ole::coGetMalloc(ole::kMemCtxTask, &malloc) != ole::kOk) return nullptr;
    void* memory = malloc->alloc(sizeof(XGEnumFormatEtc));
    if (memory == nullptr) {
        malloc->release();
        return nullptr;
    }
    auto* e = new (memory) XGEnumFormatEtc;
    // Asks for at least one element, so an empty list does not depend on what a zero-byte
    // allocation returns.
    e->formats_ = static_cast<ole::FormatEtc*>(malloc->alloc(sizeof(ole::FormatEtc) * (count ? count : 1)));
    if (e->formats_ == nullptr) {
        e->~XGEnumFormatEtc();
        malloc->free(memory);
        malloc->release();
        return nullptr;
    }
    e->count_ = count;
    for (uint32_t i = 0; i < count; ++i) {
        e->formats_[i] = formats[i];
        e->formats_[i].targetDevice = XGCopyTargetDevice(formats[i].targetDevice);
    }
    malloc->release();
    return e;
}

ole::HResult XGEnumFormatEtc::queryInterface(const ole::Guid& iid, void** out) {
    if (out == nullptr) return ole::kErrInvalidArg;
    if (iid == ole::kIidUnknown || iid == ole::kIidEnumFormatEtc) {
        *out = this;
        addRef();
        return ole::kOk;
    }
    *out = nullptr;
    return ole::kErrNoInterface;
}

uint32_t XGEnumFormatEtc::addRef() { return ++refCount_; }

uint32_t XGEnumFormatEtc::release() {
    if (--refCount_ > 0) return refCount_;
    ole::IMalloc* malloc = nullptr;
    ole::coGetMalloc(ole::kMemCtxTask, &malloc);
    // The devices go before the array that holds their pointers, and the object's own memory goes
    // last, since count_ and formats_ live in it.
    for (uint32_t i = 0; i < count_; ++i) malloc->free(formats_[i].targetDevice);
    malloc->free(formats_);
    this->~XGEnumFormatEtc();
    malloc->free(this);
    malloc->release();
    return 0;
}

// Copies up to count entries from the current position. With two entries left, a request for three
// stores 2 in fetched and returns kFalse. The device copies placed in out belong to the caller.
ole::HResult XGEnumFormatEtc::next(uint32_t count, ole::FormatEtc* out, uint32_t* fetched) {
    if (out == nullptr) return ole::kErrInvalidArg;
    uint32_t n = 0;
    while (n < count && index_ < count_) {
        out[n] = formats_[index_];
        out[n].targetDevice = XGCopyTargetDevice(formats_[index_].targetDevice);
        ++n;
        ++index_;
    }
    if (fetched != nullptr) *fetched = n;
    return n == count ? ole::kOk : ole::kFalse;
}

ole::HResult XGEnumFormatEtc::skip(uint32_t count) {
    // Comparing with what is left, instead of adding first, keeps a huge count from overflowing
    // the index.
    const uint32_t left = count_ - index_;
    const uint32_t n = count < left ? count : left;
    index_ += n;
    return n == count ? ole::kOk : ole::kFalse;
}

ole::HResult XGEnumFormatEtc::reset() {
    index_ = 0;
    return ole::kOk;
}

ole::HResult XGEnumFormatEtc::clone(ole::IEnumFormatEtc** out) {
    if (out == nullptr) return ole::kErrInvalidArg;
    XGEnumFormatEtc* copy = create(count_, formats_);
    if (copy == nullptr) {
        *out = nullptr;
        return ole::kErrOutOfMemory;
    }
    // The clone goes on from the same position, not from the start.
    copy->index_ = index_;
    *out = copy;
    return ole::kOk;
}

// ---- the data object ----

CDragSourceData::CDragSourceData(XGDragData* payload) : CUnknownImpl(&ole::kIidDataObject), payload_(payload) {}

CDragSourceData::~CDragSourceData() {
    for (auto* n = stored_.first(); n != nullptr; n = stored_.next(n)) ole::releaseStgMedium(&n->value.medium);
}

// Builds an HDROP block: a 20-byte header, the UTF-16 names with a zero unit after each, and one
// more zero unit to end the list. rendered stays false when no block qualifies, so getData can try
// its other sources; once it is true, the result stands, failure included.
ole::HResult CDragSourceData::renderFiles(ole::StgMedium* medium, bool* rendered) {
    *rendered = false;
    std::vector<std::u16string> names;
    size_t bytes = 0;
    bool any = false;
    for (const XGDragData::Block* b = payload_ ? payload_->find(kXGDragFormatFiles) : nullptr; b; b = b->next) {
        if (!qualifies(b)) continue;
        any = true;
        const char* text = static_cast<const char*>(b->data);
        // strnlen stops at a terminator inside the block and also copes with a block that has
        // none.
        const std::string path(text, strnlen(text, b->size));
        bytes += path.size() + 1;
        std::u16string wide;
        // A name that fails to convert is left out. Its bytes stay counted, which just leaves
        // spare zeros at the end.
        if (ole::utf8ToUtf16(path, &wide)) names.push_back(std::move(wide));
    }
    if (!any) return ole::kOk;
    *rendered = true;
    // Sized for the UTF-8 lengths: UTF-16 never needs more units than bytes.
    const size_t size = 20 + 2 * bytes + 2;
    // One path of 4 ASCII bytes gives bytes = 5 and a size of 20 + 10 + 2 = 32: 8 bytes of name, 2
    // for its terminator and 2 for the end of the list.
    ole::GlobalHandle g = ole::globalAlloc(ole::kGmemDdeShare | ole::kGmemZeroInit, size);
    if (g == nullptr) return ole::kErrOutOfMemory;
    auto* p = static_cast<uint8_t*>(ole::globalLock(g));
    // The names begin right behind the header, at offset 20; the 1 at offset 16 marks them as wide
    // characters.
    putLe32(p, 20);
    putLe32(p + 16, 1);
    size_t at = 20;
    for (const std::u16string& name : names) {
        for (char16_t u : name) {
            p[at++] = uint8_t(u);
            p[at++] = uint8_t(u >> 8);
        }
        at += 2;  // the name's terminator (memory starts zeroed)
    }
    ole::globalUnlock(g);
    medium->tymed = ole::kTymedHGlobal;
    medium->global = g;
    return ole::kOk;
}

// Packs the qualifying blocks as format number, count, a table of 32-bit sizes and then the bytes
// back to back, with little-endian integers. Blocks of 3 and 5 bytes give 24 bytes in all: sizes
// at 8 and 12, data at 16 and 19.
ole::HResult CDragSourceData::renderPack(uint32_t format, ole::StgMedium* medium, bool* rendered) {
    *rendered = false;
    uint64_t count = 0, sum = 0;
    for (const XGDragData::Block* b = payload_ ? payload_->find(format) : nullptr; b; b = b->next) {
        if (!qualifies(b)) continue;
        ++count;
        sum += b->size;
    }
    if (count == 0 || sum == 0) return ole::kOk;
    *rendered = true;
    const uint64_t size = sum + 4 * count + 8;
    // The total is kept in 64 bits so that it cannot wrap before this test; a pack too large for
    // 32 bits is reported like a failed allocation.
    ole::GlobalHandle g = size <= UINT32_MAX ? ole::globalAlloc(ole::kGmemDdeShare | ole::kGmemZeroInit, size) : nullptr;
    if (g == nullptr) return ole::kErrOutOfMemory;
    auto* p = static_cast<uint8_t*>(ole::globalLock(g));
    putLe32(p, format);
    putLe32(p + 4, uint32_t(count));
    size_t sizeAt = 8, dataAt = 8 + 4 * count;
    for (const XGDragData::Block* b = payload_->find(format); b; b = b->next) {
        if (!qualifies(b)) continue;
        putLe32(p + sizeAt, b->size);
        sizeAt += 4;
        std::memcpy(p + dataAt, b->data, b->size);
        dataAt += b->size;
    }
    ole::globalUnlock(g);
    medium->tymed = ole::kTymedHGlobal;
    medium->global = g;
    return ole::kOk;
}

// Tries the payload first and stored_ second. A payload format without qualifying blocks leaves
// rendered false and falls through to the stored media, ending in kErrFormatEtc if nothing matches
// there.
ole::HResult CDragSourceData::getData(const ole::FormatEtc* fe, ole::StgMedium* m) {
    if (fe == nullptr || m == nullptr) return ole::kErrInvalidArg;
    *m = ole::StgMedium{};
    bool rendered = false;
    if (offeredAsFiles(fe)) {
        const ole::HResult r = renderFiles(m, &rendered);
        if (rendered) return r;
    }
    if (offeredAsPack(fe)) {
        const ole::HResult r = renderPack(fe->aspect, m, &rendered);
        if (rendered) return r;
    }
    if (!plainContent(fe) || (fe->tymed != ole::kTymedHGlobal && fe->tymed != ole::kTymedIStream))
        return ole::kErrFormatEtc;
    const FormatStg* s = stored_.find(fe->format);
    // The medium type must match too: a stored stream is not converted to memory, nor the reverse.
    if (s == nullptr || s->medium.tymed != fe->tymed) return ole::kErrFormatEtc;
    if (fe->tymed == ole::kTymedIStream) {
        *m = s->medium;
        // Without a releaseObject the receiver releases the stream itself, so it needs a reference
        // of its own. Both sides then share one stream object.
        m->releaseObject = nullptr;
        m->stream->addRef();
        return ole::kOk;
    }
    const size_t size = ole::globalSize(s->medium.global);
    const void* from = ole::globalLock(s->medium.global);
    if (from == nullptr) return ole::kErrFormatEtc;
    // The receiver frees what it is given, so it gets a copy while stored_ keeps the original for
    // later requests.
    ole::GlobalHandle copy = ole::globalAlloc(ole::kGmemFixed, size);
    if (copy == nullptr) {
        ole::globalUnlock(s->medium.global);
        return ole::kErrFormatEtc;
    }
    std::memcpy(ole::globalLock(copy), from, size);
    ole::globalUnlock(copy);
    ole::globalUnlock(s->medium.global);
    *m = s->medium;
    m->global = copy;
    m->releaseObject = nullptr;
    return ole::kOk;
}

ole::HResult CDragSourceData::getDataHere(const ole::FormatEtc*, ole::StgMedium*) { return ole::kErrFormatEtc; }

// Compares format descriptions without rendering anything. An unsupported or null request is
// answered with kFalse, not with an error code.
ole::HResult CDragSourceData::queryGetData(const ole::FormatEtc* fe) {
    if (fe == nullptr) return ole::kFalse;
    const uint32_t n = payload_ ? payload_->formatCount() : 0;
    std::vector<uint32_t> formats(n);
    if (n > 0) payload_->listFormats(formats.data());
    for (uint32_t f : formats) {
        if (f == kXGDragFormatFiles ? offeredAsFiles(fe) : (offeredAsPack(fe) && fe->aspect == f)) return ole::kOk;
    }
    if (plainContent(fe) && (fe->tymed == ole::kTymedHGlobal || fe->tymed == ole::kTymedIStream) &&
        stored_.find(fe->format) != nullptr)
        return ole::kOk;
    return ole::kFalse;
}

ole::HResult CDragSourceData::getCanonicalFormatEtc(const ole::FormatEtc*, ole::FormatEtc* out) {
    if (out != nullptr) out->targetDevice = nullptr;
    return ole::kErrNotImpl;
}

// Accepts data only when ownership comes with it (release is true). On failure the medium is
// untouched and stays the caller's. On kOk it has been taken over, even when an earlier entry for
// the format is kept and the new one is freed.
ole::HResult CDragSourceData::setData(const ole::FormatEtc* fe, ole::StgMedium* m, bool release) {
    if (fe == nullptr || m == nullptr || !release || !plainContent(fe)) return ole::kErrNotImpl;
    FormatStg entry{*fe, ole::StgMedium{}};
    if (m->tymed == ole::kTymedHGlobal) {
        const size_t size = ole::globalSize(m->global);
        const void* from = ole::globalLock(m->global);
        if (from == nullptr) return ole::kErrNotImpl;
        ole::GlobalHandle copy = ole::globalAlloc(ole::kGmemFixed, size);
        if (copy == nullptr) {
            ole::globalUnlock(m->global);
            return ole::kErrNotImpl;
        }
        std::memcpy(ole::globalLock(copy), from, size);
        ole::globalUnlock(copy);
        ole::globalUnlock(m->global);
        ole::releaseStgMedium(m);  // the caller's memory is ours to free
        entry.medium.tymed = ole::kTymedHGlobal;
        entry.medium.global = copy;
    } else if (m->tymed == ole::kTymedIStream && m->stream != nullptr) {
        // The stream moves across without a copy; clearing the source keeps a later release of it
        // from dropping the same reference twice.
        entry.medium = *m;
        *m = ole::StgMedium{};
    } else {
        return ole::kErrNotImpl;
    }
    entry.format.targetDevice = nullptr;
    if (!stored_.insert(fe->format, entry)) ole::releaseStgMedium(&entry.medium);  // the first data stays
    return ole::kOk;
}

// Lists the payload's formats, not those in stored_. A payload with files and formats 7 and 9
// gives three entries; the two private ones share kCfPrivateFirst and differ in their aspects, 7
// and 9.
ole::HResult CDragSourceData::enumFormatEtc(uint32_t direction, ole::IEnumFormatEtc** out) {
    if (direction == ole::kDataDirSet) return ole::kErrNotImpl;
    if (direction != ole::kDataDirGet || out == nullptr) return ole::kErrInvalidArg;
    const uint32_t n = payload_ ? payload_->formatCount() : 0;
    std::vector<uint32_t> formats(n);
    if (n > 0) payload_->listFormats(formats.data());
    std::vector<ole::FormatEtc> list(n);
    for (uint32_t i = 0; i < n; ++i) {
        if (formats[i] == kXGDragFormatFiles) {
            list[i].format = ole::kCfHDrop;
            list[i].aspect = ole::kAspectContent;
        } else {
            list[i].format = ole::kCfPrivateFirst;
            list[i].aspect = formats[i];
        }
        list[i].index = -1;
        list[i].tymed = ole::kTymedHGlobal;
    }
    *out = XGEnumFormatEtc::create(n, list.data());
    return *out != nullptr ? ole::kOk : ole::kErrOutOfMemory;
}

ole::HResult CDragSourceData::dAdvise(const ole::FormatEtc*, uint32_t, ole::IAdviseSink*, uint32_t*) {
    return ole::kErrAdviseNotSupported;
}
ole::HResult CDragSourceData::dUnadvise(uint32_t) { return ole::kErrAdviseNotSupported; }
ole::HResult CDragSourceData::enumDAdvise(ole::IEnumStatData**) { return ole::kErrAdviseNotSupported; }

// ---- the drop source ----

CDropSource::CDropSource(XGWindowPortHWND* port) : CUnknownImpl(&ole::kIidDropSource), port_(port) {}

// Cancelling is tested before the button, so Escape wins when both happen together. The button
// itself is asked as well as keyState, and the drag goes on only when both say it is held.
ole::HResult CDropSource::queryContinueDrag(bool escapePressed, uint32_t keyState) {
    if (escapePressed || port_->isCancelRequested()) return ole::kDragCancel;
    if (!(keyState & ole::kMkLButton)) return ole::kDragDrop;
    return ole::primaryButtonHeld() ? ole::kOk : ole::kDragDrop;
}

// The port learns the effect before it is asked for a cursor, so the cursor can follow it. When it
// applies none, OLE shows its own.
ole::HResult CDropSource::giveFeedback(uint32_t effect) {
    port_->dragSourceFeedback(effect);
    return port_->applyDragCursor() ? ole::kOk : ole::kDragUseDefaultCursors;
}

// ---- the drop target ----

CDropTarget::CDropTarget(XGWindowPortHWND* port) : CUnknownImpl(&ole::kIidDropTarget), port_(port) {
    void* helper = nullptr;
    // The helper is optional: if it cannot be created the target still works, as the handlers test
    // helper_ before using it.
    if (ole::coCreateInstance(ole::kClsidDragDropHelper, nullptr, ole::kClsCtxInprocServer,
                              ole::kIidDropTargetHelper, &helper) == ole::kOk)
        helper_ = static_cast<ole::IDropTargetHelper*>(helper);
}

CDropTarget::~CDropTarget() {
    if (helper_ != nullptr) helper_->release();
}

// Kept for dragOver, which OLE calls repeatedly even when nothing moves, and for dragLeave, which
// receives neither keys nor effect.
void CDropTarget::remember(ole::PointL point, uint32_t effect, uint32_t keys) {
    lastX_ = point.x;
    lastY_ = point.y;
    lastEffect_ = effect;
    lastKeys_ = keys;
}

ole::HResult CDropTarget::dragEnter(ole::IDataObject* data, uint32_t keys, ole::PointL point, uint32_t* effect) {
    if (helper_ != nullptr)
        helper_->dragEnter(static_cast<win::WindowHandle>(port_->nativeWindow()), data, &point, *effect);
    // Event 1 is sent when the port reports a running drag, 2 otherwise. The port may change
    // *effect, so it is remembered after the dispatch.
    port_->dispatchDragEvent(port_->isDragRunning() ? 1 : 2, data, point.x, point.y, keys, effect);
    remember(point, *effect, keys);
    return ole::kOk;
}

ole::HResult CDropTarget::dragOver(uint32_t keys, ole::PointL point, uint32_t* effect) {
    if (helper_ != nullptr) helper_->dragOver(&point, *effect);
    // An unchanged position and key state repeats the last answer without asking the port. keys is
    // widened so that the -1 set by dragLeave cannot equal a real state: 0xFFFFFFFF becomes
    // 4294967295.
    if (point.x == lastX_ && point.y == lastY_ && int64_t(keys) == lastKeys_) {
        *effect = lastEffect_;
        return ole::kOk;
    }
    port_->dispatchDragEvent(3, nullptr, point.x, point.y, keys, effect);
    remember(point, *effect, keys);
    return ole::kOk;
}

// OLE calls this when the pointer leaves and also when the drag is cancelled over the window. The
// pointer's position tells them apart: event 6 inside the view, 4 outside. The left and top edges
// count as inside, left + width and top + height as outside.
ole::HResult CDropTarget::dragLeave() {
    if (helper_ != nullptr) helper_->dragLeave();
    int x = 0, y = 0;
    win::getPointerPosition(&x, &y);
    auto view = static_cast<win::WindowHandle>(port_->nativeView());
    if (win::isWindow(view)) {
        int left = 0, top = 0, width = 0, height = 0;
        win::clientToScreen(view, &left, &top);
        win::getClientSize(view, &width, &height);
        const bool inside = x >= left && y >= top && x < left + width && y < top + height;
        // A local copy, as there is no effect to report back on leaving.
        uint32_t effect = lastEffect_;
        port_->dispatchDragEvent(inside ? 6 : 4, nullptr, x, y, uint32_t(lastKeys_), &effect);
    }
    lastX_ = lastY_ = -1;
    lastEffect_ = 0;
    lastKeys_ = -1;
    return ole::kOk;
}

ole::HResult CDropTarget::drop(ole::IDataObject* data, uint32_t keys, ole::PointL point, uint32_t* effect) {
    if (helper_ != nullptr) helper_->drop(data, &point, *effect);
    port_->dispatchDragEvent(5, data, point.x, point.y, keys, effect);
    remember(point, *effect, keys);
    return ole::kOk;
}

// ---- reading the forms back ----

bool XGReadBlockPack(const void* bytes, size_t size, uint32_t format, XGDragData* into) {
    // Checks the whole pack before adding a block, so a false return leaves into unchanged. Bytes
    // after the last block are accepted, since a global block can be larger than requested. The
    // format number inside the pack is not compared with format.
    if (bytes == nullptr || into == nullptr || size < 8) return false;
    const auto* p = static_cast<const uint8_t*>(bytes);
    const uint64_t n = readLe32(p + 4);
    // Dividing the space avoids overflow in n * 4: a pack of 24 bytes has room for at most (24 -
    // 8) / 4 = 4 sizes.
    if (n > (size - 8) / 4) return false;
    const size_t dataStart = 8 + size_t(n) * 4;
    // Summed in 64 bits, as a few 32-bit sizes together can pass 4 GB.
    uint64_t sum = 0;
    for (uint64_t i = 0; i < n; ++i) sum += readLe32(p + 8 + i * 4);
    if (sum > size - dataStart) return false;
    size_t at = dataStart;
    for (uint64_t i = 0; i < n; ++i) {
        const uint32_t s = readLe32(p + 8 + i * 4);
        // A tag1 of 1 lets a non-empty block qualify for rendering again; a size of 0 adds an
        // empty block.
        into->add(format, p + at, s, 1, 0);
        at += s;
    }
    return true;
}

// Orders file blocks by the part after the last slash, byte by byte, a shorter name before a
// longer one that starts with it: /z/a.txt comes before /a/b.txt. A path that ends in a slash has
// an empty name; a block without a slash compares as equal.
int XGCompareFileBlocks(const XGDragData::Block* a, const XGDragData::Block* b) {
    auto tail = [](const XGDragData::Block* x, size_t* length) -> const unsigned char* {
        const auto* s = static_cast<const unsigned char*>(x->data);
        const size_t n = s ? strnlen(reinterpret_cast<const char*>(s), x->size) : 0;
        for (size_t i = n; i > 0; --i) {
            if (s[i - 1] == '/') {
                *length = n - i;
                return s + i;
            }
        }
        return nullptr;
    };
    size_t la = 0, lb = 0;
    const unsigned char* ta = tail(a, &la);
    const unsigned char* tb = tail(b, &lb);
    if (ta == nullptr || tb == nullptr) return 0;
    const size_t n = la < lb ? la : lb;
    const int c = n ? std::memcmp(ta, tb, n) : 0;
    if (c != 0) return c;
    return la < lb ? -1 : la > lb ? 1 : 0;
}

// Stores the names with their terminators and returns how many were read. The sort also covers
// file blocks that into held before.
int XGReadFileList(const void* bytes, size_t size, XGDragData* into) {
    if (into == nullptr) return 0;
    const std::vector<std::string> names = ole::readDropFiles(bytes, size);
    for (const std::string& name : names) into->add(kXGDragFormatFiles, name.c_str(), uint32_t(name.size() + 1), 1, 0);
    if (!names.empty()) into->sortBlocks(kXGDragFormatFiles, XGCompareFileBlocks);
    return int(names.size());
}
