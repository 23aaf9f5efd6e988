/*
 * Checks the path-string helpers and the Win32 error mapping by comparing exact results. Each test
 * builds its own strings, and larger sets of cases are rows of a local table run through one loop,
 * with the input streamed into the failure message so a broken row can be identified. Output
 * strings are deliberately reused between calls in several tests, which also checks that a helper
 * replaces old contents instead of appending to them.
 */
#include <gtest/gtest.h>

#include "driverlib/PathStatus.h"
#include "driverlib/PathText.h"

using namespace jxdrv;

TEST(PathText, RootsAndRefusedCharacters)
{
    EXPECT_EQ(pathRootLength("/home/x"), 1u);
    EXPECT_EQ(pathRootLength("/"), 1u);
    EXPECT_EQ(pathRootLength("home/x"), 0u);
    EXPECT_EQ(pathRootLength(""), 0u);
    // An empty path gets its own status, so callers can tell it from a path that holds a refused
    // character.
    EXPECT_EQ(checkPathChars(JxStringEx("")), jxpath::kInvalidName);
    EXPECT_EQ(checkPathChars(JxStringEx("/a/b.txt")), jxpath::kOk);
    for (const char* bad : {"/a\\b", "/a*", "/a?", "/\"a\"", "/a<b", "/a>b", "/a|b"})
        EXPECT_EQ(checkPathChars(JxStringEx(bad)), jxpath::kRefusedCharacter) << bad;
}

TEST(PathText, TrailingSeparatorsAndJoining)
{
    // The byte 0x7F counts as a trailing separator: adding leaves "/a\x7F" alone and removing cuts
    // it to "/a". Removal takes one separator only, so "/a//" becomes "/a/", and adding to an
    // empty string gives "/".
    struct { const char* in; bool add; const char* out; } seps[] = {
        {"/a", true, "/a/"}, {"/a/", true, "/a/"}, {"", true, "/"}, {"/a\x7F", true, "/a\x7F"},
        {"/a/", false, "/a"}, {"/a", false, "/a"}, {"/a\x7F", false, "/a"}, {"/a//", false, "/a/"},
    };
    for (auto c : seps) {
        JxStringEx p(c.in);
        setTrailingSeparator(p, c.add);
        EXPECT_STREQ(p.c_str(), c.out) << c.in << " " << c.add;
    }
    JxStringEx out;
    joinPath(out, JxStringEx("/a"), "b");
    EXPECT_STREQ(out.c_str(), "/a/b");
    joinPath(out, JxStringEx("/a/"), "b");
    EXPECT_STREQ(out.c_str(), "/a/b");
    // An empty folder still gets a separator, so the result is "/b" and not a bare "b".
    joinPath(out, JxStringEx(""), "b");
    EXPECT_STREQ(out.c_str(), "/b");
    JxStringEx p("/x");
    appendPathComponent(p, "y");
    EXPECT_STREQ(p.c_str(), "/x/y");
}

TEST(PathText, NamesFoldersAndSiblings)
{
    JxStringEx out;
    fileNameOf(out, JxStringEx("/a/b.txt"));
    EXPECT_STREQ(out.c_str(), "b.txt");
    // With nothing after the last slash, the whole path comes back instead of an empty name.
    fileNameOf(out, JxStringEx("/a/"));
    EXPECT_STREQ(out.c_str(), "/a/");
    fileNameOf(out, JxStringEx("a\\b"));   // a backslash is an ordinary character
    EXPECT_STREQ(out.c_str(), "a\\b");

    pathInFolder(out, JxStringEx("/src/f.wav"), JxStringEx("/dst"));
    EXPECT_STREQ(out.c_str(), "/dst/f.wav");
    // Unlike joinPath, an empty folder here clears the result.
    pathInFolder(out, JxStringEx("/src/f.wav"), JxStringEx(""));
    EXPECT_TRUE(out.isEmpty());

    siblingPath(out, JxStringEx("/a/old.txt"), "new.txt");
    EXPECT_STREQ(out.c_str(), "/a/new.txt");
    // The new name replaces whatever follows the last slash; here nothing does, so it is simply
    // appended.
    siblingPath(out, JxStringEx("/a/"), "n");
    EXPECT_STREQ(out.c_str(), "/a/n");
    // An empty new name clears the result rather than leaving the folder "/a/".
    siblingPath(out, JxStringEx("/a/old"), "");
    EXPECT_TRUE(out.isEmpty());
}

TEST(PathText, CutLastComponent)
{
    JxStringEx p("/a/b/c");
    JxStringEx name;
    // The flag decides whether the slash before the cut name stays: true leaves "/a/b/", while
    // false below turns "/a/b" into "/a".
    EXPECT_EQ(cutLastComponent(p, true, &name), 1);
    EXPECT_STREQ(p.c_str(), "/a/b/");
    EXPECT_STREQ(name.c_str(), "c");
    EXPECT_EQ(cutLastComponent(p, false, &name), 4);   // ends with '/': position, unchanged
    EXPECT_STREQ(p.c_str(), "/a/b/");
    JxStringEx q("/a/b");
    EXPECT_EQ(cutLastComponent(q, false, nullptr), 1);
    EXPECT_STREQ(q.c_str(), "/a");
    JxStringEx none("abc");
    // Without a slash the result is -1, but an empty string gives 0, so the two cases must be told
    // apart by value.
    EXPECT_EQ(cutLastComponent(none, false, nullptr), -1);
    JxStringEx empty;
    EXPECT_EQ(cutLastComponent(empty, false, nullptr), 0);
}

