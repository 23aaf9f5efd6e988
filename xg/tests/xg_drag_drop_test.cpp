// The toolkit's OLE drag objects and the routing of drags to widgets,
// driven directly (no drag loop): the objects on their own, the root on an
// off-screen port, and a window port fed by its drop target.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DragTestWidgets.h"
#include "clipboard/Clipboard.h"
#include "platform/ole/DragForms.h"
#include "platform/ole/Ole.h"
#include "platform/ole/OleTesting.h"
#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"
#include "xg/core/XGRuntime.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/window/XGDragDrop.h"
#include "xg/window/XGWindowPortHWND.h"

namespace ole = platform::ole;
namespace win = platform::window;
using xgtest::DropWidget;
using xgtest::Log;

namespace {

constexpr uint32_t kDropFiles = kXGDragFormatFiles;
const uint32_t kDropLbpr = XGFourCC("lbpr");

// The size counts the terminating zero. tag1 decides whether the block is handed to other
// programs: with 0 it is listed but never rendered.
void addPath(XGDragData& d, const char* path, int tag1 = 1) {
    d.add(kDropFiles, path, uint32_t(std::strlen(path) + 1), tag1, 0);
}

ole::FormatEtc filesFormat(uint32_t tymed = ole::kTymedHGlobal) {
    ole::FormatEtc fe;
    fe.format = ole::kCfHDrop;
    fe.tymed = tymed;
    return fe;
}
// The toolkit's own formats share one clipboard format number, and the four-character code that
// tells them apart travels in the aspect field.
ole::FormatEtc packFormat(uint32_t code) {
    ole::FormatEtc fe;
    fe.format = ole::kCfPrivateFirst;
    fe.aspect = code;
    return fe;
}

// Copies the bytes while the memory is locked, so the result stays valid after the medium is
// released.
std::vector<uint8_t> mediumBytes(const ole::StgMedium& m) {
    const auto* p = static_cast<const uint8_t*>(ole::globalLock(m.global));
    std::vector<uint8_t> out(p, p + ole::globalSize(m.global));
    ole::globalUnlock(m.global);
    return out;
}

// A file block's size includes its terminating zero, which is cut off here: size 14 gives 13
// characters. The size is tested first, because 0 - 1 would wrap to a huge length.
std::vector<std::string> droppedBlocks(const XGDragData& d, uint32_t format, size_t fixed = 0) {
    std::vector<std::string> out;
    for (const XGDragData::Block* b = d.find(format); b; b = b->next)
        out.emplace_back(static_cast<const char*>(b->data), fixed ? fixed : (b->size ? b->size - (format == kDropFiles) : 0));
    return out;
}

// ---- the data object ----

TEST(DragSourceData, EnumeratesThePayloadsFormatsInItsOrder) {
    XGDragData payload;
    addPath(payload, "/x/one.kpr");
    payload.add(kDropLbpr, "abcd", 4, 1, 0);
    uint32_t listed[2];
    payload.listFormats(listed);
    // The data object reads the payload through this pointer and does not copy it, so the payload
    // must outlive it.
    auto* data = new CDragSourceData(&payload);
    ole::IEnumFormatEtc* e = nullptr;
    ASSERT_EQ(data->enumFormatEtc(ole::kDataDirGet, &e), ole::kOk);
    ole::FormatEtc got[3];
    uint32_t fetched = 0;
    // Asking for three when two exist gives both, with kFalse and the count in fetched.
    EXPECT_EQ(e->next(3, got, &fetched), ole::kFalse);
    ASSERT_EQ(fetched, 2u);
    for (int i = 0; i < 2; ++i) {
        const bool files = listed[i] == kDropFiles;
        EXPECT_EQ(got[i].format, files ? ole::kCfHDrop : ole::kCfPrivateFirst);
        // The file list goes under its standard format with the content aspect, the other block
        // under the private format with its code as aspect.
        EXPECT_EQ(got[i].aspect, files ? ole::kAspectContent : kDropLbpr);
        EXPECT_EQ(got[i].index, -1);
        EXPECT_EQ(got[i].targetDevice, nullptr);
        EXPECT_EQ(got[i].tymed, ole::kTymedHGlobal);
    }
    e->release();
    // Only the get direction can be listed. Set is a valid direction without support, 3 is no
    // direction at all, and the two get different errors.
    EXPECT_EQ(data->enumFormatEtc(ole::kDataDirSet, &e), ole::kErrNotImpl);
    EXPECT_EQ(data->enumFormatEtc(3, &e), ole::kErrInvalidArg);
    EXPECT_EQ(data->dAdvise(nullptr, 0, nullptr, nullptr), ole::kErrAdviseNotSupported);
    EXPECT_EQ(data->dUnadvise(1), ole::kErrAdviseNotSupported);
    EXPECT_EQ(data->enumDAdvise(nullptr), ole::kErrAdviseNotSupported);
    ole::FormatEtc canon;
    // Any pointer that is not null, so that finding null afterwards proves the call cleared it.
    canon.targetDevice = reinterpret_cast<ole::TargetDevice*>(&canon);
    EXPECT_EQ(data->getCanonicalFormatEtc(&got[0], &canon), ole::kErrNotImpl);
    EXPECT_EQ(canon.targetDevice, nullptr);
    data->release();
}

TEST(DragSourceData, OffersOnlyMarkedBlocksWithBytes) {
    XGDragData payload;
    // tag1 is 0 for both paths, so the format exists in the payload but has no block that may
    // leave the program.
    addPath(payload, "/x/unmarked.kpr", 0);
    addPath(payload, "/x/also.kpr", 0);
    auto* data = new CDragSourceData(&payload);
    ole::FormatEtc fe = filesFormat();
    ole::StgMedium m;
    // Listed, and asked-for is fine, but nothing to render.
    EXPECT_EQ(data->queryGetData(&fe), ole::kOk);
    EXPECT_EQ(data->getData(&fe, &m), ole::kErrFormatEtc);
    // A failed call leaves the medium marked empty, so there is nothing to release.
    EXPECT_EQ(m.tymed, ole::kTymedNull);
    fe.tymed = ole::kTymedHGlobal | ole::kTymedIStream;
    EXPECT_EQ(data->queryGetData(&fe), ole::kFalse);
    // Added after the data object was made; it finds the block because it looks at the live
    // payload on each request.
    addPath(payload, "/x/marked.kpr");
    EXPECT_EQ(data->getData(&fe, &m), ole::kErrFormatEtc);  // the tymed must be exactly global memory
    fe.tymed = ole::kTymedHGlobal;
    ASSERT_EQ(data->getData(&fe, &m), ole::kOk);
    // Of the three paths in the payload only the marked one is written.
    EXPECT_EQ(ole::readDropFiles(mediumBytes(m).data(), mediumBytes(m).size()), std::vector<std::string>{"/x/marked.kpr"});
    ole::releaseStgMedium(&m);
    data->release();
}

TEST(DragSourceData, WritesTheFileListInUtf16) {
    XGDragData payload;
    addPath(payload, "/home/u/b\xC3\xA9la.kpr");  // listed in the order added
    addPath(payload, "/home/u/plain.kpr");
    auto* data = new CDragSourceData(&payload);
    ole::FormatEtc fe = filesFormat();
    ole::StgMedium m;
    ASSERT_EQ(data->getData(&fe, &m), ole::kOk);
    // 94 bytes in all. The accented letter takes two bytes in UTF-8 but a single UTF-16 unit, so
    // the first name needs 2 bytes less than were set aside, and the block ends in 2 spare bytes.
    const std::vector<uint8_t> b = mediumBytes(m);
    // 20 + 2 x (UTF-8 bytes + 1 per path) + 2.
    EXPECT_EQ(b.size(), 20u + 2 * ((17 + 1) + (17 + 1)) + 2);
    // Five 32-bit fields of the standard drop-files header: the first is the offset of the names,
    // just behind these 20 bytes, and the last says that they are wide characters.
    uint32_t head[5];
    std::memcpy(head, b.data(), 20);
    EXPECT_EQ(head[0], 20u);
    EXPECT_EQ(head[1], 0u);
    EXPECT_EQ(head[2], 0u);
    EXPECT_EQ(head[3], 0u);
    EXPECT_EQ(head[4], 1u);
    std::vector<std::u16string> names;
    std::u16string cur;
    // Names end in a zero unit and the list ends in an empty name. That empty name is pushed
    // before the loop stops, which is why two paths give three entries.
    for (size_t i = 20; i + 1 < b.size(); i += 2) {
        const char16_t u = char16_t(b[i] | b[i + 1] << 8);
        if (u == 0) {
            names.push_back(cur);
            if (cur.empty()) break;
            cur.clear();
        } else {
            cur.push_back(u);
        }
    }
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], u"/home/u/b\u00E9la.kpr");
    EXPECT_EQ(names[1], u"/home/u/plain.kpr");
    EXPECT_TRUE(names[2].empty());
    ole::releaseStgMedium(&m);
    data->release();
}

