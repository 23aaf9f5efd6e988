/*
 * Checks the device library's preferences file and the update log it switches on, by starting and
 * stopping a TestCentre and looking at what is left on disk. XDG_DATA_HOME points into a temporary
 * folder, so each test begins without files. Between starts a JxDevlibPreferences object edits the
 * file, and the centre takes the values up in initialize(), so a change shows at the next start.
 * The UpdaterLogToFile switch decides whether a start makes the log anew or leaves it alone.
 */
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "DeviceTestSupport.h"
#include "corelib/containers/JxBuffer.h"
#include "corelib/serialization/JxJson.h"
#include "devicelib/device/JxDevlibPreferences.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"

using namespace devtest;
namespace fs = std::filesystem;

namespace {

struct Preferences : ::testing::Test {
    testsupport::TempFolder home{"devprefs"};
    testsupport::ScopedEnv dataHome{"XDG_DATA_HOME", home.path().c_str()};
    const std::string prefs = "Jexar/JxDeviceLib/JxDeviceLib.prefs";
    const std::string log = "Jexar/JxDeviceLib/UpdateLog.txt";

    // A parse failure is reported with the file's text but does not end the test: the caller gets
    // whatever v holds and its own checks go on.
    JxVariant readPrefs() {
        const std::string text = home.read(prefs);
        JxBuffer b(text.data(), uint32_t(text.size()));
        JxVariant v;
        EXPECT_TRUE(readJson(b, v)) << text;
        return v;
    }
    // A failed ASSERT leaves just this helper, so the calling test carries on after it.
    void startAndStop() {
        TestCentre centre;
        ASSERT_EQ(centre.initialize(nullptr, &acceptAll, true), 0);
        centre.shutdown();
    }
};

}  // namespace

TEST_F(Preferences, AFirstStartWritesTheSampleKeysAndTheLogSwitch) {
    startAndStop();
    JxVariant v = readPrefs();
    ASSERT_EQ(v.type(), JxVariant::kDictionary);
    EXPECT_EQ(v.count(), 5u);
    EXPECT_STREQ(v["Sample Key"].toString().cString(), "Sample value");
    // Types have to survive the trip through JSON: 5 comes back as an int32 and 0.5 as a float,
    // not both as one number type.
    EXPECT_EQ(v["Integer Key"].type(), JxVariant::kInt32);
    EXPECT_EQ(v["Integer Key"].toInt32(), 5);
    EXPECT_EQ(v["Float Key"].type(), JxVariant::kFloat);
    EXPECT_FLOAT_EQ(variantToFloat(v["Float Key"], 0), 0.5f);
    EXPECT_EQ(v["Bool Key"].type(), JxVariant::kBool);
    EXPECT_EQ(v["UpdaterLogToFile"].type(), JxVariant::kBool);
    EXPECT_FALSE(v["UpdaterLogToFile"].toBool());
    EXPECT_FALSE(fs::exists(home / log));
}

TEST_F(Preferences, BadContentIsIgnoredAndOverwritten) {
    // The array and the quoted string are valid JSON but no dictionary, and count as unusable just
    // like the object cut off in the middle of true.
    for (const char* bad : {"{\"UpdaterLogToFile\": tru", "[true, 1]", "", "\"text\""}) {
        home.mkdir("Jexar/JxDeviceLib");
        home.write(prefs, bad);
        JxDevlibPreferences p("JxDeviceLib", "");
        p.setValue("Kept", JxVariant(int32_t(3)));
        // A failed load leaves values set before it in place, so Kept is still 3 and not the
        // default 0.
        EXPECT_FALSE(p.load()) << bad;
        JxVariant kept;
        p.getValue(kept, "Kept", JxVariant(int32_t(0)));
        EXPECT_EQ(kept.toInt32(), 3) << bad;

        // The start meets the same bad file, falls back to the defaults and writes them over it:
        // five keys again, with the log off.
        startAndStop();
        JxVariant v = readPrefs();
        EXPECT_EQ(v.count(), 5u) << bad;
        EXPECT_FALSE(v["UpdaterLogToFile"].toBool()) << bad;
    }
}

