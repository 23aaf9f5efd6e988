/*
 * Calls the shell's free functions directly, with no window or application object, and compares
 * their results with fixed values. The first tests cover the key and menu tables, the later ones
 * file probing, window geometry and the text by which a file path reaches the program. Most walk a
 * table of cases whose name or input is printed on failure. The tests share no state: those that
 * need files make them in a temporary folder of their own, and the memory test measures growth
 * rather than an absolute size.
 */
#include "app/KaShell.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <string_view>

#include "platform/window/Messages.h"
#include "testsupport/Joined.h"
#include "testsupport/TempFolder.h"

namespace pw = platform::window;

// An entry holds flags, key and command id. With kAccelVirtKey the key is a virtual key code,
// without it a character, so '?' shows as itself. Modifiers come out in the order Ctrl, Alt,
// Shift, whatever the order of the flags.
TEST(KaShellTables, KeyNamesAndAcceleratorTexts) {
    struct Case { KaAccelEntry entry; const char* text; };
    const Case cases[] = {
        {{kAccelVirtKey | kAccelControl, 'R', 1}, "Ctrl+R"},
        {{kAccelVirtKey | kAccelControl | kAccelAlt | kAccelShift, 'E', 1}, "Ctrl+Alt+Shift+E"},
        {{kAccelAlt, '?', 1}, "Alt+?"},
        {{0, 0, 1}, ""},
        {{kAccelVirtKey, pw::kVkF1 + 23, 1}, "F24"},
        {{kAccelVirtKey, pw::kVkDelete, 1}, "Del"},
        {{kAccelVirtKey | kAccelAlt, pw::kVkReturn, 1}, "Alt+Enter"},
        {{kAccelVirtKey, pw::kVkPrior, 1}, "Page Up"},
        {{kAccelVirtKey, pw::kVkOem5, 1}, "|"},
        {{kAccelVirtKey, pw::kVkInsert, 1}, ""},   // not in the name table
    };
    // EXPECT_STREQ tells a null pointer from "", so a key without a name has to give an empty
    // string and not null.
    for (const Case& c : cases) EXPECT_STREQ(c.text, keyName(c.entry).cString()) << c.text;

    // A command with two accelerators lists both after one tab, joined by a comma without a space.
    // F2 is the second key that brings the same id 32791 in the translation test below.
    EXPECT_STREQ("\tCtrl+R,F2", acceleratorText(32791).cString());
    EXPECT_STREQ("\tAlt+/,Alt+?", acceleratorText(104).cString());
    EXPECT_STREQ("\tCtrl+Q", acceleratorText(kKaQuitMenuId).cString());
    EXPECT_STREQ("", acceleratorText(32786).cString());   // Create Backup has no keys
}

TEST(KaShellTables, MenuIdsMapToCommandsAndEveryItemShowsItsKeys) {
    EXPECT_EQ(205, menuIdToCommand(32791));
    EXPECT_EQ(305, menuIdToCommand(32898));
    EXPECT_EQ(1, menuIdToCommand(104));
    // Quit has a key but no command number. It gives the same 0 as an unknown id, so a caller
    // cannot tell the two apart by this result.
    EXPECT_EQ(0, menuIdToCommand(kKaQuitMenuId));
    EXPECT_EQ(0, menuIdToCommand(0));
    EXPECT_EQ(0, menuIdToCommand(12345));
    // The key text the menu shows agrees with the accelerator table (the
    // About item shows only one of its two keys).
    for (const KaMenu& menu : kaMainMenu())
        for (size_t i = 0; i < menu.count; ++i) {
            const KaMenuItem& item = menu.items[i];
            if (item.menuId == 0 || item.menuId == 104) continue;
            // ", " between keys shows as ",".
            std::string expected;
            // Drops a space only straight after a comma: "Ctrl+R, F2" becomes "Ctrl+R,F2", while
            // "Page Up" keeps its space. The empty() test comes first because back() on an empty
            // string is undefined.
            for (const char c : std::string_view(item.keys))
                if (c != ' ' || expected.empty() || expected.back() != ',') expected += c;
            // An item without keys must match an empty text, so the tab is added only when there
            // is something to follow it.
            if (!expected.empty()) expected = testsupport::joined({"\t", expected});
            EXPECT_EQ(expected, acceleratorText(item.menuId).cString()) << item.label;
        }
}