TEST(DragSourceData, PacksBlocksLeavingEmptyOnesOut) {
    XGDragData payload;
    payload.add(kDropLbpr, "AAAA", 4, 1, 0);
    payload.add(kDropLbpr, nullptr, 0, 1, 0);
    payload.add(kDropLbpr, "BBBBBB", 6, 1, 0);
    // tag1 is 0, so this block stays out of the pack although it has bytes.
    payload.add(kDropLbpr, "unmarked", 8, 0, 0);
    auto* data = new CDragSourceData(&payload);
    ole::FormatEtc fe = packFormat(kDropLbpr);
    ole::StgMedium m;
    ASSERT_EQ(data->getData(&fe, &m), ole::kOk);
    const std::vector<uint8_t> b = mediumBytes(m);
    // 4 bytes of code, 4 of count, two sizes of 4 bytes each, then 4 + 6 bytes of data: 26.
    ASSERT_EQ(b.size(), 8u + 4 * 2 + 10);
    // The numbers are little-endian, so the code "lbpr" reads backwards in memory. The count is 2,
    // not 4, because it covers only the blocks that were packed.
    const uint8_t expected[] = {'r', 'p', 'b', 'l', 2, 0, 0, 0, 4, 0, 0, 0, 6, 0, 0, 0,
                                'A', 'A', 'A', 'A', 'B', 'B', 'B', 'B', 'B', 'B'};
    EXPECT_EQ(std::memcmp(b.data(), expected, sizeof expected), 0);
    ole::releaseStgMedium(&m);
    // Read back: the same blocks in the pack's order.
    XGDragData back;
    ASSERT_TRUE(XGReadBlockPack(b.data(), b.size(), kDropLbpr, &back));
    EXPECT_EQ(droppedBlocks(back, kDropLbpr), (std::vector<std::string>{"AAAA", "BBBBBB"}));
    // A format without qualifying blocks, and one never added, render nothing.
    ole::FormatEtc none = packFormat(XGFourCC("none"));
    EXPECT_EQ(data->getData(&none, &m), ole::kErrFormatEtc);
    // A format that was never added is refused by the query already; one with only unmarked blocks
    // passes the query and fails in getData.
    EXPECT_EQ(data->queryGetData(&none), ole::kFalse);
    data->release();
}

