/*
 * Pins down the path, file-name and small parsing helpers that work on JxString, mainly through
 * tables of inputs and exact outputs. Paths use '/' as the separator, and a trailing one is not
 * part of a name. The splitting helpers return their parts through output arguments, which the
 * tables fill with stale text first to prove that they are overwritten. Rows with multi-byte UTF-8
 * check that limits and splits go by characters, not bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "corelib/text/JxString.h"

TEST(JxPath, JoinAndSeparators) {
    // One separator ends up between two non-empty parts, whether neither, one or both bring it. An
    // empty directory adds none and the name loses its leading one, so "" with "/x" gives the
    // relative "x".
    struct JoinCase {
        const char* dir;
        const char* name;
        const char* expected;
    } joins[] = {
        {"/", "x", "/x"},
        {"/dir/", "/x", "/dir/x"},
        {"/dir", "x", "/dir/x"},
        {"/dir", "x/", "/dir/x"},    // a trailing separator is dropped
        {"/", "", "/"},              // the root keeps its separator
        {"/dir", "", "/dir"},
        {"", "x", "x"},
        {"", "/x", "x"},
        {"", "", ""},
        {"/d\xC3\xA9", "\xF0\x9F\x98\x80", "/d\xC3\xA9/\xF0\x9F\x98\x80"},
    };
    for (const auto& c : joins) {
        SCOPED_TRACE(std::string(c.dir) + " + " + c.name);
        EXPECT_STREQ(pathJoin(JxString(c.dir), JxString(c.name)).cString(), c.expected);
    }

    // The root keeps its separator even when none is wanted, since removing it would leave an
    // empty path. An empty path with one wanted becomes "/", which is the root.
    struct SeparatorCase {
        const char* path;
        bool wanted;
        const char* expected;
    } separators[] = {
        {"/", false, "/"}, {"/", true, "/"}, {"", true, "/"}, {"", false, ""},
        {"/a/", false, "/a"}, {"/a/", true, "/a/"}, {"/a", true, "/a/"}, {"/a", false, "/a"},
    };
    for (const auto& c : separators) {
        JxString p(c.path);
        pathSetTrailingSeparator(p, c.wanted);
        EXPECT_STREQ(p.cString(), c.expected) << c.path << " " << c.wanted;
    }

    EXPECT_TRUE(JxString("/").isDriveRoot());
    for (const char* notRoot : {"", "//", "/a", "a"}) EXPECT_FALSE(JxString(notRoot).isDriveRoot()) << notRoot;
}

TEST(JxPath, NameAndDirectory) {
    // A trailing separator is skipped before the split, so "/dir/file.kap/" still yields a file
    // name. The directory keeps its own final separator, so directory plus name gives back
    // "/dir/file" with nothing added between.
    struct Case {
        const char* path;
        const char* fileName;
        const char* directory;
    } cases[] = {
        {"/dir/file.kap/", "file.kap", "/dir/"},
        {"/dir/file", "file", "/dir/"},
        {"/file", "file", "/"},
        {"file", "file", ""},
        {"/", "", "/"},
        {"", "", ""},
        {"/a/b/c", "c", "/a/b/"},
        {"/\xC3\xA9/\xF0\x9F\x98\x80.txt", "\xF0\x9F\x98\x80.txt", "/\xC3\xA9/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(pathFileName(JxString(c.path)).cString(), c.fileName);
        EXPECT_STREQ(pathDirectory(JxString(c.path)).cString(), c.directory);
    }
    EXPECT_STREQ(pathWithFileName(JxString("/dir/old.txt"), JxString("new.txt")).cString(), "/dir/new.txt");
    EXPECT_STREQ(pathWithFileName(JxString("old.txt"), JxString("new.txt")).cString(), "new.txt");
    EXPECT_STREQ(pathInDirectory(JxString("/a/b/file.txt"), JxString("/c")).cString(), "/c/file.txt");
    EXPECT_STREQ(pathInDirectory(JxString("/a/file.txt"), JxString("/")).cString(), "/file.txt");
}

TEST(JxPath, SplitExtension) {
    // The base comes back without its directory, the extension without its dot. maxExtension is an
    // inclusive limit: "hidden" has 6 characters and passes at 6, while "gz" fails at 1 and stays
    // in the base.
    struct Case {
        const char* path;
        uint32_t maxExtension;
        const char* base;
        const char* extension;
    } cases[] = {
        {"/a/b.tar.gz", 3, "b.tar", "gz"},
        {"/a/b.tar.gz", 1, "b.tar.gz", ""},
        {"/a/b.", 3, "b.", ""},           // a final full stop is not an extension
        {"/a/b", 3, "b", ""},
        {"/a.d/b", 3, "b", ""},           // a dot in the directory does not count
        {".hidden", 6, "", "hidden"},
        {"/a/\xC3\xA9.\xC3\xA9\xC3\xA9", 2, "\xC3\xA9", "\xC3\xA9\xC3\xA9"},  // counted in characters
        {"", 3, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.maxExtension));
        JxString base("stale"), extension("stale");
        pathSplitExtension(JxString(c.path), base, extension, c.maxExtension);
        EXPECT_STREQ(base.cString(), c.base);
        EXPECT_STREQ(extension.cString(), c.extension);
    }
}

TEST(JxPath, FileNames) {
    struct Case {
        const char* name;
        bool valid;
        const char* made;
        bool changed;
    } cases[] = {
        {"preset", true, "preset", false},
        {"a/b:c", false, "a_b_c", true},
        {"a.b", false, "a.b", false},     // a full stop is not valid, but stays
        {"", false, "", false},
        {"*?\"<>|\\", false, "_______", true},
        {"\xC3\xA9t\xC3\xA9", true, "\xC3\xA9t\xC3\xA9", false},
        {"\xF0\x9F\x98\x80:", false, "\xF0\x9F\x98\x80_", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JxString s(c.name);
        // Validity is read first because makeValidFileName() rewrites the string. Its result tells
        // only whether characters were replaced: "" and "a.b" give false yet are not valid.
        EXPECT_EQ(s.isValidFileName(), c.valid);
        EXPECT_EQ(s.makeValidFileName(), c.changed);
        EXPECT_STREQ(s.cString(), c.made);
    }
}

TEST(JxParse, SplitAtFirstDot) {
    // The result tells whether the head is non-empty, not whether a dot was found: "plain" gives
    // true without one, ".x" gives false although its tail is filled.
    struct Case {
        const char* text;
        const char* head;
        const char* tail;
        bool result;
    } cases[] = {
        {"dsp0.block1.gain", "dsp0", "block1.gain", true},
        {".x", "", "x", false},
        {"plain", "plain", "", true},
        {"a.", "a", "", true},
        {"", "", "", false},
        {"\xC3\xA4x.\xC3\xB6", "\xC3\xA4x", "\xC3\xB6", true},   // counted in characters
        {"\xFF.b", "\xFF.b", "", true},   // the search ends at the bad byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        JxString head("stale"), tail("stale");
        EXPECT_EQ(splitAtFirstDot(JxString(c.text), head, tail), c.result);
        EXPECT_STREQ(head.cString(), c.head);
        EXPECT_STREQ(tail.cString(), c.tail);
    }
    // The text may be one of the outputs.
    JxString path("a.b.c"), rest;
    // The tail goes back into path, so repeated calls can peel off one component at a time. This
    // breaks if an output is written before the text has been read.
    EXPECT_TRUE(splitAtFirstDot(path, rest, path));
    EXPECT_STREQ(rest.cString(), "a");
    EXPECT_STREQ(path.cString(), "b.c");
}

TEST(JxParse, ParseInt32) {
    // Leading blanks and a plus sign pass, but anything after the digits, even a blank, makes the
    // parse fail.
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"42", true, 42},
        {"-7", true, -7},
        {"  +12", true, 12},
        {"2147483647", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"42x", false, 42},
        {"42 ", false, 42},
        {"", false, 0},
        {"x", false, 0},
        {"2147483648", false, INT32_MAX},    // out of range: refused, held at the limit
        {"-2147483649", false, INT32_MIN},
        {"99999999999999999999", false, INT32_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // No row expects 12345, so a failure that left out untouched would be caught: "42x" leaves
        // 42 and "" leaves 0. A caller with a default to keep must test the result before using
        // out.
        int32_t out = 12345;
        EXPECT_EQ(parseInt32(JxString(c.text), out), c.ok);
        EXPECT_EQ(out, c.value);
    }
}