// The search has to go on behind the inserted text. With "%1 x" as the name, a search that began
// again at the start would find the placeholder it had just written, without end.
TEST(KaShellTables, ProductNameReplacesEveryPlaceholder) {
    EXPECT_STREQ("&About Kasmo Edit...", substituteProductName("&About %1...", "Kasmo Edit").cString());
    EXPECT_STREQ("a b a", substituteProductName("%1 b %1", "a").cString());
    EXPECT_STREQ("%1 x", substituteProductName("%1", "%1 x").cString());   // no re-expansion
    EXPECT_STREQ("none", substituteProductName("none", "x").cString());
}

// The arguments are virtual key, typed character and modifiers held. A virtual key entry needs
// exactly its own modifiers: Ctrl+Z gives 32905, Ctrl+Shift+Z gives 32906, and Q or Return without
// a modifier gives 0.
TEST(KaShellTables, AcceleratorsTranslateExactModifiers) {
    EXPECT_EQ(kKaQuitMenuId, translateAccelerator('Q', 'q', kAccelControl));
    EXPECT_EQ(0u, translateAccelerator('Q', 'q', 0));
    EXPECT_EQ(32905u, translateAccelerator('Z', 0, kAccelControl));
    EXPECT_EQ(32906u, translateAccelerator('Z', 0, kAccelControl | kAccelShift));
    EXPECT_EQ(32791u, translateAccelerator(pw::kVkF1 + 1, 0, 0));
    EXPECT_EQ(32771u, translateAccelerator(pw::kVkReturn, 0, kAccelAlt));
    // Shift is held here, yet the table's text for this key is "Alt+?". The entry matches by the
    // character typed, and the Shift needed to type it does not spoil the match.
    EXPECT_EQ(104u, translateAccelerator(pw::kVkOem2, '?', kAccelAlt | kAccelShift));
    EXPECT_EQ(0u, translateAccelerator(pw::kVkReturn, 0, 0));
}

TEST(KaShellRules, FileTypesByContent) {
    testsupport::TempFolder dir;
    auto write = [&](const char* name, const std::string& bytes) {
        const std::string path = dir.path() + "/" + name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the path is returned for probing.
        std::ofstream(path, std::ios::binary) << bytes;
        return JxString(path.c_str());
    };
    const std::string pad = std::string(20, ' ');
    // The kinds are 1 for a folder, 2 preset, 3 setlist, 4 wave file, 5 impulse response and 6 for
    // everything else.
    struct Case { const char* name; std::string bytes; int32_t kind; };
    // "short" has 11 bytes, one less than RIFF, a four-byte size and WAVE need. Texts with NUL
    // bytes give their length, or they would end at the first NUL. The reversed header is split in
    // two literals because the E after \x10 would be read as another hex digit.
    const Case cases[] = {
        {"short", "RIFF....WAV", 6},
        {"wav", std::string("RIFF\x10\0\0\0WAVEfmt ", 16), 4},
        {"wav-reversed", std::string("FFIR\0\0\0\x10" "EVAW", 12), 4},
        {"riff-other", std::string("RIFF\0\0\0\0AVI LIST", 16), 6},
        {"preset", "{\"schema\": \"JxPreset\"}" + pad, 2},
        {"setlist", "{\"schema\": \"JxSetlist\"}" + pad, 3},
        {"ir", "{\"schema\": \"JxImpulseResponse\"}", 5},
        {"bundle", "{\"schema\": \"JxPresetBundle\"}", 6},
        {"schema-number", "{\"schema\": 2, \"x\": 1}", 6},
        {"broken-json", "{\"schema\": \"JxPreset\"", 6},
        {"other", "just some text", 6},
    };
    for (const Case& c : cases) EXPECT_EQ(c.kind, probeFileType(write(c.name, c.bytes))) << c.name;
    EXPECT_EQ(1, probeFileType(JxString(dir.path().c_str())));
    // A missing file gives the same 6 as unknown content; fileEntryKind is the function that tells
    // them apart.
    EXPECT_EQ(6, probeFileType(JxString((dir.path() + "/missing").c_str())));
}

// The process's peak resident size in KB.
long peakResidentKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // This is a high-water mark that does not fall when memory is freed, so the difference of two
    // readings shows growth beyond the earlier peak.
    return usage.ru_maxrss;
}