TEST(DragSourceData, StoredFormatsKeepTheFirstAndAreFreedWithIt) {
    // The count is compared at the end, after the data object is gone: each global block it took
    // over or handed out must have been freed by then.
    const size_t globals = ole::globalBlocksAlive();
    XGDragData payload;
    auto* data = new CDragSourceData(&payload);
    ole::FormatEtc fe;
    fe.format = 0xC123;
    // Makes a medium that holds the text's bytes without a terminating zero.
    auto global = [](const char* text) {
        ole::StgMedium m;
        m.tymed = ole::kTymedHGlobal;
        m.global = ole::globalAlloc(0, std::strlen(text));
        std::memcpy(ole::globalLock(m.global), text, std::strlen(text));
        ole::globalUnlock(m.global);
        return m;
    };
    ole::StgMedium first = global("first"), second = global("second!");
    // Refused, so the memory still belongs to the caller and can be passed again on the next line.
    EXPECT_EQ(data->setData(&fe, &first, false), ole::kErrNotImpl);  // only with release
    EXPECT_EQ(data->setData(&fe, &first, true), ole::kOk);
    // Accepted but not kept, as the first one stays. The object owns the second block all the same
    // and has to free it, or the count at the end would be off.
    EXPECT_EQ(data->setData(&fe, &second, true), ole::kOk);
    ole::StgMedium got;
    ASSERT_EQ(data->getData(&fe, &got), ole::kOk);
    const std::vector<uint8_t> b = mediumBytes(got);
    EXPECT_EQ(std::string(b.begin(), b.end()), "first");
    ole::releaseStgMedium(&got);
    // For a stored format the query goes by the format and not by the kind of medium, so it says
    // yes where getData then fails.
    ole::FormatEtc asStream = fe;
    asStream.tymed = ole::kTymedIStream;
    EXPECT_EQ(data->getData(&asStream, &got), ole::kErrFormatEtc);  // stored as memory, not a stream
    EXPECT_EQ(data->queryGetData(&asStream), ole::kOk);
    ole::FormatEtc aspect = fe;
    aspect.aspect = 4;
    // Refused for its aspect, so nothing is taken over; first was already given away above.
    EXPECT_EQ(data->setData(&aspect, &first, true), ole::kErrNotImpl);
    // A stream is taken over and handed back with a reference of its own.
    ole::FormatEtc sfe;
    sfe.format = 0xC124;
    sfe.tymed = ole::kTymedIStream;
    ole::StgMedium sm;
    sm.tymed = ole::kTymedIStream;
    // The stream frees its own memory with its last reference, which keeps the count at the end
    // right for streams too.
    ASSERT_EQ(ole::createStreamOnGlobal(nullptr, true, &sm.stream), ole::kOk);
    sm.stream->write("xyz", 3, nullptr);
    ASSERT_EQ(data->setData(&sfe, &sm, true), ole::kOk);
    ASSERT_EQ(data->getData(&sfe, &got), ole::kOk);
    uint64_t size = 0;
    got.stream->size(&size);
    EXPECT_EQ(size, 3u);
    // Gives back only the reference getData added; the stored stream lives until the data object
    // goes.
    ole::releaseStgMedium(&got);
    data->release();
    EXPECT_EQ(ole::globalBlocksAlive(), globals);
}

TEST(DragSourceData, ReportsMemoryRunningOut) {
    XGDragData payload;
    addPath(payload, "/x/a.kpr");
    auto* data = new CDragSourceData(&payload);
    ole::FormatEtc fe = filesFormat();
    ole::StgMedium m;
    // 0 makes the very next global allocation fail, and the object must report it without handing
    // out a medium.
    ole::testing::failGlobalAllocAfter(0);
    EXPECT_EQ(data->getData(&fe, &m), ole::kErrOutOfMemory);
    // One task allocation goes through and the next fails, so the call breaks off halfway. It must
    // return the error with a null enumerator.
    ole::testing::failTaskAllocAfter(1);  // the enumerator's entries
    ole::IEnumFormatEtc* e = nullptr;
    EXPECT_EQ(data->enumFormatEtc(ole::kDataDirGet, &e), ole::kErrOutOfMemory);
    EXPECT_EQ(e, nullptr);
    data->release();
}

