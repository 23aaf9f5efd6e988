/*
 * Exercises the per-family interlock at two levels: JxDeviceLibInterlock used directly, and a
 * device centre that takes the lock while admitting units. The Interlocks fixture points
 * XDG_DATA_HOME at a temporary folder, so the lock files land under Jexar/JxDeviceLib inside it;
 * CentreInterlocks adds a scripted centre and a delegate that records what is posted.
 * InterlockHolder plays a second program, its status being the text of its acquire result. Two
 * codes matter throughout: -9115 when another holder has the family, -9116 when there is no lock
 * file to work with.
 */
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "DeviceTestSupport.h"
#include "devicelib/device/JxDeviceLibInterlock.h"
#include "devicelib/device/testing/InterlockHolder.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"

using namespace devtest;
namespace fs = std::filesystem;

namespace {

// home is declared before dataHome because the variable is set from its path; in the reverse order
// of destruction the variable's guard goes first.
struct Interlocks : ::testing::Test {
    testsupport::TempFolder home{"interlock"};
    testsupport::ScopedEnv dataHome{"XDG_DATA_HOME", home.path().c_str()};
    fs::path folder() const { return fs::path(home.path()) / "Jexar" / "JxDeviceLib"; }
};

}  // namespace

TEST_F(Interlocks, AnotherProcessHoldsTheFamilyUntilItEnds) {
    InterlockHolder other;
    ASSERT_EQ(other.status(), "0");
    JxDeviceLibInterlock mine;
    EXPECT_EQ(mine.acquire(0x210007, "OstrelInterlock"), -9115);
    EXPECT_FALSE(mine.isLocked());
    // Another family is not held.
    JxDeviceLibInterlock corvane;
    EXPECT_EQ(corvane.acquire(0x210000, "CorvaneInterlock"), 0);

    other.end();
    // A refused acquire still leaves mine knowing its file, so a plain lock() can try again
    // without naming the family.
    EXPECT_EQ(mine.lock(), 0);
    EXPECT_TRUE(mine.isLocked());
    EXPECT_TRUE(fs::exists(folder() / "OstrelInterlock"));
    // The file stays empty: being held is not recorded in its content, so finding the file does
    // not mean that the family is held.
    EXPECT_EQ(fs::file_size(folder() / "OstrelInterlock"), 0u);

    // And now the other process is the one refused.
    InterlockHolder late;
    EXPECT_EQ(late.status(), "-9115");
}

TEST_F(Interlocks, ASecondOpenInTheSameProcessIsRefusedUntilReleased) {
    JxDeviceLibInterlock first, second;
    EXPECT_EQ(first.acquire(0x210007, "OstrelInterlock"), 0);
    // The lock belongs to the object, not to the process: a lock counted per process would let
    // this second acquire through.
    EXPECT_EQ(second.acquire(0x210007, "OstrelInterlock"), -9115);
    first.release();
    EXPECT_FALSE(first.isLocked());
    EXPECT_EQ(second.lock(), 0);
    EXPECT_EQ(second.lock(), 0);   // locking again what it holds changes nothing
    EXPECT_EQ(second.unlock(), 0);
    // unlock() drops just the lock: a second one still gives 0 and lockFilePath() below still
    // knows the file, whereas release() leaves lock() nothing to work on.
    EXPECT_EQ(second.unlock(), 0);
    EXPECT_EQ(first.lock(), -9116);   // released: no lock state left
    JxString path;
    EXPECT_EQ(second.lockFilePath(path), 0);
    EXPECT_EQ(std::string(path.cString()), (folder() / "OstrelInterlock").string());
}

TEST_F(Interlocks, AFolderThatCannotBeMadeIsReported) {
    home.write("Jexar", "a file where the folder belongs");
    JxDeviceLibInterlock lock;
    const int32_t status = lock.acquire(0x210007, "OstrelInterlock");
    EXPECT_LT(status, 0);
    // The code has to differ from -9115, because the centre refuses a unit for a held lock but
    // admits it when the folder cannot be made.
    EXPECT_NE(status, -9115);
    JxString folderPath;
    EXPECT_LT(lock.folderPath(folderPath), 0);
}

TEST_F(Interlocks, TheFileCannotBeMade) {
    fs::create_directories(folder() / "OstrelInterlock");   // a folder in the file's place
    JxDeviceLibInterlock lock;
    EXPECT_EQ(lock.acquire(0x210007, "OstrelInterlock"), -9116);
}

// Families are not ranges of ids: 0x210003 lies between 0x210001 and 0x210006, both of family
// 0x210000, and still has no family.
TEST(InterlockFamilies, ModelIdsMapToTheirFamilies) {
    struct Row {
        uint32_t model;
        bool has;
        int32_t family;
        const char* file;
    } rows[] = {
        {0x210001, true, 0x210000, "CorvaneInterlock"}, {0x210006, true, 0x210000, "CorvaneInterlock"},
        {0x210007, true, 0x210007, "OstrelInterlock"},  {0x210008, true, 0x210007, "OstrelInterlock"},
        {0x210003, false, 0, nullptr},                  {0, false, 0, nullptr},
        {0x210009, false, 0, nullptr},
    };
    for (const Row& r : rows) {
        int32_t family = 0;
        const char* file = nullptr;
        EXPECT_EQ(interlockFamilyOf(r.model, family, file), r.has) << std::hex << r.model;
        if (r.has) {
            EXPECT_EQ(family, r.family);
            EXPECT_STREQ(file, r.file);
        }
    }
}

