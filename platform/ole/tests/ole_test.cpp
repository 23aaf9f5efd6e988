/*
 * Checks the drag-and-drop data forms, the memory and stream calls, the format enumerator and the
 * per-thread initialisation through their public functions. The form tests feed in both
 * well-formed and damaged bytes, and expect bad entries to be dropped while good neighbours
 * survive. The memory tests note the number of live blocks first and compare it at the end, so a
 * leak or a missing free shows up as a difference. Initialisation state belongs to the thread and
 * outlasts a test, so the test that changes it puts the old count back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/ole/DragForms.h"
#include "platform/ole/Ole.h"
#include "platform/ole/OleTesting.h"

using namespace platform::ole;

namespace {

std::vector<std::string> parse(const std::string& text) { return parseUriList(text.data(), text.size()); }

// Each row pairs a text with the paths it should yield. Rejected lines give an empty list, not an
// error, so the row with a bad URI between two good ones shows that reading goes on after it.
TEST(UriList, ReadsLocalFilesAndSkipsWhatIsNotOne) {
    struct Case {
        const char* text;
        std::vector<std::string> paths;
    } cases[] = {
        {"file:///tmp/a.wav\r\nfile:///tmp/b.wav\r\n", {"/tmp/a.wav", "/tmp/b.wav"}},
        {"file:///tmp/a.wav\nfile:///tmp/b.wav", {"/tmp/a.wav", "/tmp/b.wav"}},  // bare LF, no final break
        {"# a comment\r\nfile:///x\r\n\r\n", {"/x"}},
        {"file://localhost/srv/x%20y\r\n", {"/srv/x y"}},
        {"FILE:///upper\r\n", {"/upper"}},
        {"file:/single/slash\r\n", {"/single/slash"}},
        {"file:///caf%C3%A9.kpr\r\n", {"/caf\xC3\xA9.kpr"}},
        {"file://otherhost/x\r\n", {}},          // another machine's file
        {"http://example.com/x\r\n", {}},        // not a file
        {"file:///bad%2\r\n", {}},               // escape cut short
        {"file:///bad%G1\r\n", {}},              // not hex
        {"file:///nul%00byte\r\n", {}},          // NUL inside a name
        {"file:///latin%E9\r\n", {}},            // not UTF-8
        {"file://relative\r\n", {}},             // no path
        {"file:///x?query\r\n", {}},
        {"file:///ok\r\nfile:///bad%zz\r\nfile:///ok2\r\n", {"/ok", "/ok2"}},  // one bad URI skipped, others kept
        {"", {}},
    };
    // The text is added to the failure message, since the rows share this one line.
    for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.paths) << c.text;
}

// The names hold characters with a meaning in a URI: a percent sign starts an escape, a hash a
// fragment and a question mark a query. Left raw, they would be misread or refused on the way
// back.
TEST(UriList, EncodesWhatItReadsBack) {
    const std::vector<std::string> paths = {"/tmp/plain.wav", "/tmp/with space/and%percent#hash?q",
                                            "/home/us\xC3\xA9r/\xE6\x97\xA5\xE6\x9C\xAC.kpr", "/a+b;c=d"};
    const std::string text = encodeUriList(paths);
    EXPECT_EQ(text.find(' '), std::string::npos);
    EXPECT_NE(text.find("file:///tmp/with%20space/and%25percent%23hash%3Fq\r\n"), std::string::npos);
    // The round trip also covers the UTF-8 names and the punctuation, without fixing how those are
    // escaped.
    EXPECT_EQ(parse(text), paths);
}

// The block is a 20-byte header followed by the names, each ended by a zero, with one more zero to
// end the list. The first header field is the offset of the names, and the one at byte 16 says
// whether they are UTF-16.
TEST(DropFiles, ReadsWideAndNarrowListsAndChecksBounds) {
    const std::vector<std::string> names = {"/a/one", "/b/tw\xC3\xB6", "/c/\xF0\x9F\x8E\xB8"};
    std::vector<uint8_t> wide = writeDropFiles(names);
    EXPECT_EQ(readDropFiles(wide.data(), wide.size()), names);
    // Cut anywhere: only the names read whole stay.
    for (size_t cut = 0; cut < wide.size(); ++cut) {
        const auto got = readDropFiles(wide.data(), cut);
        // Has to stop the test on failure, because the loop below would index past the end of
        // names.
        ASSERT_LE(got.size(), names.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], names[i]);
    }
    // Byte 16 stays 0, which marks the names as single-byte text.
    std::vector<uint8_t> narrow(20, 0);
    narrow[0] = 20;
    // The extra 1 takes in the string's own terminator, which separates the names.
    for (const char* s : {"/n/one", "/n/two"}) narrow.insert(narrow.end(), s, s + std::strlen(s) + 1);
    narrow.push_back(0);
    EXPECT_EQ(readDropFiles(narrow.data(), narrow.size()), (std::vector<std::string>{"/n/one", "/n/two"}));
    // A list offset beyond the block, or inside the header, reads nothing.
    std::vector<uint8_t> bad = wide;
    // With the two low bytes set, the offset is at least 65535, far beyond this small block.
    bad[0] = 0xFF;
    bad[1] = 0xFF;
    EXPECT_TRUE(readDropFiles(bad.data(), bad.size()).empty());
    bad = wide;
    bad[0] = 4;
    EXPECT_TRUE(readDropFiles(bad.data(), bad.size()).empty());
    // A lone surrogate is skipped, the next name still read.
    std::vector<uint8_t> lone(20, 0);
    lone[0] = 20;
    lone[16] = 1;
    // Each UTF-16 unit is stored low byte first. The high surrogate D800 is followed by a plain
    // letter, so it forms no character.
    for (char16_t u : std::u16string(u"/x\xD800y")) lone.insert(lone.end(), {uint8_t(u), uint8_t(u >> 8)});
    // In pairs: the end of the broken name, the two letters of "/z", the end of that name, and the
    // end of the list.
    lone.insert(lone.end(), {0, 0, '/', 0, 'z', 0, 0, 0, 0, 0});
    EXPECT_EQ(readDropFiles(lone.data(), lone.size()), std::vector<std::string>{"/z"});
}

TEST(GlobalMemory, LivesUntilFreedAndRefusesStrangers) {
    const size_t before = globalBlocksAlive();
    GlobalHandle g = globalAlloc(kGmemZeroInit, 16);
    ASSERT_NE(g, nullptr);
    auto* p = static_cast<uint8_t*>(globalLock(g));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[15], 0);
    EXPECT_EQ(globalSize(g), 16u);
    EXPECT_FALSE(globalUnlock(g));  // last lock gone
    EXPECT_EQ(globalBlocksAlive(), before + 1);
    EXPECT_EQ(globalFree(g), nullptr);
    EXPECT_EQ(globalBlocksAlive(), before);
    // The freed handle is compared by address only, so these two checks must come before the next
    // globalAlloc, which could be given the same address.
    EXPECT_EQ(globalLock(g), nullptr);
    EXPECT_EQ(globalFree(g), g);  // twice: refused, not freed again
    // One allocation succeeds, the next fails, and the third works again because the failure
    // switches itself off.
    platform::ole::testing::failGlobalAllocAfter(1);
    GlobalHandle ok = globalAlloc(0, 4);
    EXPECT_NE(ok, nullptr);
    EXPECT_EQ(globalAlloc(0, 4), nullptr);
    GlobalHandle again = globalAlloc(0, 4);
    EXPECT_NE(again, nullptr);
    globalFree(ok);
    globalFree(again);
}

TEST(Streams, ReadWriteAndFreeTheirBlock) {
    const size_t before = globalBlocksAlive();
    IStream* s = nullptr;
    ASSERT_EQ(createStreamOnGlobal(nullptr, true, &s), kOk);
    uint32_t done = 0;
    // The stream starts on an empty block, so this write makes it grow to 6 bytes and leaves the
    // cursor at 6.
    EXPECT_EQ(s->write("abcdef", 6, &done), kOk);
    EXPECT_EQ(done, 6u);
    uint64_t pos = 0;
    EXPECT_EQ(s->seek(2, 0, &pos), kOk);
    char buf[8] = {};
    // From position 2 only 4 of the 6 bytes remain. The buffer is larger than that, so the count
    // in done decides how much of it is valid.
    EXPECT_EQ(s->read(buf, 8, &done), kFalse);  // fewer than asked
    EXPECT_EQ(std::string(buf, done), "cdef");
    StgMedium m;
    m.tymed = kTymedIStream;
    m.stream = s;
    // The medium gives up the stream's only reference, which frees the block too; a separate
    // release of s would be one too many.
    releaseStgMedium(&m);
    EXPECT_EQ(m.tymed, kTymedNull);
    EXPECT_EQ(globalBlocksAlive(), before);
}

TEST(FormatEnumerator, CopiesTargetDevicesAndCounts) {
    const size_t before = taskBlocksAlive();
    auto* device = static_cast<TargetDevice*>(coTaskMemAlloc(24));
    // The fill comes before the size is set, as it would overwrite it. The pattern lets the later
    // comparison cover all 24 bytes.
    std::memset(device, 7, 24);
    device->size = 24;
    FormatEtc f[2];
    f[0].format = kCfHDrop;
    f[1].format = kCfPrivateFirst;
    f[1].targetDevice = device;
    IEnumFormatEtc* e = nullptr;
    ASSERT_EQ(createFormatEnumerator(2, f, &e), kOk);
    FormatEtc out[3];
    // Starts at a value the call cannot return here, so a count left unwritten would be noticed.
    uint32_t fetched = 9;
    EXPECT_EQ(e->next(3, out, &fetched), kFalse);
    EXPECT_EQ(fetched, 2u);
    ASSERT_NE(out[1].targetDevice, nullptr);
    // A different address with equal bytes proves a copy. Three devices exist at this point: the
    // test's, the enumerator's and the one handed out, and each is freed by its own holder below.
    EXPECT_NE(out[1].targetDevice, device);
    EXPECT_EQ(std::memcmp(out[1].targetDevice, device, 24), 0);
    coTaskMemFree(out[1].targetDevice);
    EXPECT_EQ(e->reset(), kOk);
    EXPECT_EQ(e->skip(1), kOk);
    // One of the two formats is left after the first skip, so five cannot be skipped.
    EXPECT_EQ(e->skip(5), kFalse);
    e->release();
    coTaskMemFree(device);
    EXPECT_EQ(taskBlocksAlive(), before);
}

// Release only counts and does not delete, so the object can live on the stack and its count can
// still be read afterwards.
class Counted : public IUnknown {
public:
    HResult queryInterface(const Guid&, void** out) override {
        *out = nullptr;
        return kErrNoInterface;
    }
    uint32_t addRef() override { return ++refs; }
    uint32_t release() override { return --refs; }
    uint32_t refs = 1;
};

class NullTarget : public IDropTarget {
public:
    HResult queryInterface(const Guid&, void** out) override {
        *out = nullptr;
        return kErrNoInterface;
    }
    uint32_t addRef() override { return ++refs; }
    uint32_t release() override { return --refs; }
    HResult dragEnter(IDataObject*, uint32_t, PointL, uint32_t*) override { return kOk; }
    HResult dragOver(uint32_t, PointL, uint32_t*) override { return kOk; }
    HResult dragLeave() override { return kOk; }
    HResult drop(IDataObject*, uint32_t, PointL, uint32_t*) override { return kOk; }
    uint32_t refs = 1;
};

TEST(Initialisation, IsCountedPerThreadAndGuardsRegistration) {
    // The count is saved because the loop below takes it down to 0, and the end of the block
    // restores it.
    const int start = oleInitCount();
    while (oleInitCount() > 0) oleUninitialize();
    EXPECT_EQ(doDragDrop(nullptr, nullptr, 0, nullptr), kErrInvalidArg);
    NullTarget target;
    // The window is null here and again after oleInitialize, yet the error differs: initialisation
    // is checked before the window.
    EXPECT_EQ(registerDragDrop(nullptr, &target), kErrNotInitialized);
    oleInitialize();
    EXPECT_EQ(registerDragDrop(nullptr, &target), kErrInvalidWindow);
    EXPECT_EQ(revokeDragDrop(nullptr), kErrNotRegistered);
    EXPECT_EQ(target.refs, 1u);  // nothing kept
    oleUninitialize();
    EXPECT_EQ(oleInitialize(), kOk);
    EXPECT_EQ(oleInitialize(), kFalse);
    EXPECT_EQ(oleInitCount(), 2);
    oleUninitialize();
    oleUninitialize();
    oleUninitialize();  // one too many: stays at 0
    EXPECT_EQ(oleInitCount(), 0);
    // Brings the thread back to the count it had on entry.
    for (int i = 0; i < start; ++i) oleInitialize();

    Counted c;
    EXPECT_EQ(coLockObjectExternal(&c, true, true), kOk);
    EXPECT_EQ(c.refs, 2u);
    EXPECT_EQ(coLockObjectExternal(&c, false, true), kOk);
    EXPECT_EQ(c.refs, 1u);
    // The earlier unlock removed the entry, so this one succeeds without calling release;
    // otherwise refs would drop to 0.
    EXPECT_EQ(coLockObjectExternal(&c, false, true), kOk);  // no lock held: nothing given back
    EXPECT_EQ(c.refs, 1u);

    // Starts as a non-null pointer, so the null check below shows that a failed call clears it.
    void* out = &c;
    EXPECT_EQ(coCreateInstance(kIidDataObject, nullptr, kClsCtxInprocServer, kIidUnknown, &out),
              kErrClassNotRegistered);
    EXPECT_EQ(out, nullptr);
}

}  // namespace