TEST(DragImageService, KeepsThePictureOnTheDataObject) {
    void* out = nullptr;
    ASSERT_EQ(ole::coCreateInstance(ole::kClsidDragDropHelper, nullptr, ole::kClsCtxInprocServer,
                                    ole::kIidDragSourceHelper, &out),
              ole::kOk);
    auto* helper = static_cast<ole::IDragSourceHelper*>(out);
    XGDragData payload;
    auto* data = new CDragSourceData(&payload);
    const uint32_t pixels[2] = {0x00FF0000, 0x00FFFFFF};
    ole::DragImage image;
    image.width = 2;
    image.height = 1;
    image.offset = ole::PointL{1, 0};
    image.bitmap = ole::createBitmap(2, 1, pixels);
    // White is the key colour, which is the second of the two pixels.
    image.colorKey = 0xFFFFFF;
    ASSERT_EQ(helper->initializeFromBitmap(&image, data), ole::kOk);
    EXPECT_EQ(image.bitmap, nullptr);  // the service owns it now
    ole::FormatEtc fe;
    // The helper stores the picture on the data object under this registered name, through the
    // object's setData.
    fe.format = uint16_t(clipboard::registerClipboardFormat("DragImageBits"));
    ole::StgMedium m;
    ASSERT_EQ(data->getData(&fe, &m), ole::kOk);
    const std::vector<uint8_t> b = mediumBytes(m);
    // Five 32-bit fields followed by two pixels of 4 bytes, 28 bytes in all.
    ASSERT_EQ(b.size(), 20u + 8);
    int32_t head[5];
    std::memcpy(head, b.data(), 20);
    // Width, height and the x offset come first and the colour key last; the y offset in head[3]
    // is not compared.
    EXPECT_EQ(head[0], 2);
    EXPECT_EQ(head[1], 1);
    EXPECT_EQ(head[2], 1);
    EXPECT_EQ(head[4], 0xFFFFFF);
    ole::releaseStgMedium(&m);
    ole::IEnumFormatEtc* e = nullptr;
    ASSERT_EQ(data->enumFormatEtc(ole::kDataDirGet, &e), ole::kOk);
    // Starts at 1, so that the 0 below must have been written by the call.
    uint32_t fetched = 1;
    EXPECT_EQ(e->next(1, &fe, &fetched), ole::kFalse);  // stored formats are not listed
    EXPECT_EQ(fetched, 0u);
    e->release();
    helper->release();
    data->release();
}

// ---- the enumerator ----

TEST(EnumFormatEtc, NextSkipResetAndClone) {
    // Compared at the end: entries, device copies and the objects themselves must all have been
    // given back.
    const size_t tasks = ole::taskBlocksAlive();
    // The size field says how many bytes a device block has, so copying one depends on it being
    // set.
    auto* device = static_cast<ole::TargetDevice*>(ole::coTaskMemAlloc(32));
    std::memset(device, 0x5A, 32);
    device->size = 32;
    ole::FormatEtc entries[2] = {filesFormat(), packFormat(kDropLbpr)};
    entries[1].targetDevice = device;
    XGEnumFormatEtc* e = XGEnumFormatEtc::create(2, entries);
    ASSERT_NE(e, nullptr);
    ole::coTaskMemFree(device);  // the enumerator has its own copy
    ole::FormatEtc out[3];
    uint32_t fetched = 0;
    EXPECT_EQ(e->next(3, nullptr, &fetched), ole::kErrInvalidArg);
    EXPECT_EQ(e->next(3, out, &fetched), ole::kFalse);
    EXPECT_EQ(fetched, 2u);
    // Each entry handed out carries a device copy of its own, which the caller has to free.
    ASSERT_NE(out[1].targetDevice, nullptr);
    EXPECT_EQ(out[1].targetDevice->size, 32u);
    EXPECT_EQ(out[1].targetDevice->data[0], 0x5A);
    ole::coTaskMemFree(out[1].targetDevice);
    // The count pointer may be null when a single entry is asked for.
    EXPECT_EQ(e->next(1, out, nullptr), ole::kFalse);  // at the end
    EXPECT_EQ(e->reset(), ole::kOk);
    // Moves to the second entry, so that the clone has a position to take over that is not the
    // start.
    EXPECT_EQ(e->skip(1), ole::kOk);
    ole::IEnumFormatEtc* copy = nullptr;
    EXPECT_EQ(e->clone(nullptr), ole::kErrInvalidArg);
    ASSERT_EQ(e->clone(&copy), ole::kOk);
    EXPECT_EQ(copy->next(1, out, &fetched), ole::kOk);  // the copy is at the same place
    EXPECT_EQ(out[0].aspect, kDropLbpr);
    ole::coTaskMemFree(out[0].targetDevice);
    // Only one entry is left, so skipping two falls short.
    EXPECT_EQ(e->skip(2), ole::kFalse);
    void* unknown = nullptr;
    EXPECT_EQ(e->queryInterface(ole::kIidDataObject, &unknown), ole::kErrNoInterface);
    // A successful query adds a reference, so it takes two releases to get to 0; the refused query
    // above added none.
    EXPECT_EQ(e->queryInterface(ole::kIidEnumFormatEtc, &unknown), ole::kOk);
    EXPECT_EQ(e->release(), 1u);
    EXPECT_EQ(e->release(), 0u);
    // The clone outlives the enumerator it came from, so the two cannot share entries without
    // counting them.
    copy->release();
    // The first allocation succeeds and the second fails, and create must free the first one again
    // before it returns null.
    ole::testing::failTaskAllocAfter(1);
    EXPECT_EQ(XGEnumFormatEtc::create(2, entries), nullptr);  // the entries could not be had
    EXPECT_EQ(ole::taskBlocksAlive(), tasks);
}

