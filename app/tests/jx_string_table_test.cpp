/*
 * Checks dotted-key lookup in a JSON string table and printf-style formatting with the texts found
 * there. The lookup and format tests each parse the same sample text through loaded(), so no table
 * state passes between tests. A lookup falls back to the caller's default when the key does not
 * lead to a non-empty string. Formatting adds a second condition, that the text's conversions fit
 * the arguments, and the last test probes that check by itself.
 */
#include "app/JxStringTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "testsupport/TempFolder.h"

namespace {

// The format test expects fmtN, fmtStar and fmtPos to be turned down for their kind of conversion,
// and the other fmt entries to be used only with matching arguments.
constexpr const char* kTable = R"({
  "app": { "quitQ": "Quit now?", "empty": "", "err": { "undo": "Undo failed." },
           "fmtS": "Open \"%s\"?", "fmtD": "%d of %d", "fmtN": "%s%n", "fmtX": "%s and %s",
           "fmtF": "%.0f%% done", "fmtStar": "%*d", "fmtPos": "%1$s", "fmtL": "%ld" },
  "top": "Top level",
  "-8003": "Error text"
})";

JxStringTable loaded() {
    JxStringTable table;
    EXPECT_EQ(table.loadText(kTable, static_cast<uint32_t>(std::strlen(kTable))), 0);
    return table;
}

TEST(StringTableTest, Lookups) {
    const JxStringTable table = loaded();
    struct Case { const char* key; const char* def; const char* want; };
    // Each dot steps one object deeper: "app.err.undo" goes through app and err to its text. With
    // a null default a miss gives an empty string.
    const Case cases[] = {
        {"app.quitQ", "d", "Quit now?"},
        {"app.err.undo", "d", "Undo failed."},
        {"top", "d", "Top level"},             // no dot: a top-level member
        {"-8003", "d", "Error text"},
        {"app", "d", "d"},                     // an object, not a string
        {"app.quitQ.more", "d", "d"},          // past a string
        {"app.empty", "d", "d"},               // an empty entry yields the default
        {"app.missing", "d", "d"},
        {"app.", "d", "d"},
        {".app", "d", "d"},
        {"", "d", "d"},
        {"app.err.undo.", "d", "Undo failed."},   // a trailing dot leaves an empty rest
        {"app.quitQ", nullptr, "Quit now?"},
        {"app.missing", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(std::string(table.lookup(c.key, c.def).cString()), c.want);
    }
}

TEST(StringTableTest, LoadStatuses) {
    testsupport::TempFolder folder("strtab");
    JxStringTable table;
    // A missing file need only give a negative status, while JSON that breaks off must give
    // exactly -425. After either failure the table still answers, with defaults.
    EXPECT_LT(table.load((folder.path() + "/missing.json").c_str()), 0);
    EXPECT_EQ(std::string(table.lookup("app.quitQ", "d").cString()), "d");
    const std::string bad = folder.path() + "/bad.json";
    std::ofstream(bad) << "{ \"app\": ";
    EXPECT_EQ(table.load(bad.c_str()), -425);
    EXPECT_EQ(std::string(table.lookup("app.quitQ", "d").cString()), "d");
}

TEST(StringTableTest, ShippedTableLoads) {
    JxStringTable table;
    ASSERT_EQ(table.load(KASMO_SOURCE_DIR "/res/strings/appStrings_eng.json"), 0);
    // With a null default a missing key comes back empty, so this also catches a file that parses
    // but has lost the key.
    EXPECT_FALSE(table.lookup("app.quitQ", nullptr).isEmpty());
    JxStringTable errors;
    ASSERT_EQ(errors.load(KASMO_SOURCE_DIR "/res/strings/appErrorStrings_eng.json"), 0);
}

TEST(StringTableTest, LocalizedFormatUsesTableTextOnlyWhenItFitsTheArguments) {
    const JxStringTable table = loaded();
    struct Case { JxString got; const char* want; };
    // A fitting table text decides the layout: 42.4 through "%.0f%% done" gives "42% done", where
    // the default "%f" would print six decimals. When neither text fits, as with 1.5 for a %d, the
    // default comes back unformatted.
    const Case cases[] = {
        {jxLocalizedFormat(table, "app.fmtS", "Open %s", "a.cvx"), "Open \"a.cvx\"?"},
        {jxLocalizedFormat(table, "app.fmtD", "%d/%d", 1, 2), "1 of 2"},
        {jxLocalizedFormat(table, "app.fmtF", "%f", 42.4), "42% done"},
        {jxLocalizedFormat(table, "app.fmtL", "%lld", int64_t(5)), "5"},
        {jxLocalizedFormat(table, "app.missing", "n=%u", 7u), "n=7"},
        // Mismatches fall back to the default format.
        {jxLocalizedFormat(table, "app.fmtS", "int %d", 3), "int 3"},          // %s for an int
        {jxLocalizedFormat(table, "app.fmtN", "safe %s", "x"), "safe x"},      // %n
        {jxLocalizedFormat(table, "app.fmtX", "one %s", "x"), "one x"},        // extra conversion
        {jxLocalizedFormat(table, "app.fmtD", "%d", 1), "1"},                  // too few arguments used
        {jxLocalizedFormat(table, "app.fmtStar", "%d", 4), "4"},               // '*' width
        {jxLocalizedFormat(table, "app.fmtPos", "%s", "p"), "p"},              // positional
        {jxLocalizedFormat(table, "app.fmtD", "%d of %d", 1.5, 2), "%d of %d"}, // nothing fits
        {jxLocalizedFormat(table, "app.quitQ", "q"), "Quit now?"},
        {jxLocalizedFormat(table, "app.missing", "100%%"), "100%"},
    };
    for (const Case& c : cases) EXPECT_EQ(std::string(c.got.cString()), c.want);
}

// A char is promoted to int when passed as a variable argument, so %c fits an int; %lld wants a
// wider value and does not. A null format is refused even with no arguments to match.
TEST(StringTableTest, FormatMatching) {
    const JxFormatArg intArg[] = {JxFormatArg::kInt};
    const JxFormatArg strArg[] = {JxFormatArg::kString};
    EXPECT_TRUE(jxFormatMatches("%5.2d", intArg, 1));
    EXPECT_TRUE(jxFormatMatches("%c", intArg, 1));
    EXPECT_TRUE(jxFormatMatches("%-10s", strArg, 1));
    EXPECT_FALSE(jxFormatMatches("%ls", strArg, 1));
    EXPECT_FALSE(jxFormatMatches("%Lf", intArg, 1));
    EXPECT_FALSE(jxFormatMatches("%hhn", intArg, 1));
    EXPECT_FALSE(jxFormatMatches("%", intArg, 1));
    EXPECT_FALSE(jxFormatMatches("%lld", intArg, 1));
    EXPECT_FALSE(jxFormatMatches(nullptr, intArg, 0));
}

}  // namespace