// delegate is declared before centre, so it outlives the centre that points to it. TearDown shuts
// the centre down while the temporary folder and the variable are still in place, which means a
// test that has already called shutdown() relies on a second call doing no harm.
struct CentreInterlocks : Interlocks {
    RecordingDelegate delegate;
    TestCentre centre;
    void SetUp() override {
        centre.setDelegate(&delegate, nullptr);
        centre.admitModels = true;
    }
    void TearDown() override { centre.shutdown(); }
    size_t connected() {
        JxArray<uint32_t> h;
        centre.getDeviceHandles(h);
        return h.count();
    }
};

TEST_F(CentreInterlocks, TwoUnitsOfOneFamilyTakeTheLockOnce) {
    // Unit 2 becomes a 0x210008, which maps to family 0x210007 like unit 1, so one lock has to
    // serve both.
    centre.scripts[2].midiId = 0x210008;
    centre.found = {unit(1), unit(2)};
    ASSERT_EQ(centre.initialize(nullptr, &acceptAll, true), 0);
    EXPECT_EQ(connected(), 2u);
    EXPECT_TRUE(centre.holdsInterlock(0x210007));
    EXPECT_FALSE(centre.holdsInterlock(0x210000));
    EXPECT_EQ(centre.takeInterlock(0x210007), 0);   // already held: nothing new
    // Still held while the unit is unplugged.
    centre.found = {};
    centre.rescan(0);
    EXPECT_TRUE(centre.holdsInterlock(0x210007));
    InterlockHolder other;
    EXPECT_EQ(other.status(), "-9115");
    other.end();

    // A model outside the table makes no file.
    EXPECT_EQ(centre.takeInterlock(0x123456), 0);
    EXPECT_FALSE(fs::exists(folder() / "CorvaneInterlock"));
    centre.shutdown();
    InterlockHolder after;   // shutdown gave the lock back
    EXPECT_EQ(after.status(), "0");
}

TEST_F(CentreInterlocks, AUnitWhoseFamilyIsHeldElsewhereIsRefused) {
    InterlockHolder other;
    ASSERT_EQ(other.status(), "0");
    centre.found = {unit(1)};
    ASSERT_EQ(centre.initialize(nullptr, &acceptAll, true), 0);
    EXPECT_EQ(connected(), 0u);
    EXPECT_EQ(ScriptedDevice::alive, 0);
    ASSERT_EQ(delegate.posted.size(), 1u);
    EXPECT_EQ(delegate.posted[0].name, "DeviceInterlockHeld");
    // Handle 0, as the refused unit is not connected and has none to report.
    EXPECT_EQ(delegate.posted[0].handle, 0u);
    EXPECT_STREQ(delegate.posted[0].payload.toString().cString(), "Kasmo");
    EXPECT_FALSE(centre.holdsInterlock(0x210007));

    // Once the other program is gone the next rescan admits the unit.
    other.end();
    delegate.posted.clear();
    // The unit is still in found and the refusal is not remembered against it: the rescan tries
    // the lock again and now gets it.
    centre.rescan(0);
    EXPECT_EQ(connected(), 1u);
    EXPECT_TRUE(centre.holdsInterlock(0x210007));
}

TEST_F(CentreInterlocks, OnlyAHeldLockRefusesAUnit) {
    // The folder cannot be made: the unit is admitted without a lock.
    home.write("Jexar", "not a folder");
    centre.found = {unit(1)};
    ASSERT_EQ(centre.initialize(nullptr, &acceptAll, true), 0);
    EXPECT_EQ(connected(), 1u);
    EXPECT_FALSE(centre.holdsInterlock(0x210007));
    // Just the two usual notices: DeviceInterlockHeld is kept for a lock that somebody else holds,
    // not for one that could not be made.
    ASSERT_EQ(delegate.posted.size(), 2u);
    EXPECT_EQ(delegate.posted[0].name, "DeviceArriving");
    EXPECT_EQ(delegate.posted[1].name, "DeviceConnect");
}

TEST_F(CentreInterlocks, AFilterThatRefusesTakesNoLock) {
    centre.found = {unit(1)};
    // Unit 1 is of family 0x210007, so a filter that accepts just 0x210001 turns it down. The lock
    // is not even tried for such a unit, which is why its file must be absent below.
    ASSERT_EQ(centre.initialize(nullptr, [](const JxVariant& d) { return d["DeviceMidiId"].toUInt32() == 0x210001; },
                                true),
              0);
    EXPECT_EQ(connected(), 1u);   // a refusal by the filter does not stop creation
    EXPECT_FALSE(centre.holdsInterlock(0x210007));
    EXPECT_FALSE(fs::exists(folder() / "OstrelInterlock"));
}