TEST(UnknownImpl, CountsReferencesAndAnswersItsInterface) {
    XGDragData payload;
    auto* data = new CDragSourceData(&payload);
    void* out = nullptr;
    EXPECT_EQ(data->queryInterface(ole::kIidDropTarget, &out), ole::kErrNoInterface);
    // A refused interface also clears the out pointer.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(data->queryInterface(ole::kIidUnknown, &out), ole::kOk);
    // Asking for the base interface gives the same address as the data object's own interface, so
    // pointers can be compared to tell objects apart.
    EXPECT_EQ(out, static_cast<ole::IDataObject*>(data));
    // One reference from new and one from the query that succeeded.
    EXPECT_EQ(data->refCount(), 2);
    EXPECT_EQ(data->addRef(), 3u);
    EXPECT_EQ(data->release(), 2u);
    EXPECT_EQ(data->release(), 1u);
    // The last reference deletes the object; data must not be used after this.
    EXPECT_EQ(data->release(), 0u);
}

// ---- the drop source ----

TEST(DropSource, AnswersCancelDropOrGoOn) {
    XGWindowPortHWND port(kXGFlagOle);
    auto* source = new CDropSource(&port);
    // The cancel key wins even with the button still held.
    EXPECT_EQ(source->queryContinueDrag(true, ole::kMkLButton), ole::kDragCancel);
    EXPECT_EQ(source->queryContinueDrag(false, 0), ole::kDragDrop);
    // The flag says held, the button itself is already up.
    EXPECT_EQ(source->queryContinueDrag(false, ole::kMkLButton), ole::kDragDrop);
    port.cancelDrag();
    // The cancelled port is looked at before the button: the same call gave a drop above.
    EXPECT_EQ(source->queryContinueDrag(false, 0), ole::kDragCancel);
    // Leaves the cursor to the drag loop.
    EXPECT_EQ(source->giveFeedback(ole::kDropEffectCopy), ole::kDragUseDefaultCursors);
    source->release();
}

// ---- reading what other programs send ----

TEST(BlockPack, CountAndSizesMustFitTheBytes) {
    // Writes the header numbers as little-endian 32-bit values and puts the body right behind
    // them.
    auto pack = [](std::vector<uint32_t> head, std::string body) {
        std::vector<uint8_t> b;
        for (uint32_t v : head) b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
        b.insert(b.end(), body.begin(), body.end());
        return b;
    };
    // The sizes are chosen to catch sums done in 32 bits: 0x40000000 sizes of 4 bytes would wrap
    // to 0, and 0xFFFFFFFF + 6 to 5, which would seem to fit the 6 bytes of the body.
    struct Case {
        std::vector<uint8_t> bytes;
        bool ok;
        uint32_t blocks;
    } cases[] = {
        {pack({kDropLbpr, 2, 3, 2}, "abcde"), true, 2},
        {pack({kDropLbpr, 2, 3, 2}, "abcdeXX"), true, 2},           // trailing bytes ignored
        {pack({kDropLbpr, 2, 3, 3}, "abcde"), false, 0},            // sizes beyond the bytes
        {pack({kDropLbpr, 0x40000000, 1}, "a"), false, 0},          // count beyond the bytes
        {pack({kDropLbpr, 2, 0xFFFFFFFF, 6}, "abcdef"), false, 0},  // sizes that wrap
        {pack({kDropLbpr, 0}, ""), true, 0},
        {pack({kDropLbpr}, ""), false, 0},                          // no count
    };
    for (const Case& c : cases) {
        XGDragData d;
        EXPECT_EQ(XGReadBlockPack(c.bytes.data(), c.bytes.size(), kDropLbpr, &d), c.ok);
        // A refused pack leaves nothing behind, not even the blocks whose sizes would have fitted.
        EXPECT_EQ(d.blockCount(kDropLbpr), c.blocks);
    }
}

TEST(FileBlocks, SortByTheNameAfterTheLastSlash) {
    // The folders are in a different order from the names, so sorting by the whole path would give
    // another result. The accented name begins with byte 0xC3, which must compare as unsigned to
    // come after the plain letters.
    const std::vector<uint8_t> list = ole::writeDropFiles(
        {"/z/beta.kpr", "/a/gamma.kpr", "/m/Alpha.kpr", "/q/\xC3\xA9t\xC3\xA9.kpr", "/r/alpha.kpr"});
    XGDragData d;
    EXPECT_EQ(XGReadFileList(list.data(), list.size(), &d), 5);
    EXPECT_EQ(droppedBlocks(d, kDropFiles),
              (std::vector<std::string>{"/m/Alpha.kpr", "/r/alpha.kpr", "/z/beta.kpr", "/a/gamma.kpr",
                                        "/q/\xC3\xA9t\xC3\xA9.kpr"}));
    XGDragData a, b;
    addPath(a, "no-slash");
    addPath(b, "/x/a");
    // A path without a slash has no name to compare, so the pair counts as equal.
    EXPECT_EQ(XGCompareFileBlocks(a.find(kDropFiles), b.find(kDropFiles)), 0);
}

// ---- routing through the root (off-screen port) ----

class RootRouting : public ::testing::Test {
protected:
    // Three widgets inside each other, each 10 pixels in from its parent: inner starts at 30,30 in
    // the root, so root point 40,40 is 10,10 in inner. middle is made without the drop flag, so
    // the search has to pass over it.
    void SetUp() override {
        root = port.rootWidget();
        outer = new DropWidget(&log, 1, XGRect{10, 10, 200, 200});
        middle = new DropWidget(&log, 2, XGRect{10, 10, 150, 150}, false);
        inner = new DropWidget(&log, 3, XGRect{10, 10, 100, 100});
        root->addChild(outer, false);
        outer->addChild(middle, false);
        middle->addChild(inner, false);
        root->setVisible(true, false);
    }
    xgtesting::OffscreenPort port{400, 300};
    XGRootWidget* root = nullptr;
    DropWidget *outer, *middle, *inner;
    Log log;
    XGDragData payload;
};