TEST(PathText, DisplayNamesAndExtensions)
{
    // "%0020" is shown as one space. Text after 0x7F replaces the real name, unless it is empty,
    // as in "trail\x7F", where the part before it is used. The four-character ending "gz2x" stays
    // even when dropping is requested, unlike "wav" and "kap".
    struct { const char* path; bool drop; const char* out; } names[] = {
        {"/a/My%0020Song.wav", true, "My Song"},
        {"/a/My%0020Song.wav", false, "My Song.wav"},
        {"/a/archive.tar.gz2x", true, "archive.tar.gz2x"},
        {"/a/x\x7Fshown.kap", true, "shown"},
        {"/a/trail\x7F", false, "trail"},
        {"plain", true, "plain"},
    };
    for (auto c : names) {
        JxStringEx out;
        displayFileName(out, JxStringEx(c.path), c.drop);
        EXPECT_STREQ(out.c_str(), c.out) << c.path;
    }

    JxStringEx base, ext;
    // The last argument bounds the extension's length: "gz" fits a limit of 2 but not 1. On
    // refusal the base receives the whole name and the extension is emptied, so nothing is left
    // from the previous call.
    EXPECT_TRUE(splitExtension(JxStringEx("archive.tar.gz"), base, ext, 2));
    EXPECT_STREQ(base.c_str(), "archive.tar");
    EXPECT_STREQ(ext.c_str(), "gz");
    EXPECT_FALSE(splitExtension(JxStringEx("archive.tar.gz"), base, ext, 1));
    EXPECT_STREQ(base.c_str(), "archive.tar.gz");
    EXPECT_TRUE(ext.isEmpty());
    EXPECT_FALSE(splitExtension(JxStringEx("noext"), base, ext, 4));

    // A numeric ending goes as well as the given one, and both can go in one call: "take.2.wav"
    // loses ".wav", then ".2". Four digits are too many, a lone final dot is removed, and the
    // match is case-sensitive, so ".WAV" stays.
    struct { const char* name; const char* ext; const char* out; bool result; } strips[] = {
        {"song.001", ".wav", "song", true},
        {"song.wav", ".wav", "song", true},
        {"song.WAV", ".wav", "song.WAV", false},
        {"take.2.wav", ".wav", "take", true},
        {"take.1234", ".wav", "take.1234", false},
        {"song.", ".wav", "song", true},
    };
    for (auto c : strips) {
        JxStringEx n(c.name);
        EXPECT_EQ(stripExtension(n, c.ext), c.result) << c.name;
        EXPECT_STREQ(n.c_str(), c.out) << c.name;
    }
}

TEST(PathText, SuffixesAndSanitizing)
{
    // This comparison ignores case, unlike stripExtension: ".KAP" already satisfies ".kap" and is
    // not doubled.
    JxStringEx t("preset.KAP");
    ensureSuffix(t, ".kap");
    EXPECT_STREQ(t.c_str(), "preset.KAP");
    JxStringEx u("preset");
    ensureSuffix(u, ".kap");
    EXPECT_STREQ(u.c_str(), "preset.kap");

    // The flags say what may stay: seps keeps ':' and dots keeps '.'. With both false, "x/y\z.txt"
    // loses both slashes and the dot, giving "xyztxt". The result tells whether anything was
    // removed, so clean and empty names return false.
    struct { const char* in; bool seps, dots; const char* out; bool result; } cases[] = {
        {"a:b?c", false, true, "abc", true},
        {"a:b?c", true, true, "a:bc", true},
        {"x/y\\z.txt", false, false, "xyztxt", true},
        {"\"*<>^|ok", true, true, "ok", true},
        {"clean.txt", false, true, "clean.txt", false},
        {"", false, false, "", false},
    };
    for (auto c : cases) {
        JxStringEx n(c.in);
        EXPECT_EQ(sanitizeFileName(n, c.seps, c.dots), c.result) << c.in;
        EXPECT_STREQ(n.c_str(), c.out) << c.in;
    }
}

TEST(PathStatus, Win32ErrorTable)
{
    // Several errors share one status, such as 2 and 3, so the original code cannot be recovered
    // from it. Both 87 and the arbitrary 9999 end at the general 0x80000000.
    struct { uint32_t e; uint32_t status; } cases[] = {
        {0, 0}, {2, 0x80006000}, {3, 0x80006000}, {5, 0x80006004}, {32, 0x80006004},
        {1112, 0x80006004}, {123, 0x80006001}, {267, 0x80006001}, {17, 0x8000600B},
        {21, 0x80006003}, {1393, 0x80006003}, {29, 0x80006007}, {30, 0x80006006},
        {39, 0x80006008}, {80, 0x80006005}, {183, 0x80006005}, {132, 0x80006009},
        {145, 0x8000600A}, {87, 0x80000000}, {9999, 0x80000000},
    };
    for (auto c : cases)
        EXPECT_EQ(uint32_t(mapWin32Error(c.e)), c.status) << c.e;
}