TEST(KaShellRules, LargeTextsAreJudgedByTheirSchemaWithoutBeingHeld) {
    testsupport::TempFolder dir;
    // 32 << 20 is 33554432 spaces. JSON allows them between tokens, so head, body and tail form
    // one valid object in each case but "noise". The string is in memory before the first reading
    // and so does not count as growth.
    const std::string body(32u << 20, ' ');
    struct Case { const char* name; std::string head; std::string tail; int32_t kind; };
    const Case cases[] = {
        {"preset", "{\"schema\": \"JxPreset\", \"data\": {}", "}", 2},
        {"setlist", "{\"schema\": \"JxSetlist\"", "}", 3},
        {"bundle", "{\"schema\": \"JxPresetBundle\"", "}", 6},
        {"no-schema", "{\"data\": 1", "}", 6},
        {"noise", "{\x93\x01\xff", "\x02", 6},
    };
    for (const Case& c : cases) {
        const std::string path = dir.path() + "/" + c.name;
        std::ofstream(path, std::ios::binary) << c.head << body << c.tail;
        // Read after the file is written, so that writing is not charged to the probe. The limit
        // below is 8 << 10 = 8192 KB, a quarter of the text.
        const long before = peakResidentKb();
        EXPECT_EQ(c.kind, probeFileType(JxString(path.c_str()))) << c.name;
        // Read whole, a 32 MB text would raise the peak by at least its size.
        EXPECT_LT(peakResidentKb() - before, 8 << 10) << c.name;
    }
}

// The count is the number after the last '%', so "a%b%3" gives 3. It falls back to 1 when nothing
// stands before the '%', or when the rest is empty, zero, negative, too large or not all digits.
TEST(KaShellRules, ImageFrameCounts) {
    struct Case { const char* name; int32_t frames; };
    const Case cases[] = {{"led%12", 12}, {"led%", 1},     {"led%0", 1},          {"led%12a", 1},
                          {"%12", 1},     {"knob%64", 64}, {"a%b%3", 3},          {"plain", 1},
                          {"x%-3", 1},    {"x%99999999999", 1}};
    for (const Case& c : cases) EXPECT_EQ(c.frames, imageFrameCount(c.name)) << c.name;
}

TEST(KaShellRules, CentringKeepsTheWindowInsideTheWorkArea) {
    // The area is 1920 by 1050, starting at y = 30. A window of 870 by 640 goes to left (1920 -
    // 870) / 2 = 525 and top 30 + (1050 - 640) / 2 = 235. Keys 2 and 4 shift it by 30 and 90 both
    // ways; 0 and 1 leave it there.
    const KaRect work{0, 30, 1920, 1080};
    struct Case { KaRect window; uint32_t key; KaRect expected; };
    const Case cases[] = {
        {{0, 0, 870, 640}, 0, {525, 235, 1395, 875}},
        {{0, 0, 870, 640}, 1, {525, 235, 1395, 875}},
        {{0, 0, 870, 640}, 2, {555, 265, 1425, 905}},
        {{0, 0, 870, 640}, 4, {615, 325, 1485, 965}},
        // Wider and taller than the work area: the top-left edges win.
        {{0, 0, 2000, 1200}, 0, {0, 30, 2000, 1230}},
    };
    for (const Case& c : cases) {
        const KaRect r = centreRect(c.window, work, work, c.key);
        EXPECT_EQ(c.expected.left, r.left) << c.key;
        EXPECT_EQ(c.expected.top, r.top) << c.key;
        EXPECT_EQ(width(c.window), width(r));
        EXPECT_EQ(height(c.window), height(r));
    }
    // A reference partly off the work area is pulled back in.
    const KaRect r = centreRect({0, 0, 400, 300}, {1700, 900, 2100, 1200}, work, 0);
    // Centred on the reference, the window would span 1700 to 2100 and 900 to 1200. Pulled back to
    // the edges 1920 and 1080, it starts at 1520 and 780 with its size unchanged.
    EXPECT_EQ(1520, r.left);
    EXPECT_EQ(780, r.top);
}

