// The driver object through the test host: found in the registry, created
// through COM, driven by its interface against the simulated Kasmo.
#include <cstring>
#include <fstream>

#include "AsioHost.h"

namespace asio_test {
namespace {

// Drives the driver object the way a host would, one call at a time, and checks both the return
// codes and what lands in the caller's variables. Each test starts with createAndInit and then
// follows the driver's own order: queries after init, start only once buffers exist, dispose at
// the end. Refused calls sit beside accepted ones, and later successes show that a refusal leaves
// the driver usable. Effects outside the interface are checked too: the words of the shared
// region, the HostPrefs registry values and the command line of the control panel's process.
TEST_F(AsioHost, InitQueriesAndFormat) {
    createAndInit();
    EXPECT_EQ(driver->init(nullptr), 1) << "a second init keeps the open pipe";
    char name[32] = {};
    driver->getDriverName(name);
    EXPECT_STREQ(name, "ASIO Kasmo");
    EXPECT_EQ(driver->getDriverVersion(), 0x01000000);

    pa::AsioLong in = 0, out = 0;
    EXPECT_EQ(driver->getChannels(&in, &out), pa::ASE_OK);
    EXPECT_EQ(in, 4);
    EXPECT_EQ(out, 4);
    EXPECT_EQ(driver->getChannels(nullptr, &out), pa::ASE_InvalidParameter);

    pa::AsioLong mn = 0, mx = 0, pref = 0, gran = 0;
    ASSERT_EQ(driver->getBufferSize(&mn, &mx, &pref, &gran), pa::ASE_OK);
    // With a granularity of -1, ASIO sizes go in powers of two from minimum to maximum: 64, 128,
    // 256, 512, 1024, 2048.
    EXPECT_EQ(mn, 64);
    EXPECT_EQ(mx, 2048);
    EXPECT_EQ(pref, 512);
    EXPECT_EQ(gran, -1);
    EXPECT_EQ(driver->getBufferSize(&mn, nullptr, &pref, &gran), pa::ASE_InvalidParameter);

    pa::AsioSampleRate rate = 0;
    ASSERT_EQ(driver->getSampleRate(&rate), pa::ASE_OK);
    EXPECT_EQ(rate, 48000.0);
    EXPECT_EQ(driver->canSampleRate(88200), pa::ASE_OK);
    EXPECT_EQ(driver->canSampleRate(192000), pa::ASE_NoClock);
    EXPECT_EQ(driver->canSampleRate(32000), pa::ASE_NoClock);
    EXPECT_EQ(driver->setSampleRate(48000), pa::ASE_OK) << "the current rate: nothing sent";
    EXPECT_EQ(driver->setSampleRate(192000), pa::ASE_NoClock);
    ASSERT_EQ(driver->setSampleRate(44100), pa::ASE_OK);
    ASSERT_EQ(driver->getSampleRate(&rate), pa::ASE_OK);
    EXPECT_EQ(rate, 44100.0) << "the format is read back after the change";

    pa::AsioLong li = 0, lo = 0;
    ASSERT_EQ(driver->getLatencies(&li, &lo), pa::ASE_OK);
    EXPECT_GT(li, 0);
    EXPECT_GT(lo, 0);

    pa::AsioClockSource clocks[2] = {};
    // The count goes in as 0 and must come back as 1 with entry 0 filled, so the driver may not
    // take the incoming value as the room in the array.
    pa::AsioLong count = 0;
    ASSERT_EQ(driver->getClockSources(clocks, &count), pa::ASE_OK);
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(clocks[0].name, "Internal");
    EXPECT_EQ(clocks[0].isCurrentSource, 1);
    EXPECT_EQ(driver->setClockSource(0), pa::ASE_OK);
    EXPECT_EQ(driver->setClockSource(1), pa::ASE_NotPresent);

    // ASIO gives future() its own success code: ASE_SUCCESS, not the ASE_OK of the other calls.
    EXPECT_EQ(driver->future(pa::kAsioCanTimeInfo, nullptr), pa::ASE_SUCCESS);
    EXPECT_EQ(driver->future(9, nullptr), pa::ASE_NotPresent);
    EXPECT_EQ(driver->outputReady(), pa::ASE_NotPresent);
    EXPECT_EQ(driver->start(), pa::ASE_NotPresent) << "no buffers yet";
    current = &state;
    ASSERT_EQ(prepare(256, 4, 4), pa::ASE_OK);
    EXPECT_EQ(driver->stop(), pa::ASE_OK) << "stop without start, with a pipe and buffers";
}

// Channels count from 0 but names from 1, so channel 3 is "Input 4" and channel 4 is already out
// of range. The last part repeats the query on a driver created after the format has changed.
TEST_F(AsioHost, ChannelInfoNamesTypesAndBounds) {
    createAndInit();
    struct Case {
        pa::AsioBool input;
        pa::AsioLong channel;
        pa::AsioError result;
        const char* name;
    };
    const Case cases[] = {
        {1, 0, pa::ASE_OK, "Input 1"},  {1, 3, pa::ASE_OK, "Input 4"},   {0, 3, pa::ASE_OK, "Output 4"},
        {1, 4, pa::ASE_InvalidParameter, nullptr}, {0, -1, pa::ASE_InvalidParameter, nullptr},
        {0, 20, pa::ASE_InvalidParameter, nullptr},
    };
    for (const Case& c : cases) {
        // AsioChannelInfo takes the channel first and the direction second, the reverse of Case.
        pa::AsioChannelInfo info{c.channel, c.input, 0, 0, 0, {}};
        EXPECT_EQ(driver->getChannelInfo(&info), c.result) << c.input << " " << c.channel;
        if (c.name) {
            EXPECT_STREQ(info.name, c.name);
            EXPECT_EQ(info.type, pa::ASIOSTInt24LSB);
            EXPECT_EQ(info.isActive, 0);
        }
    }
    EXPECT_EQ(driver->getChannelInfo(nullptr), pa::ASE_InvalidParameter);
    // A depth of 32 is reported as float.
    controlMessage(vuvizuvivi::IM_ASIO_SET_FORMAT, {32, 48000});
    // Channel 1 with input 0 is the second output. The struct belongs to the test, so it outlives
    // the driver released on the next line.
    pa::AsioChannelInfo info{1, 0, 0, 0, 0, {}};
    driver->Release();
    createAndInit();
    ASSERT_EQ(driver->getChannelInfo(&info), pa::ASE_OK);
    EXPECT_EQ(info.type, pa::ASIOSTFloat32LSB);
}

// Refused lists come first, so the prepare that follows also proves that they left no buffers or
// active flags in its way.
TEST_F(AsioHost, CreateBuffersChecksTheHostsListAndLaysTheRegionOut) {
    createAndInit();
    current = &state;
    struct Case {
        std::vector<pa::AsioBufferInfo> infos;
        pa::AsioError result;
    };
    // AsioBufferInfo puts the direction before the channel: {1, 4} is input 4, one past the last
    // input, 3.
    const Case bad[] = {
        {{{1, 4, {}}}, pa::ASE_InvalidParameter},                 // no such input
        {{{0, -1, {}}}, pa::ASE_InvalidParameter},
        {{{0, 1000000, {}}}, pa::ASE_InvalidParameter},           // would index far past the active flags
        {{{1, 0, {}}, {1, 0, {}}}, pa::ASE_InvalidParameter},     // the same channel twice
    };
    for (const Case& c : bad) {
        // createBuffers takes a mutable list to fill in the buffer pointers, so each const case is
        // copied first.
        std::vector<pa::AsioBufferInfo> infos = c.infos;
        EXPECT_EQ(driver->createBuffers(infos.data(), static_cast<pa::AsioLong>(infos.size()), 256, &callbacks),
                  c.result);
    }
    // This entry is valid by itself, so each refusal below comes from the one argument that is
    // wrong.
    pa::AsioBufferInfo one{1, 0, {}};
    EXPECT_EQ(driver->createBuffers(&one, 0, 256, &callbacks), pa::ASE_InvalidParameter);
    EXPECT_EQ(driver->createBuffers(&one, 1, 0, &callbacks), pa::ASE_InvalidParameter);
    EXPECT_EQ(driver->createBuffers(&one, 1, 256, nullptr), pa::ASE_InvalidParameter);
    // A buffer size whose halves cannot fit the buffer area.
    EXPECT_EQ(driver->createBuffers(&one, 1, 0x200000, &callbacks), pa::ASE_NoMemory);

    ASSERT_EQ(prepare(256, 2, 4), pa::ASE_OK);
    namespace rg = vuvizuvivi::region;
    // The first input's half 0 opens the buffer area, so stepping back by kBufferArea gives the
    // region's base. This holds only while infos[0] is the first channel laid out.
    const auto* region = static_cast<const uint8_t*>(state.infos[0].buffers[0]) - rg::kBufferArea;
    const auto word = [&](uint32_t at) { return rg::load(region, at); };
    EXPECT_EQ(word(rg::kVersionAt), 3u);
    EXPECT_EQ(word(rg::kMagicAt), 0xAA123455u);
    EXPECT_EQ(word(rg::kReadyAt), 0x553412AAu) << "the USB audio driver marked it ready";
    EXPECT_EQ(word(rg::kHostEntriesAt), 6u);
    EXPECT_EQ(word(rg::kInputCountAt), 2u);
    EXPECT_EQ(word(rg::kOutputCountAt), 4u);
    EXPECT_EQ(word(rg::kBufferFramesAt), 256u);
    // 256 frames of 3 bytes each make 768.
    EXPECT_EQ(word(rg::kHalfSizeAt), 768u);
    // Records start at byte 124 and take 48 bytes each: two inputs make 96, so outputs begin at
    // 220; four outputs make 192, so the table begins at 412.
    EXPECT_EQ(word(rg::kOutputRecordsAt), 124u + 96);
    EXPECT_EQ(word(rg::kTableAt), 124u + 96 + 192);
    // Input 1's ring follows input 0's; output 0 follows the inputs' halves.
    EXPECT_EQ(word(rg::inputRecordAt(1) + rg::kInRingOffset), 0x700000u + 144000);
    // The output records' place depends on the input count, hence the 2. Each input takes two
    // halves of 768 bytes plus 1024 more, 2560 in all, so output 0 starts 5120 bytes into the
    // buffer area.
    const uint32_t output0 = rg::outputRecordsAt(2);
    EXPECT_EQ(word(output0 + rg::kOutHalf0), 0x100000u + 2 * (2 * 768 + 1024));
    EXPECT_EQ(word(output0 + rg::kOutRingOffset), word(output0 + rg::kOutHalf1) + 768 + 1024);
    // Half 1 follows half 0 directly; the extra 1024 bytes come only after the second half.
    EXPECT_EQ(static_cast<const uint8_t*>(state.infos[1].buffers[1]) - static_cast<const uint8_t*>(state.infos[1].buffers[0]), 768);
    pa::AsioChannelInfo info{1, 1, 0, 0, 0, {}};
    ASSERT_EQ(driver->getChannelInfo(&info), pa::ASE_OK);
    EXPECT_EQ(info.isActive, 1);
    // Input 2 exists on the unit but was not among the two inputs prepared, so it must stay
    // inactive.
    info = {2, 1, 0, 0, 0, {}};
    ASSERT_EQ(driver->getChannelInfo(&info), pa::ASE_OK);
    EXPECT_EQ(info.isActive, 0);
    EXPECT_EQ(driver->disposeBuffers(), pa::ASE_OK);
    info = {1, 1, 0, 0, 0, {}};
    ASSERT_EQ(driver->getChannelInfo(&info), pa::ASE_OK);
    EXPECT_EQ(info.isActive, 0) << "dispose clears the active flags";
}

TEST_F(AsioHost, HostPreferencesAndControlPanel) {
    createAndInit();
    // The first createBuffers writes the missing DebugFlags; start writes the timer figures.
    ASSERT_EQ(prepare(128, 4, 4), pa::ASE_OK);
    ASSERT_EQ(driver->start(), pa::ASE_OK);
    ASSERT_EQ(driver->stop(), pa::ASE_OK);
    const std::string prefs = "SOFTWARE\\ASIO\\ASIO Kasmo\\HostPrefs";
    // The string is built from the returned length, so a length that counted a terminator would
    // fail the comparisons below.
    auto text = [&](const char* name) {
        char buf[64] = {};
        uint32_t len = sizeof buf;
        EXPECT_EQ(reg::queryValue(reg::Root::LocalMachine, prefs, name, nullptr, buf, &len), reg::kOk) << name;
        return std::string(buf, len);
    };
    EXPECT_EQ(text("DebugFlags"), "0");
    EXPECT_EQ(text("tc.wPeriodMin"), "1");
    EXPECT_EQ(text("tc.wPeriodMax"), "1000000");
    // 128 frames run at two packets per quantum: the table's 2, halved.
    EXPECT_EQ(text("CalculatedIdleTime"), "1");

    // The control panel runs as its own process with the unit's product id,
    // and the driver waits for it.
    testsupport::TempFolder bin{"asiobin"};
    const std::string record = bin / "args";
    const std::string standIn = bin / "Rundll32.exe";
    {
        FILE* f = std::fopen(standIn.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // echo joins the arguments with spaces on one line, which is why a single getline reads
        // them all.
        std::fprintf(f, "#!/bin/sh\necho \"$@\" > '%s'\n", record.c_str());
        std::fclose(f);
        // Without the execute permission the script could not be started under the program's name.
        fs::permissions(standIn, fs::perms::owner_all);
    }
    {
        // The folder goes in front of the existing PATH, so the script is found before any other
        // program of that name.
        testsupport::ScopedEnv path{"PATH", (bin.path() + ":" + std::getenv("PATH")).c_str()};
        EXPECT_EQ(driver->controlPanel(), pa::ASE_OK);
    }
    // The record is read without polling, which works only because controlPanel returns after the
    // process has ended.
    std::ifstream in(record);
    std::string args;
    std::getline(in, args);
    EXPECT_EQ(args, "shell32.dll,Control_RunDLL JxMavlinKasmoControlPanel.cpl,0,16967");
    // This replaces PATH with a folder that was never created, so the script is out of reach and
    // the failed launch must show in the result.
    testsupport::ScopedEnv empty{"PATH", (bin / "none").c_str()};
    EXPECT_EQ(driver->controlPanel(), pa::ASE_NotPresent);
}

}  // namespace
}  // namespace asio_test