TEST_F(Preferences, TheUpdateLogFollowsTheSwitchAtTheNextStart) {
    startAndStop();
    {
        JxDevlibPreferences p("JxDeviceLib", "");
        ASSERT_TRUE(p.load());
        p.setValue("UpdaterLogToFile", JxVariant(true));
        p.setValue("Mine", JxVariant("kept"));
        ASSERT_TRUE(p.save());
    }
    {
        TestCentre centre;
        ASSERT_EQ(centre.initialize(nullptr, &acceptAll, false), 0);
        ASSERT_NE(centre.updateLog(), nullptr);
        EXPECT_TRUE(centre.updateLog()->isOpen());
        centre.updateLog()->log("step one");
        JxVariant v;
        centre.getPreference(v, "Mine", JxVariant(""));
        EXPECT_STREQ(v.toString().cString(), "kept");
        // IdMask is not among the stored keys, so the caller's own default comes back.
        centre.getPreference(v, "IdMask", JxVariant(int32_t(-1)));
        EXPECT_EQ(v.toInt32(), -1);
        centre.shutdown();
        // Without preferences only the default is left.
        centre.getPreference(v, "Mine", JxVariant("default"));
        EXPECT_STREQ(v.toString().cString(), "default");
    }
    const std::string text = home.read(log);
    const size_t eol = text.find("\r\n");
    ASSERT_NE(eol, std::string::npos);
    EXPECT_GT(eol, 0u);
    // log() adds no line end of its own: the file is the date line, CR LF, then exactly the text
    // logged. With a date line of 20 characters eol is 20 and the message starts at 22.
    EXPECT_EQ(text.substr(eol + 2), "step one");
    EXPECT_EQ(text.find('\n'), eol + 1);   // one date line
    // A start must not put a switch the user has turned on back to its default of false.
    EXPECT_TRUE(readPrefs()["UpdaterLogToFile"].toBool());

    // The next start makes the log anew.
    startAndStop();
    const std::string again = home.read(log);
    // Just the date line and its two-byte end: the earlier message is gone, so the file was
    // emptied and not appended to. The check also needs the date line to have the same length at
    // each start.
    EXPECT_EQ(again.size(), eol + 2);

    // Switched off, the old log stays as it was.
    {
        JxDevlibPreferences p("JxDeviceLib", "");
        ASSERT_TRUE(p.load());
        p.setValue("UpdaterLogToFile", JxVariant(false));
        ASSERT_TRUE(p.save());
    }
    startAndStop();
    // The whole text is compared, so a log that was emptied, removed or added to would show.
    EXPECT_EQ(home.read(log), again);
}

TEST_F(Preferences, FileNameAndFolderNaming) {
    JxDevlibPreferences named("JxDeviceLib", "Other");
    EXPECT_EQ(std::string(named.path().cString()), home / "Jexar/JxDeviceLib/Other.prefs");
    // The folder exists before any save(): making the object and asking for its path is enough.
    EXPECT_TRUE(fs::is_directory(home / "Jexar/JxDeviceLib"));
    named.setValue("a", JxVariant(int32_t(1)));
    named.setValue("a", JxVariant(int32_t(2)));
    ASSERT_TRUE(named.save());
    JxDevlibPreferences again("JxDeviceLib", "Other");
    ASSERT_TRUE(again.load());
    JxVariant v;
    again.getValue(v, "a", JxVariant(int32_t(0)));
    EXPECT_EQ(v.toInt32(), 2);
    again.getValue(v, "missing", JxVariant(int32_t(9)));
    EXPECT_EQ(v.toInt32(), 9);

    JxString maker, lib;
    EXPECT_EQ(makerFolder(maker), 0);
    EXPECT_EQ(deviceLibFolder(lib), 0);
    EXPECT_EQ(std::string(maker.cString()), home / "Jexar");
    // The library folder ends in a slash and the maker folder does not, so a file name can be
    // appended directly to the first but not to the second.
    EXPECT_EQ(std::string(lib.cString()), home / "Jexar/JxDeviceLib/");
}

TEST_F(Preferences, FolderFailuresLeaveTheProgramRunning) {
    home.write("Jexar", "a file");
    JxString lib;
    EXPECT_LT(deviceLibFolder(lib), 0);
    JxTraceSink sink;
    EXPECT_FALSE(sink.isOpen());
    // Without a file the sink drops the text, so logging needs no isOpen() check first.
    sink.log("nowhere");
    JxDevlibPreferences p("JxDeviceLib", "");
    EXPECT_FALSE(p.load());
    EXPECT_FALSE(p.save());
    TestCentre centre;
    // Neither preferences nor lock files can be stored here, yet start and stop still have to
    // report 0.
    EXPECT_EQ(centre.initialize(nullptr, &acceptAll, true), 0);
    EXPECT_EQ(centre.shutdown(), 0);
}