TEST_F(RootRouting, ChoosesTheNearestAcceptingWidgetWithTheFlag) {
    EXPECT_EQ(root->findDropTarget(false, XGPoint{40, 40}, &payload), inner);
    inner->accepts = false;  // middle has no flag: outer takes it
    EXPECT_EQ(root->findDropTarget(false, XGPoint{40, 40}, &payload), outer);
    outer->accepts = false;
    EXPECT_EQ(root->findDropTarget(false, XGPoint{40, 40}, &payload), nullptr);
    outer->accepts = true;
    // Outside all three widgets, so there is no target even though outer accepts again.
    EXPECT_EQ(root->findDropTarget(false, XGPoint{300, 250}, &payload), nullptr);
    inner->setEnabled(false, false);  // not hit any more
    EXPECT_EQ(root->findDropTarget(false, XGPoint{40, 40}, &payload), outer);
}

TEST_F(RootRouting, EntersOnceLeavesAndEntersAgain) {
    XGDropResult r;
    // The arguments after the point are the modifier state, the payload and the allowed effects;
    // they show in the log as m1 and a3.
    root->dragOver(false, XGPoint{40, 40}, 1, &payload, 3, &r);
    root->dragOver(false, XGPoint{41, 42}, 0, &payload, 3, &r);
    EXPECT_EQ(r.effect, 2);
    // Beyond middle and inner but inside outer. inner gets its leave before outer gets its first
    // over.
    root->dragOver(false, XGPoint{190, 190}, 0, &payload, 3, &r);  // over outer now
    root->dragLeave(false, &payload);
    // The same point as before the leave, yet outer is entered anew: the root forgot it with the
    // leave.
    root->dragOver(false, XGPoint{190, 190}, 0, &payload, 1, &r);
    EXPECT_EQ(r.effect, 0);  // copy not allowed
    // A "+" marks the first over after entering, and the points are in the widget's own
    // coordinates: 190,190 in the root is 180,180 in outer.
    EXPECT_EQ(log, (Log{"3:over+(10,10)snonea3m1", "3:over(11,12)snonea3m0", "3:leave snone",
                        "1:over+(180,180)snonea3m0", "1:leave snone", "1:over+(180,180)snonea1m0"}));
    EXPECT_EQ(root->getDropTarget(), outer);
    EXPECT_TRUE(root->drop(false, XGPoint{190, 190}, nullptr, &r));
    EXPECT_EQ(root->getDropTarget(), outer);  // remembered after a drop
    // Drops the remembered target and also cancels the port's drag, after which drop has no widget
    // to go to and returns false.
    root->resetState(0x4);
    EXPECT_EQ(root->getDropTarget(), nullptr);
    EXPECT_EQ(port.cancelDragCount(), 1);
    EXPECT_FALSE(root->drop(false, XGPoint{190, 190}, nullptr, &r));
}

TEST_F(RootRouting, StartDragCopiesThePayloadAndEndsThroughTheSource) {
    xgtest::DragSourceWidget* source = new xgtest::DragSourceWidget(&log, 9, XGRect{250, 10, 300, 60});
    root->addChild(source, false);
    source->payload.add(kDropLbpr, "1", 1, 1, 7);
    source->payload.add(kDropLbpr, "2", 1, 1, 7);
    // An opacity of 3.5 is limited to 1, and middle is offered as preferred target without having
    // the drop flag.
    root->startDrag(source, &source->payload, 2, nullptr, 3.5f, XGPoint{5, 6}, middle);
    EXPECT_EQ(port.runDragCount(), 1);
    // The port works on the root's copy, so the source may change its own payload while the drag
    // runs.
    EXPECT_EQ(port.lastDragPayload(), &root->getDragPayload());
    EXPECT_FLOAT_EQ(port.lastDragOpacity(), 1.0f);
    EXPECT_EQ(port.lastDragEffects(), 2u);
    EXPECT_EQ(root->getPreferredDropTarget(), nullptr);  // no drop flag: not preferred
    // The root's copy holds the source's blocks in its order, with both tags.
    EXPECT_EQ(droppedBlocks(root->getDragPayload(), kDropLbpr), (std::vector<std::string>{"1", "2"}));
    for (const XGDragData::Block* b = root->getDragPayload().find(kDropLbpr); b; b = b->next) {
        EXPECT_EQ(b->tag1, 1);
        EXPECT_EQ(b->tag2, 7);
    }
    // Limits the opacity at the lower end, and this time the preferred widget has the flag.
    root->startDrag(source, &source->payload, 2, nullptr, -1.0f, XGPoint{}, outer);
    EXPECT_FLOAT_EQ(port.lastDragOpacity(), 0.0f);
    // Without a preference this point belongs to inner, as it does in
    // ChoosesTheNearestAcceptingWidgetWithTheFlag.
    EXPECT_EQ(root->findDropTarget(true, XGPoint{40, 40}, &payload), outer);  // preferred wins
    XGDropResult fb{2, 4, kDropLbpr};
    root->onDragSourceFeedback(true, &fb);
    EXPECT_EQ(source->feedbacks, 1);
    XGDropResult end{1, 0, kDropLbpr};
    // The end is told to the source first; then the root clears the source, the preferred target
    // and its copy of the payload.
    root->onDragSourceEnd(true, &end);
    EXPECT_TRUE(source->ended);
    EXPECT_EQ(root->getDragSource(), nullptr);
    EXPECT_EQ(root->getPreferredDropTarget(), nullptr);
    EXPECT_EQ(root->getDragPayload().formatCount(), 0u);
    // A source leaving the tree is forgotten.
    root->startDrag(source, &source->payload, 2, nullptr, 1, XGPoint{}, nullptr);
    // Taken out in the middle of a drag: the root must drop its pointer now, as the widget is
    // deleted below.
    root->removeChild(source, false);
    EXPECT_EQ(root->getDragSource(), nullptr);
    delete source;
}

