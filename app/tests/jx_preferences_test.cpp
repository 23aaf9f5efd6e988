#include "app/JxPreferences.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"

namespace {

namespace fs = std::filesystem;

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

class PreferencesTest : public ::testing::Test {
protected:
    testsupport::TempFolder home_{"prefs"};
    testsupport::ScopedEnv data_{"XDG_DATA_HOME", home_.path().c_str()};
    std::string file_ = home_.path() + "/Jexar/Kasmo Edit/Kasmo Edit.prefs";
};

TEST_F(PreferencesTest, PathAndFoldersFollowProductAndFileName) {
    JxPreferences prefs("Kasmo Edit", "");
    EXPECT_EQ(std::string(prefs.path().cString()), file_);
    EXPECT_TRUE(fs::is_directory(home_.path() + "/Jexar/Kasmo Edit"));
    JxPreferences other("Kasmo Edit", "Other");
    EXPECT_EQ(std::string(other.path().cString()), home_.path() + "/Jexar/Kasmo Edit/Other.prefs");
}

TEST_F(PreferencesTest, SettingsSurviveARestart) {
    {
        JxPreferences prefs("Kasmo Edit", "");
        EXPECT_FALSE(prefs.load());   // no file yet: defaults
        EXPECT_EQ(prefs.get("UIWidth", JxVariant(uint32_t(870))).toUInt32(), 870u);
        prefs.set("UIWidth", JxVariant(uint32_t(1000)));
        prefs.set("ShowBypassControl", JxVariant(true));
        prefs.set("StereoIRImport", JxVariant(int32_t(-3)));
        ASSERT_TRUE(prefs.save());
    }
    EXPECT_FALSE(fs::exists(file_ + ".tmp"));
    JxPreferences prefs("Kasmo Edit", "");
    ASSERT_TRUE(prefs.load());
    // The reader may hand back another integer type; the unsigned conversion reads it.
    EXPECT_EQ(prefs.get("UIWidth", JxVariant(uint32_t(870))).toUInt32(), 1000u);
    EXPECT_TRUE(prefs.get("ShowBypassControl", JxVariant(false)).toBool());
    EXPECT_EQ(prefs.get("StereoIRImport", JxVariant(int32_t(0))).toInt32(), -3);
    EXPECT_EQ(prefs.get("UIHeight", JxVariant(uint32_t(640))).toUInt32(), 640u);
}

TEST_F(PreferencesTest, GetAnswersStoredValueOfAnyType) {
    JxPreferences prefs("Kasmo Edit", "");
    prefs.set("UIWidth", JxVariant("wide"));
    const JxVariant v = prefs.get("UIWidth", JxVariant(uint32_t(870)));
    ASSERT_NE(v.asString(), nullptr);
    EXPECT_EQ(*v.asString(), "wide");
}

TEST_F(PreferencesTest, TopLevelThatIsNotAnObjectGivesDefaultsAndSavesNormally) {
    fs::create_directories(fs::path(file_).parent_path());
    for (const char* text : {"[]", "[1, 2]", "null", "\"x\"", "42", "true"}) {
        SCOPED_TRACE(text);
        writeText(file_, text);
        ASSERT_EQ(readText(file_), text);
        {
            JxPreferences prefs("Kasmo Edit", "");
            EXPECT_FALSE(prefs.load());
            EXPECT_EQ(prefs.get("UIWidth", JxVariant(uint32_t(870))).toUInt32(), 870u);
            prefs.set("UIWidth", JxVariant(uint32_t(1000)));
            EXPECT_EQ(prefs.get("UIWidth", JxVariant(uint32_t(870))).toUInt32(), 1000u);
            ASSERT_TRUE(prefs.save());
        }
        JxPreferences again("Kasmo Edit", "");
        ASSERT_TRUE(again.load());
        EXPECT_EQ(again.get("UIWidth", JxVariant(uint32_t(870))).toUInt32(), 1000u);
    }
}

TEST_F(PreferencesTest, FileLargerThanTheBoundIsNotReadAndIsReplacedBySave) {
    // An object padded with spaces to an exact size.
    auto objectOfSize = [](size_t size) {
        const std::string object = "{\"UIWidth\":1000}";
        return object + std::string(size - object.size(), ' ');
    };
    fs::create_directories(fs::path(file_).parent_path());
    const std::string atBound = objectOfSize(JxPreferences::kMaxFileBytes);
    ASSERT_EQ(atBound.size(), JxPreferences::kMaxFileBytes);
    writeText(file_, atBound);
    {
        JxPreferences prefs("Kasmo Edit", "");
        ASSERT_TRUE(prefs.load());
        EXPECT_EQ(prefs.get("UIWidth", JxVariant(uint32_t(870))).toUInt32(), 1000u);
    }
    for (size_t size : {size_t(JxPreferences::kMaxFileBytes) + 1, size_t(JxPreferences::kMaxFileBytes) * 8}) {
        SCOPED_TRACE(size);
        writeText(file_, objectOfSize(size));
        ASSERT_EQ(fs::file_size(file_), size);
        JxPreferences prefs("Kasmo Edit", "");
        EXPECT_FALSE(prefs.load());
        EXPECT_EQ(prefs.get("UIWidth", JxVariant(uint32_t(870))).toUInt32(), 870u);
        ASSERT_TRUE(prefs.save());
        EXPECT_LT(fs::file_size(file_), 100u);
    }
}

TEST_F(PreferencesTest, BadJsonIsKeptUntilSaveOverwritesIt) {
    JxPreferences prefs("Kasmo Edit", "");
    prefs.set("UIWidth", JxVariant(uint32_t(900)));
    writeText(file_, "{ \"UIWidth\": ");
    EXPECT_FALSE(prefs.load());
    // The values in memory stay, and the bad file stays untouched until the save.
    EXPECT_EQ(prefs.get("UIWidth", JxVariant(uint32_t(870))).toUInt32(), 900u);
    EXPECT_EQ(readText(file_), "{ \"UIWidth\": ");
    ASSERT_TRUE(prefs.save());
    JxPreferences again("Kasmo Edit", "");
    ASSERT_TRUE(again.load());
    EXPECT_EQ(again.get("UIWidth", JxVariant(uint32_t(870))).toUInt32(), 900u);
}

// Reading the file again takes what another writer put there, but never
// drops a value set since the last save: the file does not hold it yet.
TEST_F(PreferencesTest, ReloadReadsTheFileAndKeepsValuesNotYetSaved) {
    JxPreferences prefs("Kasmo Edit", "");
    prefs.set("UIWidth", JxVariant(uint32_t(900)));
    prefs.set("LastFileDir", JxVariant("/saved"));
    ASSERT_TRUE(prefs.save());
    prefs.set("LastFileDir", JxVariant("/taken"));   // the newest, in memory only
    prefs.set("BackupDir", JxVariant("/backups"));   // a key the file never had
    writeText(file_, R"({"UIWidth": 1000, "LastFileDir": "/saved", "ShowBlockLabels": false})");
    ASSERT_TRUE(prefs.load());
    EXPECT_EQ(prefs.get("UIWidth", JxVariant()).toUInt32(), 1000u);
    EXPECT_FALSE(prefs.get("ShowBlockLabels", JxVariant(true)).toBool());
    EXPECT_EQ(std::string(prefs.get("LastFileDir", JxVariant()).toString().cString()), "/taken");
    EXPECT_EQ(std::string(prefs.get("BackupDir", JxVariant()).toString().cString()), "/backups");

    // A failed save leaves them unsaved: a reload still keeps them.
    fs::create_directory(file_ + ".tmp");
    prefs.set("UIWidth", JxVariant(uint32_t(1100)));
    EXPECT_FALSE(prefs.save());
    fs::remove(file_ + ".tmp");
    ASSERT_TRUE(prefs.load());
    EXPECT_EQ(prefs.get("UIWidth", JxVariant()).toUInt32(), 1100u);
    EXPECT_EQ(std::string(prefs.get("LastFileDir", JxVariant()).toString().cString()), "/taken");

    // Once saved, the file is the newest again.
    ASSERT_TRUE(prefs.save());
    writeText(file_, R"({"UIWidth": 1200, "LastFileDir": "/elsewhere"})");
    ASSERT_TRUE(prefs.load());
    EXPECT_EQ(prefs.get("UIWidth", JxVariant()).toUInt32(), 1200u);
    EXPECT_EQ(std::string(prefs.get("LastFileDir", JxVariant()).toString().cString()), "/elsewhere");
    EXPECT_TRUE(prefs.get("BackupDir", JxVariant()).isNull());
}

TEST_F(PreferencesTest, FailedSaveKeepsTheOldFile) {
    JxPreferences prefs("Kasmo Edit", "");
    prefs.set("UIWidth", JxVariant(uint32_t(1000)));
    ASSERT_TRUE(prefs.save());
    const std::string before = readText(file_);
    // A folder in the way of the temporary file makes the write fail, as a
    // full or broken disk would, whoever runs the test.
    fs::create_directory(file_ + ".tmp");
    prefs.set("UIWidth", JxVariant(uint32_t(2000)));
    EXPECT_FALSE(prefs.save());
    EXPECT_EQ(readText(file_), before);
    fs::remove(file_ + ".tmp");
    // A save that cannot rename over the file (a folder in its place) fails too.
    fs::remove(file_);
    fs::create_directory(file_);
    EXPECT_FALSE(prefs.save());
    EXPECT_TRUE(fs::is_directory(file_));
    EXPECT_FALSE(fs::exists(file_ + ".tmp"));
}

// A folder, pipe or device where the file should be is never read nor
// waited on, and a save could not replace it: the start reports it (once).
TEST_F(PreferencesTest, AFolderPipeOrDeviceAtThePathLeavesDefaultsAndCannotBeSaved) {
    const struct {
        const char* what;
        void (*make)(const std::string& path);
    } rows[] = {
        {"folder", [](const std::string& p) { fs::create_directories(p); }},
        {"FIFO", [](const std::string& p) { ASSERT_EQ(0, ::mkfifo(p.c_str(), 0600)); }},
        {"device", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
    };
    for (const auto& row : rows) {
        {
            JxPreferences prefs("Kasmo Edit", "");
            row.make(prefs.path().cString());
            EXPECT_FALSE(prefs.load()) << row.what;
            EXPECT_TRUE(prefs.get("ShowBlockLabels", JxVariant(true)).toBool()) << row.what;
            EXPECT_FALSE(prefs.canSave()) << row.what;
            EXPECT_FALSE(prefs.save()) << row.what;
        }
        fs::remove(file_);
    }
    JxPreferences prefs("Kasmo Edit", "");
    EXPECT_TRUE(prefs.canSave());
}

}  // namespace