TEST(KaShellRules, SizingKeepsOnlyAcceptedAxes) {
    const KaRect current{100, 100, 980, 780};   // client 870 x 640 with a 10 x 40 frame
    auto atLeast = [](int low) { return [low](int v) { return v >= low; }; };
    // Narrower than allowed, taller: only the height follows.
    KaRect r = sizingRect(current, {150, 100, 980, 900}, 10, 40, atLeast(870), atLeast(640));
    // The proposed client width is 830 - 10 = 820, below 870, so both side edges stay. The height
    // is 800 - 40 = 760, which is allowed, so the bottom moves.
    EXPECT_EQ(100, r.left);
    EXPECT_EQ(980, r.right);
    EXPECT_EQ(900, r.bottom);
    // Both accepted.
    r = sizingRect(current, {90, 80, 1000, 800}, 10, 40, atLeast(870), atLeast(640));
    EXPECT_EQ(90, r.left);
    EXPECT_EQ(80, r.top);
    // Neither: the window keeps its rectangle.
    r = sizingRect(current, {500, 500, 600, 600}, 10, 40, atLeast(870), atLeast(640));
    // Client sizes of 90 and 60 are both refused. Each axis keeps both its edges, since moving one
    // alone would give a size nobody accepted.
    EXPECT_EQ(current.left, r.left);
    EXPECT_EQ(current.bottom, r.bottom);
}

// The answer has to come without reading the path: /dev/zero delivers bytes without end. An empty
// path counts as missing.
TEST(KaShellRules, FileEntryKindOnlyLooks) {
    testsupport::TempFolder dir("shell");
    dir.write("preset.json", "{}");
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    struct Case {
        std::string path;
        KaFileEntry kind;
    };
    const Case cases[] = {
        {dir / "preset.json", KaFileEntry::kFile},
        {dir / "missing.json", KaFileEntry::kMissing},
        {"", KaFileEntry::kMissing},
        {dir.path(), KaFileEntry::kFolder},
        {fifo, KaFileEntry::kOther},   // answered without waiting for a writer
        {"/dev/zero", KaFileEntry::kOther},
    };
    for (const Case& c : cases) EXPECT_EQ(c.kind, fileEntryKind(JxString(c.path.c_str()))) << c.path;
}

TEST(KaShellRules, FileArgumentAndForwardedText) {
    const std::string longArg(2048, 'a');
    const std::string almost(2047, 'a');
    const char* none[] = {"prog"};
    const char* two[] = {"prog", "/tmp/a b.json", "second"};
    const char* tooLong[] = {"prog", "/tmp/x", longArg.c_str()};
    const char* justFits[] = {"prog", almost.c_str()};
    EXPECT_STREQ("", fileArgument(1, none).cString());
    EXPECT_STREQ("/tmp/a b.json", fileArgument(3, two).cString());
    // One argument of 2048 characters voids the whole command line, even though the path before it
    // would do. 2047 is the longest that passes.
    EXPECT_STREQ("", fileArgument(3, tooLong).cString());
    EXPECT_EQ(2047u, fileArgument(2, justFits).length());

    // Only the bytes the message says it carries, up to the first NUL.
    const char bytes[] = {'a', 'b', 0, 'c'};
    EXPECT_STREQ("ab", copyDataText(bytes, 4).cString());
    EXPECT_STREQ("a", copyDataText(bytes, 1).cString());
    // This array has no terminator, so the given length is the one thing that stops the copy.
    const char noNul[] = {'x', 'y', 'z'};
    EXPECT_STREQ("xy", copyDataText(noNul, 2).cString());
    EXPECT_STREQ("", copyDataText(nullptr, 10).cString());
}

TEST(KaShellRules, HandoverMessagesSurviveSplitsAndRefuseHugeLengths) {
    std::vector<uint8_t> stream = encodeHandover("/tmp/with space/ä.json");
    const std::vector<uint8_t> second = encodeHandover("");
    stream.insert(stream.end(), second.begin(), second.end());
    std::vector<uint8_t> buffer;
    std::vector<std::string> got;
    JxString path;
    bool error = false;
    // After each byte the decoder takes out what is complete. False without an error means that
    // more bytes are needed; an empty path still counts as a message.
    for (uint8_t byte : stream) {   // one byte at a time
        buffer.push_back(byte);
        while (decodeHandover(buffer, &path, &error)) got.push_back(path.cString());
        ASSERT_FALSE(error);
    }
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("/tmp/with space/ä.json", got[0]);
    EXPECT_EQ("", got[1]);
    EXPECT_TRUE(buffer.empty());

    // Taken as an unsigned length in either byte order, the first four bytes exceed two thousand
    // million. That must be reported as an error at once, not treated as a message still to be
    // completed.
    std::vector<uint8_t> huge = {0xFF, 0xFF, 0xFF, 0x7F, 'a'};
    EXPECT_FALSE(decodeHandover(huge, &path, &error));
    EXPECT_TRUE(error);
}
