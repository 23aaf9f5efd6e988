// Every layout of the resources built off screen and looked at: the main
// window at its smallest and at a large size, with and without a unit, and
// each dialog and template at its own size; and the window resized as the
// windowing system does it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "InspectorBench.h"
#include "LayoutProbe.h"
#include "app/JxXGWidgetFactory.h"
#include "editor/views/KaBypassCtrlAssignViewController.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/widgets/XGRootWidget.h"

// Frames print as their corners in failures.
static void PrintTo(const XGRect& r, std::ostream* out) { *out << layoutprobe::rectText(r); }

namespace {

using layoutprobe::findFaults;
using viewsbench::InspectorOnBench;
using viewsbench::ViewsOnBench;

std::string listed(const std::vector<std::string>& faults) {
    std::string out;
    for (const std::string& f : faults) out += "\n  " + f;
    return out;
}

enum Kind { kMainWindow, kDialog, kPart };   // a part is laid over a window's panel
// The assignment strip open under the parameters, with the attribute views a
// controller's range or an expression pedal's switch gives it.
enum Strip { kNoStrip, kRangeViews, kPedalViews };

struct Row {
    const char* name;
    Kind kind;
    const char* layout;     // the main window: as the program builds it
    int width, height;      // the main window's size (a layout alone: its own)
    bool unit;              // a unit plugged and ready
    Strip strip = kNoStrip;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const Row kRows[] = {
    {"MainSmallestNoUnit", kMainWindow, "main.xml", 870, 640, false},
    {"MainSmallestWithUnit", kMainWindow, "main.xml", 870, 640, true},
    {"MainLargeNoUnit", kMainWindow, "main.xml", 1600, 1000, false},
    {"MainLargeWithUnit", kMainWindow, "main.xml", 1600, 1000, true},
    {"MainSmallestStripRange", kMainWindow, "main.xml", 870, 640, true, kRangeViews},
    {"MainSmallestStripPedal", kMainWindow, "main.xml", 870, 640, true, kPedalViews},
    {"MainUsualStripRange", kMainWindow, "main.xml", 1200, 800, true, kRangeViews},
    {"About", kDialog, "dlg_about.xml", 0, 0, false},
    {"Backup", kDialog, "dlg_backup.xml", 0, 0, false},
    {"GlobalEQ", kDialog, "dlg_globaleq.xml", 0, 0, false},
    {"Preferences", kDialog, "dlg_prefs.xml", 0, 0, false},
    {"Restore", kDialog, "dlg_restore.xml", 0, 0, false},
    {"SaveToLibrary", kDialog, "dlg_savetolibrary.xml", 0, 0, false},
    {"Update", kDialog, "dlg_update.xml", 0, 0, false},
    {"UpdaterView", kDialog, "view_updater.xml", 0, 0, false},
    {"AssignPopup", kPart, "ctrlAssignPopup.xml", 0, 0, false},
    {"AssignTable", kPart, "ctrlAssignTable.xml", 0, 0, false},
    {"AssignView", kPart, "view_ctrlAssign.xml", 0, 0, false},
    {"Segmented", kPart, "segmentedWidget.xml", 0, 0, false},
    {"Slider", kPart, "sliderWidget.xml", 0, 0, false},
    {"SliderGlobalEQ", kPart, "sliderWidget_GEQ.xml", 0, 0, false},
};

// The fonts the layouts name, set up before anything measures a text: the
// process keeps the first configuration (ctest runs each test alone).
class ProgramFonts : public InspectorOnBench {
protected:
    void SetUp() override {
        ASSERT_EQ(u"Roboto", viewsbench::useProgramFonts())
            << "the fonts were set up without Roboto before this test; run it alone";
    }
    // The strip opened on an assigned row of the amplifier, as the window shows it.
    void openStrip(Strip strip) {
        select("block5");
        KaParamView* first = view(0);
        ASSERT_NE(nullptr, first);
        const bool range = strip == kRangeViews;
        const JxString param = range ? first->paramId() : JxString("@enabled");
        KaAssignData* data = models()->assignData();
        pumped([&] {
            ASSERT_GE(data->assign(range ? KaAssignData::kController : KaAssignData::kFootswitch, range ? 1 : 14,
                                   JxString("block5"), param, false),
                      0);
        });
        post(KaUIEvent::ShowBypassPanel, dict({{"show", JxVariant(true)}}));
        post(KaUIEvent::ParameterSelected, JxVariant(param.cString()));
        ASSERT_TRUE(bench->settle());
        auto* panel = dynamic_cast<KaBypassCtrlAssignViewController*>(pane()->assignPanel());
        ASSERT_TRUE(panel && panel->attributeView(1) && panel->attributeView(2));
    }
};

class Layouts : public ProgramFonts, public ::testing::WithParamInterface<Row> {};

TEST_P(Layouts, ShowNoCutTextNoStrayWidgetNoUnpaintedPixelNoBlankPicture) {
    const Row& row = GetParam();
    start();
    if (row.unit) plugReady();
    if (row.strip != kNoStrip) {
        ASSERT_NO_FATAL_FAILURE(openStrip(row.strip));
    }
    kabench::BenchApp& app = bench->app();
    std::vector<std::string> faults;
    std::string shot;
    if (row.kind == kMainWindow) {
        // As the windowing system resizes the window: the surface first, then the root.
        app.port().setContentSize(row.width, row.height);
        bench->root()->resizeTo(XGRect{0, 0, row.width, row.height}, true);
        ASSERT_TRUE(bench->settle());
        faults = findFaults(app.port(), bench->root());
        shot = bench->screenshot(std::string("layouts-") + row.name);
    } else {
        int32_t status = 0;
        XGWidget* tree = app.widgetFactory()->loadLayout(row.layout, nullptr, &status);
        ASSERT_NE(nullptr, tree) << row.layout << " " << status;
        const XGRect own = tree->getFrame();
        xgtesting::OffscreenPort port(own.width(), own.height());
        port.rootWidget()->addChild(tree, false);
        // Alone, a layout's controls wait for the texts and pictures their controller gives them.
        faults = findFaults(port, tree, layoutprobe::Looks{false, row.kind == kDialog});
        port.paintAll();
        if (XGImage* image = port.captureImage(XGRect{0, 0, port.width(), port.height()})) {
            shot = kabench::KaBench::artifactsDir() + "/layouts-" + row.name + ".png";
            std::filesystem::create_directories(kabench::KaBench::artifactsDir());
            if (!xgtesting::writePng(shot, image)) shot.clear();
            image->release();
        }
        port.rootWidget()->removeChild(tree, false);
        delete tree;
    }
    EXPECT_FALSE(shot.empty());
    EXPECT_TRUE(faults.empty()) << listed(faults);
}

INSTANTIATE_TEST_SUITE_P(EveryLayout, Layouts, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Each picture a layout names is in the resources and shows something.
TEST_F(ViewsOnBench, EveryImageALayoutNamesExistsAndIsNotBlank) {
    start();
    const std::string folder = kabench::KaBench::resourcesDir() + "/xgscripts";
    int named = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".xml") continue;
        for (uint32_t key : layoutprobe::namedImageKeys(entry.path().string())) {
            ++named;
            SCOPED_TRACE(entry.path().filename().string() + " image " + std::to_string(key));
            XGImage* image = XGImageDB::instance()->imageForKey(key);
            ASSERT_NE(nullptr, image);
            EXPECT_FALSE(layoutprobe::isBlank(image));
        }
    }
    EXPECT_GT(named, 0);
}

// Enlarged and shrunk again as the windowing system does it: each area
// follows its anchors and nothing is left unpainted.
TEST_F(ProgramFonts, AreasFollowTheWindowAsItIsResized) {
    start();
    plugReady();
    kabench::BenchApp& app = bench->app();
    XGRootWidget* root = bench->root();
    struct Size {
        int width, height;
    };
    for (const Size size : {Size{1200, 800}, Size{870, 640}, Size{1000, 700}}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        app.port().setContentSize(size.width, size.height);
        root->resizeTo(XGRect{0, 0, size.width, size.height}, true);
        ASSERT_TRUE(bench->settle());
        const int w = size.width, h = size.height;
        EXPECT_EQ((XGRect{0, 0, w, h}), bench->find("main")->getFrame());
        // The status bar along the bottom, the librarian down the left, the editor beside it.
        EXPECT_EQ((XGRect{0, h - 30, w, h}), bench->find("stvw")->getFrameInRoot());
        EXPECT_EQ((XGRect{0, 0, 260, h - 30}), bench->find("livw")->getFrameInRoot());
        EXPECT_EQ((XGRect{260, 0, w, h - 30}), bench->find("edvw")->getFrameInRoot());
        // Inside the editor the header and the signal flow keep their height; the inspector takes the rest.
        EXPECT_EQ((XGRect{260, 0, w, 52}), bench->find("hdvw")->getFrameInRoot());
        EXPECT_EQ((XGRect{260, 202, w, h - 30}), bench->find("insp")->getFrameInRoot());
        const std::string shot = bench->screenshot("resized-" + std::to_string(w) + "x" + std::to_string(h));
        EXPECT_FALSE(shot.empty());
        // Unpainted pixels only: cut texts are the layout check's.
        std::vector<std::string> unpainted;
        for (const std::string& fault : findFaults(app.port(), root))
            if (fault.find("unpainted") != std::string::npos) unpainted.push_back(fault);
        EXPECT_TRUE(unpainted.empty()) << listed(unpainted);
    }
}

}  // namespace
