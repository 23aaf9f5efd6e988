// The embedded icon is the committed picture, and the committed default
// preset is what our own preset code writes today.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "ResourcePaths.h"
#include "resources/KaAppIcon.h"
#include "testsupport/Command.h"
#include "testsupport/TempFolder.h"
#include "xg/graphics/XGImage.h"

namespace {

// A file that cannot be opened gives an empty string, so callers test for content before they
// compare.
std::string readBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(AppIcon, EmbedsBothSizesOfTheCommittedPicture) {
    EXPECT_EQ(106, kKaAppIconResourceId);
    for (int size : {16, 48}) {
        SCOPED_TRACE(size);
        const KaAppIconImage* icon = kaAppIcon(size);
        ASSERT_NE(nullptr, icon);
        EXPECT_EQ(size, icon->size);
        const std::string file = readBytes(restest::kSourceRes + "/icon/KasmoEdit_" + std::to_string(size) + ".png");
        ASSERT_FALSE(file.empty());
        // Building the string from pointer and length keeps the zero bytes a PNG contains, so
        // length and content are compared together.
        EXPECT_EQ(file, std::string(reinterpret_cast<const char*>(icon->png), icon->length));
        // The embedded bytes decode to the icon's size.
        testsupport::TempFolder temp;
        const std::string copy = temp.path() + "/icon.png";
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before the load below reads it.
        std::ofstream(copy, std::ios::binary).write(reinterpret_cast<const char*>(icon->png),
                                                    static_cast<std::streamsize>(icon->length));
        XGImage* image = XGImage::load(copy.c_str(), nullptr, 0, static_cast<uint32_t>(icon->length), 1, 1);
        ASSERT_NE(nullptr, image);
        EXPECT_EQ(size, image->width());
        EXPECT_EQ(size, image->height());
        image->release();
    }
    // A size between the two is refused, not rounded to the nearer picture.
    EXPECT_EQ(nullptr, kaAppIcon(32));
}

TEST(DefaultPreset, CommittedFileIsWhatThePresetCodeWrites) {
    testsupport::TempFolder temp;
    const std::string out = temp.path() + "/default_preset_k52.cvx";
    // Both paths are quoted for the shell, and the tool's error output is joined to its normal
    // output so that a failure message can show it.
    const auto r = testsupport::runCommand(testsupport::shellQuote(KASMO_DEFAULT_PRESET_TOOL) + " " +
                                           testsupport::shellQuote(restest::kSourceRes) + " " +
                                           testsupport::shellQuote(out) + " 2>&1");
    ASSERT_EQ(0, r.status) << r.output;
    const std::string fresh = readBytes(out);
    // Without this check, a tool that wrote nothing and a missing committed file would both read
    // as empty and compare equal.
    ASSERT_GT(fresh.size(), 16u);
    EXPECT_EQ(fresh, readBytes(restest::kSourceRes + "/default_preset_k52.cvx"))
        << "run kasmo_default_preset res res/default_preset_k52.cvx and commit the file";
}

}  // namespace
