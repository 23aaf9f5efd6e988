/*
 * Checks that XG images decode, load lazily and count references, and that the image database
 * finds them by key or by name. PNG fixtures go through XGDecodeImage directly, and images loaded
 * with XGImage::load are compared with such a direct decode. The database tests build on that,
 * feeding XGImageDB either bundles of keyed images or names registered against a folder. They
 * share the one database instance, which the fixture shuts down after each test. Decoding needs
 * graphics running, so the test without graphics restores it when its scope ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/graphics/Graphics.h"
#include "testsupport/Command.h"
#include "testsupport/TempFolder.h"
#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImage.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/graphics/XGMemoryDrawContext.h"
#include "DrawTestSupport.h"

namespace {

const std::string kImageData = KASMO_TEST_DATA_DIR;

using xgtest::readAll;

// The strip fixtures' frame counts, as the generator writes them.
const int kStrips[] = {2, 3, 4, 5, 8, 64, 128};

// A fresh database per test.
class XGImageDBTest : public ::testing::Test {
protected:
    // Bundles and registrations live in the shared instance. Without the shutdown in TearDown, key
    // 7 from good.xgim, with 128 frames, would still answer in the test that expects 2 frames from
    // dup.xgim.
    void SetUp() override { db = XGImageDB::instance(); }
    void TearDown() override { XGImageDB::shutdown(); }
    XGImageDB* db = nullptr;
};

// Turns graphics off for a scope, as on a machine without it.
class NoGraphics {
public:
    // Graphics is shut down before it is marked unavailable, and the failed start shows that the
    // mark is heeded. The ASSERT macros return from the function, which a constructor doesn't
    // allow, hence EXPECT.
    NoGraphics() {
        XGShutdownGdiplus();
        platform::graphics::setAvailableForTesting(false);
        EXPECT_FALSE(XGStartGdiplus());
    }
    // Availability comes back before the restart; in the other order the start would fail and
    // leave later tests in this process without graphics.
    ~NoGraphics() {
        platform::graphics::setAvailableForTesting(true);
        EXPECT_TRUE(XGStartGdiplus());
    }
};

}  // namespace

TEST(XGGenerator, FixturesAreCurrent) {
    const auto r = testsupport::runCommand(testsupport::python3() + " " + KASMO_SOURCE_DIR +
                                           "/scripts/gen_xg_fixtures.py --check 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
}

// PNGs from the generator's own encoder decode to the pixels it wrote beside them.
TEST(XGDecodeTest, FixturePngsDecodeToTheirPixels) {
    std::vector<std::string> names = {"grid2x2", "gray_alpha", "palette_trns"};
    for (int n : kStrips) {
        names.push_back("strip" + std::to_string(n) + "_opaque");
        names.push_back("strip" + std::to_string(n) + "_translucent");
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string png = readAll(kImageData + "/" + name + ".png");
        const std::string argb = readAll(kImageData + "/" + name + ".argb");
        ASSERT_FALSE(png.empty());
        XGDecodedPixels d;
        ASSERT_TRUE(XGDecodeImage(png.data(), png.size(), &d));
        ASSERT_EQ(size_t(d.width) * size_t(d.height) * 4, argb.size());
        EXPECT_EQ(std::memcmp(d.pixels, argb.data(), argb.size()), 0);
        bool translucent = false;
        // The fourth byte of each pixel is its alpha. char may be signed, so without the cast a
        // full alpha of 0xFF could read as -1 and count as translucent.
        for (size_t i = 0; i < argb.size(); i += 4) translucent |= uint8_t(argb[i + 3]) != 255;
        EXPECT_EQ(d.translucent, translucent);
        std::free(d.pixels);
    }
}

TEST(XGDecodeTest, RejectsWhatIsNoImage) {
    XGDecodedPixels d;
    const std::string png = readAll(kImageData + "/strip2_opaque.png");
    EXPECT_FALSE(XGDecodeImage("not an image", 12, &d));
    EXPECT_FALSE(XGDecodeImage(png.data(), png.size() / 2, &d));  // cut short
    // A header claiming 100000 x 100000 pixels is refused before allocating.
    std::string huge = png;
    // A PNG keeps its width and height as big-endian 32-bit numbers at bytes 16 and 20, and
    // 0x000186A0 is 100000. At four bytes a pixel such an image would need 40 GB.
    const unsigned char dims[8] = {0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0};
    std::memcpy(&huge[16], dims, 8);
    EXPECT_FALSE(XGDecodeImage(huge.data(), huge.size(), &d));
    // Nothing in the test sets d.pixels, so null after three refusals means that a failed decode
    // leaves no buffer to free.
    EXPECT_EQ(d.pixels, nullptr);
}

// A loaded image reads only its size; its pixels are decoded once, at their
// first use, to what decoding the file gives.
TEST(XGImageObjectTest, LoadedImagesDecodeOnFirstUse) {
    const std::string png = readAll(kImageData + "/strip4_translucent.png");
    XGDecodedPixels direct;
    ASSERT_TRUE(XGDecodeImage(png.data(), png.size(), &direct));
    const size_t bytes = size_t(direct.width) * size_t(direct.height) * 4;
    const struct {
        const char* use;
        void (*touch)(XGImage*);
    } uses[] = {
        {"pixels", [](XGImage* i) { (void)i->pixels(); }},
        {"bitmap", [](XGImage* i) { (void)i->bitmap(); }},
        {"opacity", [](XGImage* i) { (void)i->isOpaque(); }},
        {"lock", [](XGImage* i) {
             i->lockPixels();
             i->unlockPixels();
         }},
    };
    for (const auto& u : uses) {
        SCOPED_TRACE(u.use);
        // The counter is shared by all images, so each round measures from its own starting value,
        // taken before the load.
        const uint64_t before = XGImage::decodesForTesting();
        // Offset 0 and size 0 stand for the whole file; 1 and 4 are its rows and the frames in a
        // row.
        XGImage* image = XGImage::load(KASMO_TEST_DATA_DIR, "strip4_translucent.png", 0, 0, 1, 4);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width(), direct.width);
        EXPECT_EQ(image->height(), direct.height);
        EXPECT_EQ(image->frameWidth(), direct.width / 4);
        EXPECT_EQ(XGImage::decodesForTesting(), before);
        u.touch(image);
        EXPECT_EQ(XGImage::decodesForTesting(), before + 1);
        EXPECT_FALSE(image->isOpaque());
        ASSERT_NE(image->bitmap(), nullptr);
        ASSERT_NE(image->pixels(), nullptr);
        EXPECT_EQ(std::memcmp(image->pixels(), direct.pixels, bytes), 0);
        EXPECT_EQ(XGImage::decodesForTesting(), before + 1);
        image->release();
    }

    // Threads drawing the image at once share the one decoding.
    const uint64_t before = XGImage::decodesForTesting();
    XGImage* shared = XGImage::load(KASMO_TEST_DATA_DIR, "strip4_translucent.png", 0, 0, 1, 4);
    ASSERT_NE(shared, nullptr);
    std::vector<std::thread> threads;
    std::vector<const uint32_t*> seen(4);
    // p is captured by reference and names the vector's element, so it stays valid after the
    // iteration ends. The vector was sized beforehand and doesn't move its elements.
    for (const uint32_t*& p : seen) threads.emplace_back([&p, shared] { p = shared->pixels(); });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(XGImage::decodesForTesting(), before + 1);
    for (const uint32_t* p : seen) EXPECT_EQ(p, seen[0]);
    shared->release();
    std::free(direct.pixels);
}

// What is no image of a size the decoder takes loads as nothing; a body
// that fails to decode later leaves a clear image of the header's size.
TEST(XGImageObjectTest, LoadRefusesWhatIsNoImageAndABrokenBodyDrawsNothing) {
    testsupport::TempFolder folder("xglazy");
    const std::string png = readAll(kImageData + "/strip2_opaque.png");
    std::string huge = png;
    const unsigned char dims[8] = {0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0};
    std::memcpy(&huge[16], dims, 8);
    // Bytes 12 to 15 hold the name of the first chunk, IHDR, so this header no longer announces a
    // size.
    std::string wrongChunk = png;
    wrongChunk[12] = 'X';
    // These 36 bytes are more than the 24 that reach to the end of a PNG's height, so it is the
    // content that gets the file refused, not its length.
    folder.write("text.png", "not an image at all, but long enough");
    folder.write("huge.png", huge);
    folder.write("chunk.png", wrongChunk);
    // One byte short of the 24 that signature, chunk head, width and height take.
    folder.write("short.png", png.substr(0, 23));
    for (const char* name : {"text.png", "huge.png", "chunk.png", "short.png", "missing.png"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(XGImage::load(folder.path().c_str(), name, 0, 0, 1, 1), nullptr);
    }
    EXPECT_EQ(XGImage::load(folder.path().c_str(), "text.png", 1000, 10, 1, 1), nullptr);  // past the end

    // Half the file still has its whole header, so load accepts it, and the damage shows only when
    // the pixels are wanted.
    folder.write("cut.png", png.substr(0, png.size() / 2));
    XGImage* cut = XGImage::load(folder.path().c_str(), "cut.png", 0, 0, 1, 2);
    ASSERT_NE(cut, nullptr);
    const size_t count = size_t(cut->width()) * size_t(cut->height());
    ASSERT_GT(count, 0u);
    // This call is the first to need the pixels, so the failing decode happens here. Clear pixels
    // have alpha 0, so the image is not opaque.
    EXPECT_FALSE(cut->isOpaque());
    ASSERT_NE(cut->pixels(), nullptr);
    EXPECT_EQ(std::count(cut->pixels(), cut->pixels() + count, 0u), std::ptrdiff_t(count));
    cut->lockPixels();
    cut->unlockPixels();
    cut->release();
}

TEST(XGImageObjectTest, FramesLockingAndGeometry) {
    // create takes over the malloc buffer, so the test never frees px itself.
    auto* px = static_cast<uint32_t*>(std::malloc(16 * 8 * 4));
    for (int i = 0; i < 16 * 8; ++i) px[i] = 0xFF102030;
    // 0 rows are taken as 1, so the 16 x 8 image splits into 4 frames, each 16 / 4 = 4 wide and 8
    // high.
    XGImage* image = XGImage::create(px, 16, 8, 0, 4, false);
    EXPECT_EQ(image->frameRows(), 1u);
    EXPECT_EQ(image->frameCount(), 4u);
    EXPECT_EQ(image->frameWidth(), 4);
    EXPECT_EQ(image->frameHeight(), 8);
    EXPECT_TRUE(image->isOpaque());
    ASSERT_NE(image->bitmap(), nullptr);

    // Locking puts each pixel in memory as alpha, red, green, blue, so 0xFF102030 reads as the
    // bytes FF 10 20 30.
    uint8_t* locked = reinterpret_cast<uint8_t*>(image->lockPixels());
    EXPECT_EQ(locked[0], 0xFF);  // alpha first while locked
    EXPECT_EQ(locked[1], 0x10);
    // Byte 20 is the alpha of pixel 5. Unlocking swaps the bytes back, giving 0x80102030, and
    // works out the opacity anew, since one pixel is now translucent.
    locked[4 * 5] = 128;
    XGImageBitmap* before = image->bitmap();
    (void)before;
    image->unlockPixels();
    EXPECT_FALSE(image->isOpaque());
    EXPECT_EQ(image->pixels()[5], 0x80102030u);
    EXPECT_EQ(image->pixels()[0], 0xFF102030u);
    ASSERT_NE(image->bitmap(), nullptr);

    image->retain();
    EXPECT_EQ(image->refCount(), 2);
    image->release();
    image->release();

    // 4:2 in a 100 x 100 box becomes 100 x 50, with (100 - 50) / 2 = 25 free above and below. 1:4
    // becomes 25 x 100 and starts at 10 + 75 / 2 = 47, rounded down.
    EXPECT_EQ(XGAspectFitRect({4, 2}, {0, 0, 100, 100}), (XGRect{0, 25, 100, 75}));
    EXPECT_EQ(XGAspectFitRect({1, 4}, {10, 0, 110, 100}), (XGRect{47, 0, 72, 100}));
    // A size without width has no aspect ratio to fit, so the box comes back unchanged.
    EXPECT_EQ(XGAspectFitRect({0, 4}, {1, 2, 3, 4}), (XGRect{1, 2, 3, 4}));
    EXPECT_EQ(XGCenterInRect({10, 4}, {0, 0, 15, 15}), (XGPoint{2, 5}));
    EXPECT_EQ(XGSwap32(0x11223344), 0x44332211u);
}

TEST(XGImageObjectTest, WithoutGraphicsImagesHaveNoBitmapAndNothingDecodes) {
    // The object needs a name: an unnamed one would be destroyed at the end of this line and bring
    // graphics back at once.
    NoGraphics off;
    const std::string png = readAll(kImageData + "/strip2_opaque.png");
    XGDecodedPixels d;
    EXPECT_FALSE(XGDecodeImage(png.data(), png.size(), &d));
    XGImage* image = XGImage::create(static_cast<uint32_t*>(std::calloc(4, 4)), 2, 2, 1, 1, true);
    EXPECT_EQ(image->bitmap(), nullptr);
    image->release();
    EXPECT_EQ(XGCreateMemoryDrawContext({4, 4}), nullptr);
    EXPECT_FALSE(XGAddFontFileW(u"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
}

TEST_F(XGImageDBTest, BundlesFirstKeyWinsAcrossBundles) {
    db->addBundle((kImageData + "/good.xgim").c_str());
    // good.xgim gives keys 1 to 7 the strips in the order of kStrips, each frame 8 pixels wide, so
    // key 7 has 128 frames and is 1024 pixels wide.
    for (int k = 0; k < 7; ++k) {
        SCOPED_TRACE(k);
        XGImage* image = db->imageForKey(uint32_t(k + 1));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->frameCount(), unsigned(kStrips[k]));
        EXPECT_EQ(image->width(), 8 * kStrips[k]);
        EXPECT_EQ(db->imageForKey(uint32_t(k + 1)), image);  // loaded once, kept
    }
    XGImage* grid = db->imageForKey(100);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->frameRows(), 2u);
    EXPECT_EQ(db->imageForKey(55), nullptr);

    db->addBundle((kImageData + "/dup.xgim").c_str());
    db->addBundle((kImageData + "/second.xgim").c_str());
    ASSERT_NE(db->imageForKey(7), nullptr);
    EXPECT_EQ(db->imageForKey(7)->frameCount(), 128u);  // good.xgim had key 7 first
    ASSERT_NE(db->imageForKey(8), nullptr);
    EXPECT_EQ(db->imageForKey(8)->frameCount(), 8u);
    ASSERT_NE(db->imageForKey(9), nullptr);
    EXPECT_FALSE(db->imageForKey(9)->isOpaque());
}

TEST_F(XGImageDBTest, DuplicateKeyInOneBundleServesTheFirst) {
    db->addBundle((kImageData + "/dup.xgim").c_str());
    ASSERT_NE(db->imageForKey(7), nullptr);
    EXPECT_EQ(db->imageForKey(7)->frameCount(), 2u);
    db->addBundle((kImageData + "/second.xgim").c_str());
    EXPECT_EQ(db->imageForKey(7)->frameCount(), 2u);
}

TEST_F(XGImageDBTest, MalformedBundlesAddNothing) {
    // The last name is a sound PNG that is no bundle. All six share one database, so an entry let
    // in by one of them could also fail the rounds after it.
    for (const char* name : {"bad_magic.xgim", "overflow_count.xgim", "offset_past_end.xgim", "index_past_end.xgim",
                             "missing.xgim", "strip2_opaque.png"}) {
        SCOPED_TRACE(name);
        const std::string path = kImageData + "/" + name;
        XGBundleIndexEntry* entries = nullptr;
        uint32_t count = 0;
        EXPECT_FALSE(XGSReadImageBundleIndex(path.c_str(), &entries, &count));
        EXPECT_EQ(entries, nullptr);
        db->addBundle(path.c_str());
        EXPECT_EQ(db->imageForKey(1), nullptr);
        EXPECT_EQ(db->imageForKey(2), nullptr);
    }
}

TEST_F(XGImageDBTest, NamesCarryOffsetAndSize) {
    testsupport::TempFolder folder("xgimages");
    const std::string png = readAll(kImageData + "/strip4_opaque.png");
    // The padding below is 2000 - png.size() in unsigned arithmetic, which would wrap to a huge
    // length for a larger PNG.
    ASSERT_LT(png.size(), 2000u);
    // 1024 bytes of something else, the image padded to 2000 bytes, more junk.
    std::string file(1024, 'j');
    file += png;
    file += std::string(2000 - png.size(), '\0');
    file += std::string(300, 'k');
    folder.write("bank.bin", file);
    folder.write("plain.png", png);

    db->setImageFolder(folder.path().c_str());
    // The name reads as file, offset and size: 2000 bytes from byte 1024. The zeros after the PNG
    // belong to the region and must not keep it from loading.
    db->registerImage("bank.bin:1024:2000", 4, 1);
    db->registerImage("plain.png", 0, 0);
    db->registerImage("bank.bin", 1, 1);
    XGImage* region = db->imageNamed("bank.bin:1024:2000");
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->frameCount(), 4u);
    EXPECT_EQ(region->width(), 32);
    XGImage* plain = db->imageNamed("plain.png");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->frameCount(), 1u);
    EXPECT_EQ(db->imageNamed("bank.bin"), nullptr);  // the whole file is no image
    EXPECT_EQ(db->imageNamed("unregistered.png"), nullptr);
    EXPECT_EQ(db->imageNamed(nullptr), nullptr);
}

TEST_F(XGImageDBTest, NameLengthAndFolderRules) {
    testsupport::TempFolder first("xgfirst");
    testsupport::TempFolder second("xgsecond");
    const std::string png = readAll(kImageData + "/strip2_opaque.png");
    const std::string longName = std::string(123, 'a') + ".png";  // 127 bytes
    ASSERT_EQ(longName.size(), 127u);
    first.write(longName, png);
    first.write("early.png", png);
    second.write("late.png", png);
    // early.png differs between the folders, 2 frames in the first and 3 in the second, so its
    // width tells which one was read: 16 or 24 pixels.
    second.write("early.png", readAll(kImageData + "/strip3_opaque.png"));

    db->registerImage("early.png", 1, 0);  // no folder yet: uses the one at lookup
    EXPECT_EQ(db->imageNamed("early.png"), nullptr);  // no folder at all: null
    db->setImageFolder((first.path() + "/").c_str());  // trailing separator: no second one
    db->registerImage(longName.c_str(), 1, 1);
    db->registerImage((longName + "x").c_str(), 1, 1);  // 128 bytes: refused
    db->registerImage("", 1, 1);
    db->registerImage(nullptr, 1, 1);
    // The file exists, so the null below comes from the refused registration and not from a
    // missing file.
    first.write(longName + "x", png);
    EXPECT_NE(db->imageNamed(longName.c_str()), nullptr);
    EXPECT_EQ(db->imageNamed((longName + "x").c_str()), nullptr);

    db->setImageFolder(second.path().c_str());
    db->registerImage("late.png", 1, 1);
    EXPECT_NE(db->imageNamed("late.png"), nullptr);
    // Registered before any folder: the folder current now.
    XGImage* early = db->imageNamed("early.png");
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(early->width(), 24);  // second's strip of 3
    // The 127-byte name keeps the folder of its registration.
    db->purgeImages();
    EXPECT_NE(db->imageNamed(longName.c_str()), nullptr);
}

TEST_F(XGImageDBTest, EarliestRegistrationWinsAndPurgeReloads) {
    testsupport::TempFolder folder("xgpurge");
    folder.write("a.png", readAll(kImageData + "/strip4_opaque.png"));
    db->setImageFolder(folder.path().c_str());
    db->registerImage("a.png", 1, 4);
    db->registerImage("a.png", 1, 2);
    XGImage* image = db->imageNamed("a.png");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->frameCount(), 4u);

    image->retain();  // a widget holds it
    db->purgeImages();
    EXPECT_EQ(image->refCount(), 1);
    EXPECT_EQ(image->width(), 32);
    XGImage* again = db->imageNamed("a.png");
    ASSERT_NE(again, nullptr);
    // image is still held here, so a new object can't have taken its address, and the comparison
    // proves a second load.
    EXPECT_NE(again, image);  // read again from disk
    image->release();

    // A missing file is tried again at each lookup.
    db->registerImage("later.png", 1, 1);
    EXPECT_EQ(db->imageNamed("later.png"), nullptr);
    folder.write("later.png", readAll(kImageData + "/strip2_opaque.png"));
    EXPECT_NE(db->imageNamed("later.png"), nullptr);
}

TEST(XGImageDBHash, HashFollowsTheNibbleRule) {
    // 'a' is 97 and stays 97; "ab" gives 97 * 16 + 98 = 1650, and 1650 % 128 = 114.
    EXPECT_EQ(XGImageDB::hashName("a"), unsigned('a') % 128);
    EXPECT_EQ(XGImageDB::hashName("ab"), (unsigned('a') * 16 + 'b') % 128);
    EXPECT_LT(XGImageDB::hashName("a-very-long-name-that-overflows-any-integer-width.png"), 128u);
}

// Lookups from several threads share one load per key.
TEST_F(XGImageDBTest, ConcurrentLookupsLoadOnce) {
    db->addBundle((kImageData + "/good.xgim").c_str());
    XGImage* seen[4][7] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t, &seen] {
            for (int round = 0; round < 3; ++round)
                for (int k = 0; k < 7; ++k) seen[t][k] = db->imageForKey(uint32_t(k + 1));
        });
    }
    for (std::thread& t : threads) t.join();
    for (int k = 0; k < 7; ++k) {
        ASSERT_NE(seen[0][k], nullptr);
        for (int t = 1; t < 4; ++t) EXPECT_EQ(seen[t][k], seen[0][k]);
        // After 84 lookups the count is still 1: imageForKey adds no reference, so a caller that
        // keeps an image past a purge must retain it.
        EXPECT_EQ(seen[0][k]->refCount(), 1);  // the database's one reference
    }
}
