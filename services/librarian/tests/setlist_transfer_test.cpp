// The device setlist's transfers through the real service and the simulated unit.
#include "LibrarianRig.h"

#include "devicepreset/IKasmoSetlistLibrarian.h"
#include "devicepreset/JxKasmoSetlist.h"

namespace {

class NoEditBuffer : public IKasmoSetlistLibrarian {
public:
    explicit NoEditBuffer(KasmoLibrarianService& s) : service_(s) {}
    IKasmoEditBufferContext* lockEditBuffer() override { return nullptr; }
    void unlockEditBuffer() override {}
    JxString applicationName() const override { return "Kasmo Edit"; }
    uint32_t applicationVersion() const override { return 0x01000000; }
    JxEdLibNotificationCenter& notificationCenter() override { return centre_; }
    JxEdLibModelDefs* modelDefs() const override { return nullptr; }
    void abortTransfers() override { service_.setAbortRequested(true); }
    void resetAbortTransfers() override { service_.setAbortRequested(false); }

private:
    KasmoLibrarianService& service_;
    JxEdLibNotificationCenter centre_;
};

}  // namespace

TEST(LibrarianSetlistTransfer, EmptySetlistDownloadsAndUploadsBack) {
    LibrarianRig rig;
    rig.unit.addSetlist("Gig", 3);
    NoEditBuffer librarian(rig.service);
    JxKasmoSetlist setlist(librarian, 0x210007, 0x301);
    JxVariant results, progress;
    ASSERT_EQ(0, setlist.downloadFromDevice(&rig.service, 0, results, progress));
    EXPECT_STREQ("Gig", setlist.name().cString());
    ASSERT_EQ(3u, setlist.presets().count());
    EXPECT_EQ(3u, rig.requests(4));

    // The upload lifts the panel lock for a moment (a 10 ms sleep on the clock).
    EXPECT_EQ(0, runSimulated([&] { return setlist.uploadToDevice(&rig.service, 0, results, progress); }));
    EXPECT_EQ(1u, rig.requests(103));
    EXPECT_EQ(3u, rig.requests(16));
    EXPECT_EQ(1u, rig.requests(104));
    EXPECT_EQ(1u, rig.requests(2));
    EXPECT_EQ((std::vector<std::string>{"New Preset", "New Preset", "New Preset"}), rig.unitPresetNames());

    // An abort asked from another thread stops the next upload before its
    // first slot, and the transfer clears it.
    std::thread([&] { librarian.abortTransfers(); }).join();
    EXPECT_EQ(-6, runSimulated([&] { return setlist.uploadToDevice(&rig.service, 0, results, progress); }));
    EXPECT_EQ(3u, rig.requests(16));
    EXPECT_FALSE(rig.service.abortRequested());
}