// ---- a window port fed by its drop target ----

class PortRouting : public ::testing::Test {
protected:
    // Without a display this returns early with the members still null, which is why TearDown
    // tests them.
    void SetUp() override {
        if (!win::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
        win::WindowDesc d;
        d.clientWidth = 300;
        d.clientHeight = 200;
        d.x = 100;
        d.y = 100;
        window = win::createWindow(d);
        ASSERT_NE(window, nullptr);
        port = XGWindowPortHWND::create(kXGFlagOle, window);
        ASSERT_NE(port, nullptr);
        root = port->rootWidget();
        outer = new DropWidget(&log, 1, XGRect{0, 0, 300, 200});
        target = new DropWidget(&log, 2, XGRect{20, 20, 120, 120});
        root->addChild(outer, false);
        outer->addChild(target, false);
        // outer gives no answer, so an effect seen in these tests comes from target.
        outer->answers = false;
        root->setVisible(true, false);
        win::showWindow(window, true);
        // The server sizes the window in its own time; points are only reliable once the client
        // area has its width.
        win::testing::waitUntil([&] {
            int w = 0, h = 0;
            win::getClientSize(window, &w, &h);
            return w == 300;
        });
        const uint32_t formats[] = {kDropFiles, kDropLbpr};
        // This call creates the drop target object; with no formats it is taken away again.
        root->setDropTargetEnabled(formats, 2);
        dropTarget = port->dropTargetObject();
        ASSERT_NE(dropTarget, nullptr);
        // Added out of order, so that the sorting on arrival can be seen.
        addPath(other, "/srv/zeta.wav");
        addPath(other, "/srv/alpha.wav");
        addPath(other, "/srv/Mid.wav");
        other.add(kDropLbpr, "PACK", 4, 1, 0);
        data = new CDragSourceData(&other);
    }
    void TearDown() override {
        if (data) data->release();
        if (window) win::destroyWindow(window);
    }
    // The drop target takes screen coordinates, and the window need not be exactly where it was
    // asked to be.
    ole::PointL at(int x, int y) {
        win::clientToScreen(window, &x, &y);
        return ole::PointL{x, y};
    }

    win::WindowHandle window = nullptr;
    XGWindowPortHWND* port = nullptr;
    XGRootWidget* root = nullptr;
    DropWidget *outer = nullptr, *target = nullptr;
    CDropTarget* dropTarget = nullptr;
    Log log;
    XGDragData other;
    CDragSourceData* data = nullptr;
};

TEST_F(PortRouting, ADropFromElsewhereArrivesSortedWithNoSource) {
    // The effect goes both ways: the allowed effects in, the chosen one out. It is therefore set
    // again before each call.
    uint32_t effect = ole::kDropEffectCopy | ole::kDropEffectMove;
    dropTarget->dragEnter(data, ole::kMkLButton | ole::kMkShift, at(30, 40), &effect);
    EXPECT_EQ(effect, ole::kDropEffectCopy);
    EXPECT_EQ(target->lastPayloadFileCount, 3u);
    // "Mid" starts with 0x4D and "alpha" with 0x61, so the file added last comes first.
    EXPECT_EQ(target->lastPayloadFiles, "/srv/Mid.wav");  // byte order: upper case first
    // Unmoved: nothing dispatched, the answer repeated.
    const int overs = target->overs;
    effect = ole::kDropEffectCopy;
    dropTarget->dragOver(ole::kMkLButton | ole::kMkShift, at(30, 40), &effect);
    EXPECT_EQ(target->overs, overs);
    EXPECT_EQ(effect, ole::kDropEffectCopy);
    effect = ole::kDropEffectCopy;
    // One pixel further is enough for the widget to be asked again.
    dropTarget->dragOver(ole::kMkLButton, at(31, 40), &effect);
    EXPECT_EQ(target->overs, overs + 1);
    effect = ole::kDropEffectCopy | ole::kDropEffectMove;
    dropTarget->drop(data, 0, at(31, 40), &effect);
    EXPECT_EQ(effect, ole::kDropEffectCopy);
    EXPECT_EQ(target->dropped, "/srv/Mid.wav");
    // The toolkit numbers effects in its own way: copy and move together arrive as a3, copy alone
    // as a2. 30,40 in the window is 10,20 in target, which starts at 20,20.
    EXPECT_EQ(log.front(), "2:over+(10,20)snonea3m1");
    // The drop reports e2, the copy agreed on in the last over.
    EXPECT_EQ(log.back(), "2:drop(11,20)snonee2");
}

TEST_F(PortRouting, BlockPacksArriveUnderTheirCode) {
    // target now looks for the private format, so the pack has to be taken apart again and its
    // block filed under its code.
    target->format = kDropLbpr;
    target->blockBytes = 4;
    uint32_t effect = ole::kDropEffectCopy;
    dropTarget->dragEnter(data, ole::kMkLButton, at(30, 40), &effect);
    effect = ole::kDropEffectCopy;
    dropTarget->drop(data, 0, at(30, 40), &effect);
    EXPECT_EQ(target->dropped, "PACK");
}

TEST_F(PortRouting, WidgetsWithoutAnAnswerGetNoEffect) {
    target->answers = false;
    uint32_t effect = ole::kDropEffectCopy;
    dropTarget->dragEnter(data, ole::kMkLButton, at(30, 40), &effect);
    // No answer turns into no effect; the copy passed in must not be left standing.
    EXPECT_EQ(effect, ole::kDropEffectNone);
    effect = ole::kDropEffectCopy;
    dropTarget->dragOver(ole::kMkLButton, at(35, 45), &effect);
    EXPECT_EQ(effect, ole::kDropEffectNone);
    effect = ole::kDropEffectCopy;
    dropTarget->dragOver(ole::kMkLButton, at(250, 150), &effect);  // outer: no answer either
    EXPECT_EQ(effect, ole::kDropEffectNone);
}

TEST_F(PortRouting, LeavingAndComingBackEntersAgain) {
    uint32_t effect = ole::kDropEffectCopy;
    dropTarget->dragEnter(data, ole::kMkLButton, at(30, 40), &effect);
    // dragLeave looks at where the pointer is to tell a leave from a drop, so the real pointer has
    // to be moved.
    win::warpPointer(5, 5);  // outside the window: a plain leave
    // The move goes through the server; without waiting, dragLeave could still see the old
    // position.
    win::testing::waitUntil([&] {
        int x = 0, y = 0;
        win::getPointerPosition(&x, &y);
        return x == 5 && y == 5;
    });
    dropTarget->dragLeave();
    effect = ole::kDropEffectCopy;
    dropTarget->dragEnter(data, ole::kMkLButton, at(30, 40), &effect);
    EXPECT_EQ(log, (Log{"2:over+(10,20)snonea2m0", "2:leave snone", "2:over+(10,20)snonea2m0"}));
    // The same call over the window would have been a drop.
    EXPECT_EQ(target->drops, 0);
}

TEST_F(PortRouting, ALeaveOverTheWindowIsADropWithoutEffect) {
    uint32_t effect = ole::kDropEffectCopy;
    dropTarget->dragEnter(data, ole::kMkLButton, at(30, 40), &effect);
    // Inside target as well as the window, so the drop reaches the widget that was entered.
    const ole::PointL inside = at(50, 50);
    win::warpPointer(inside.x, inside.y);
    win::testing::waitUntil([&] {
        int x = 0, y = 0;
        win::getPointerPosition(&x, &y);
        return x == inside.x && y == inside.y;
    });
    dropTarget->dragLeave();
    ASSERT_EQ(target->drops, 1);
    // The log line ends in the effect, here none, but the files are delivered all the same.
    EXPECT_EQ(log.back().substr(log.back().size() - 2), "e0");
    EXPECT_EQ(target->dropped, "/srv/Mid.wav");
    EXPECT_EQ(port->dropResult().effect, 0);
}

TEST_F(PortRouting, ACancelledPortRefusesDropsUntilTheNextEnter) {
    uint32_t effect = ole::kDropEffectCopy;
    dropTarget->dragEnter(data, ole::kMkLButton, at(30, 40), &effect);
    port->cancelDrag();
    effect = ole::kDropEffectCopy;
    // The widget is still told about the move, with no effect allowed, so it can follow the
    // pointer but not accept.
    dropTarget->dragOver(ole::kMkLButton, at(32, 40), &effect);
    EXPECT_EQ(effect, ole::kDropEffectNone);
    EXPECT_EQ(log.back(), "2:over(12,20)snonea0m0");  // nothing allowed
    effect = ole::kDropEffectCopy;
    dropTarget->drop(data, 0, at(32, 40), &effect);
    EXPECT_EQ(effect, ole::kDropEffectNone);
    // The refused drop itself ends the refusal, so the next drag starts afresh.
    EXPECT_FALSE(port->refusesDrops());
    effect = ole::kDropEffectCopy;
    dropTarget->dragEnter(data, ole::kMkLButton, at(30, 40), &effect);
    EXPECT_EQ(effect, ole::kDropEffectCopy);
}

TEST_F(PortRouting, TheTargetWorksWithoutTheImageService) {
    EXPECT_TRUE(dropTarget->hasImageService());
    // The old object is gone after this and dropTarget no longer points to anything usable, so it
    // is fetched again below.
    root->setDropTargetEnabled(nullptr, 0);
    EXPECT_EQ(port->dropTargetObject(), nullptr);
    // The target looks for the image service when it is created. The service is therefore off only
    // for that call and turned on again at once, before a check can end the test.
    ole::testing::setDragImageServiceAvailable(false);
    const uint32_t formats[] = {kDropFiles};
    root->setDropTargetEnabled(formats, 1);
    ole::testing::setDragImageServiceAvailable(true);
    dropTarget = port->dropTargetObject();
    ASSERT_NE(dropTarget, nullptr);
    EXPECT_FALSE(dropTarget->hasImageService());
    uint32_t effect = ole::kDropEffectCopy;
    dropTarget->dragEnter(data, ole::kMkLButton, at(30, 40), &effect);
    // Only the drag picture depends on the service; the answer from the widget comes through as
    // before.
    EXPECT_EQ(effect, ole::kDropEffectCopy);
}

}  // namespace
