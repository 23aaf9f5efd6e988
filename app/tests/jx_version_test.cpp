/*
 * Checks how version numbers are packed into 32 bits and printed, how a module's embedded version
 * record and strings are read back, and how a command line is started as a separate process. The
 * record and strings declared at file scope belong to the test program itself, which serves as the
 * module under test.
 */
#include "app/JxVersion.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <string>

#include "platform/modules/ModuleVersion.h"
#include "testsupport/Eventually.h"
#include "testsupport/TempFolder.h"

KASMO_MODULE_VERSION(1, 11, 3, 2);
KASMO_MODULE_VERSION_STRINGS("Kasmo Edit", "com.jexar.kasmoedit");

namespace {

TEST(VersionTest, PackingAndPrinting) {
    struct Case { uint32_t major, minor, build, revision; uint32_t packed; const char* text; };
    // For 1.11.3 revision 2 the bytes are 01 for the major, 11 for the minor's two decimal digits,
    // 03 for the build and 62 for the letter b. A zero build is printed only when a letter follows
    // it.
    const Case cases[] = {
        {1, 11, 0, 0, 0x01110000, "1.11"},
        {1, 0, 0, 0, 0x01000000, "1.00"},
        {1, 11, 3, 0, 0x01110300, "1.11.3"},
        {1, 11, 3, 2, 0x01110362, "1.11.3b"},
        {1, 11, 3, 26, 0x01110300, "1.11.3"},      // 26 mod 26: no letter
        {1, 11, 0, 25, 0x01110079, "1.11.0y"},
        {2, 159, 0, 0, 0x02F90000, "2.159"},       // the largest minor the tens digit holds
        {1, 11, 300, 1, 0x01112C61, "1.11.44a"},   // build and revision taken mod 256
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(packVersion(c.major, c.minor, c.build, c.revision), c.packed);
        EXPECT_EQ(std::string(formatVersion(c.packed).cString()), c.text);
    }
}

TEST(VersionTest, RunningProgramsRecord) {
    EXPECT_EQ(versionNumber(nullptr), 0x01110362u);
    EXPECT_EQ(std::string(formatVersion(versionNumber(nullptr)).cString()), "1.11.3b");
}

TEST(VersionTest, StringsOfAModule) {
    // A null name gives a handle to the running program. A null handle passed to versionString
    // yields an empty string, whereas versionNumber(nullptr) reads the running program's record.
    platform::modules::ModuleHandle self = dlopen(nullptr, RTLD_NOW);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(std::string(versionString(self, 0).cString()), "Kasmo Edit");
    EXPECT_EQ(std::string(versionString(self, 1).cString()), "com.jexar.kasmoedit");
    EXPECT_TRUE(versionString(self, 2).isEmpty());
    EXPECT_TRUE(versionString(nullptr, 0).isEmpty());
    EXPECT_TRUE(versionResourceString(self, "\\StringFileInfo\\040904b0\\Other").isEmpty());
    dlclose(self);
}

TEST(VersionTest, RunProgramSpawnsWithoutAShell) {
    testsupport::TempFolder folder("runprog");
    // Quotes group words; with no shell "$(id)" is a plain file name.
    const std::string spaced = folder.path() + "/made by touch";
    // touch gets this name last, so once it exists the spaced one should too, and waiting for it
    // alone is enough.
    const std::string literal = folder.path() + "/$(id)";
    const std::string command = "touch \"" + spaced + "\" '" + literal + "'";
    ASSERT_TRUE(runProgram(command.c_str()));
    // A separate process: its file says it ran.
    testsupport::eventually([&] { return std::filesystem::exists(literal); });
    EXPECT_TRUE(std::filesystem::exists(spaced));
    EXPECT_TRUE(std::filesystem::exists(literal));
    // A program that cannot be started is reported by the return value, as are a command with no
    // words and a quote left open.
    EXPECT_FALSE(runProgram("/nonexistent/program --flag"));
    EXPECT_FALSE(runProgram(""));
    EXPECT_FALSE(runProgram("\"unterminated"));
}

}  // namespace
