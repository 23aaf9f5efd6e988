// The resources' layouts built through the editor's factory: the editor's
// classes where the layouts name their ids, and off-screen pictures of the
// panels this folder fills (kept under the build tree's test-artifacts/).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <unistd.h>

#include "editor/models/KaModelCatalog.h"
#include "editor/widgets/KaCtrlAssign.h"
#include "editor/widgets/KaMinMaxLabel.h"
#include "editor/widgets/KaParamSliderEditBox.h"
#include "editor/widgets/KaParamSliderMenu.h"
#include "editor/widgets/KaEditorView.h"
#include "editor/widgets/KaErrorBar.h"
#include "editor/widgets/KaInspectorView.h"
#include "editor/widgets/KaLibrarianListBox.h"
#include "editor/widgets/KaLibrarianView.h"
#include "editor/widgets/KaModelBar.h"
#include "editor/widgets/KaModelGrid.h"
#include "editor/widgets/KaModelLabelView.h"
#include "editor/widgets/KaPresetLabelView.h"
#include "editor/widgets/KaSelector.h"
#include "editor/widgets/KaTapTempoButton.h"
#include "editor/widgets/KaWidgetFactory.h"
#include "editor/widgets/XGWebView.h"
#include "xg/core/XGVariant.h"
#include "xg/graphics/XGMemoryDrawContext.h"
#include "xg/graphics/XGImage.h"
#include "xg/widgets/XGRadioWidget.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGScrollablePanelWidget.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/testing/PixelProbe.h"

namespace {

// The build tree's test-artifacts folder for the editor's widgets.
std::string artifactsDir() {
    // Missing parent folders are made too, and a folder that already exists is no error, so the
    // tests can call this in any order and as often as they like.
    std::filesystem::create_directories(KASMO_TEST_ARTIFACTS_DIR);
    return KASMO_TEST_ARTIFACTS_DIR;
}

// Makes a predicate that is true when the widget is a W or derives from it, and false for a null
// pointer. Returning std::function gives the predicates for different classes one type, so they
// fit in one table.
template <class W>
std::function<bool(XGWidget*)> is() {
    return [](XGWidget* w) { return dynamic_cast<W*>(w) != nullptr; };
}

// For each row the layout is loaded afresh, the widget looked up by its id and its class asked
// through the row's predicate. A layout that fails to load or lacks the id ends the whole test,
// while a wrong class is reported and the next row still runs.
TEST(KaResourceLayouts, EditorClassesWhereTheLayoutsNameThem) {
    struct Case {
        const char* layout;
        const char* id;
        std::function<bool(XGWidget*)> isClass;
    };
    const Case cases[] = {
        {"main.xml", "livw", is<KaLibrarianView>()},
        {"main.xml", "edvw", is<KaEditorView>()},
        {"main.xml", "errb", is<KaErrorBar>()},
        {"view_editor.xml", "edvw", is<KaEditorView>()},
        {"view_editor.xml", "insp", is<KaInspectorView>()},
        {"view_header.xml", "pnvw", is<KaPresetLabelView>()},
        {"view_header.xml", "tapt", is<KaTapTempoButton>()},
        {"view_inspector.xml", "insp", is<KaInspectorView>()},
        {"view_inspector.xml", "mbar", is<KaModelBar>()},
        {"view_inspector.xml", "mlab", is<KaModelLabelView>()},
        {"view_inspector.xml", "mgrd", is<KaModelGrid>()},
        // The slider view's assignment icon; the inspector's "ctrl" is a toggle.
        {"sliderWidget.xml", "ctrl", is<KaCtrlAssign>()},
        {"sliderWidget.xml", "edit", is<KaParamSliderEditBox>()},
        {"sliderWidget.xml", "menu", is<KaParamSliderMenu>()},
        {"sliderWidget.xml", "mmlb", is<KaMinMaxLabel>()},
        {"view_librarian.xml", "plst", is<KaLibrarianListBox>()},
        {"view_librarian.xml", "ilst", is<KaLibrarianListBox>()},
        {"view_updater.xml", "webv", is<XGWebView>()},
        {"dlg_savetolibrary.xml", "plst", is<KaLibrarianListBox>()},
    };
    KaWidgetFactory factory(JxString(KASMO_SOURCE_DIR "/res/xgscripts"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + c.id);
        // Starting from -1 means the check for 0 passes only if loadLayout has written the status.
        int32_t status = -1;
        XGWidget* root = factory.loadLayout(c.layout, nullptr, &status);
        ASSERT_EQ(status, 0);
        ASSERT_NE(root, nullptr);
        // XGFourCC is given an array of five characters, four letters and the terminator, but the
        // table holds plain pointers, so the pointer is recast. Every id in the table must
        // therefore be exactly four characters long.
        const uint32_t id = XGFourCC(*reinterpret_cast<const char(*)[5]>(c.id));
        // The id may stand on the layout's own root, so the root is compared before its
        // descendants are searched.
        XGWidget* w = root->getId() == id ? root : root->findChild(id, true);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(c.isClass(w)) << typeid(*w).name();
        delete root;
    }
}

// A text cut by its own frame or by the panel holding it loses the lower part
// of its letters: every text of every layout is as tall as its font's line
// and lies inside its panel.
TEST(KaResourceLayouts, EveryTextHasRoomForItsLine) {
    KaWidgetFactory factory(JxString(KASMO_SOURCE_DIR "/res/xgscripts"));
    // Only font metrics are read from this context and nothing is drawn, so one pixel is enough.
    XGDrawContext* dc = XGCreateMemoryDrawContext(XGSize{1, 1});
    ASSERT_NE(dc, nullptr);
    int texts = 0;
    // A std::function, as the lambda has to call itself. It measures children only, never the
    // root, because each text is judged against the frame of the widget that holds it.
    std::function<void(XGWidget*, const std::string&)> walk = [&](XGWidget* w, const std::string& layout) {
        for (int i = 0; i < w->childCount(); ++i) {
            XGWidget* child = w->childAt(i);
            // An edit box is sized where it opens and scrolls its text.
            auto* text = dynamic_cast<XGTextWidget*>(child);
            if (text && !dynamic_cast<XGTextEditWidget*>(child)) {
                const uint32_t id = text->getId();
                // Unpacks the id from its top byte down, which gives its four letters in reading
                // order for the failure message.
                const std::string name{char(id >> 24), char(id >> 16), char(id >> 8), char(id)};
                SCOPED_TRACE(layout + " " + name);
                dc->setFont(text->label().getFont(), text->label().getFontSize());
                // Adding 0.5 before the cut to int rounds to the nearest pixel: a line of 14.6
                // asks for 15, one of 14.3 for 14.
                const int line = int(dc->fontAscent() + dc->fontDescent() + 0.5f);
                const XGRect f = text->getFrame();
                EXPECT_GE(f.height(), line) << text->label().getFont().name << " " << text->label().getFont().style << " " << text->label().getFontSize();
                // A child's frame is in its parent's coordinates, so the room runs from 0 to the
                // parent's height, wherever the parent itself lies.
                EXPECT_GE(f.top, 0);
                EXPECT_LE(f.bottom, w->getFrame().height());
                ++texts;
            }
            walk(child, layout);
        }
    };
    for (const auto& entry : std::filesystem::directory_iterator(KASMO_SOURCE_DIR "/res/xgscripts")) {
        if (entry.path().extension() != ".xml") continue;
        int32_t status = -1;
        XGWidget* root = factory.loadLayout(entry.path().filename().string().c_str(), nullptr, &status);
        ASSERT_EQ(status, 0) << entry.path();
        ASSERT_NE(root, nullptr) << entry.path();
        walk(root, entry.path().filename().string());
        delete root;
    }
    XGDestroyDrawContext(dc);
    // Without this, an empty folder or layouts without texts would pass, as no expectation in the
    // walk would have run.
    EXPECT_GT(texts, 0) << "no layout was read";
}

TEST(KaResourceLayouts, InspectorModelBarFollowsTheLabel) {
    xgtesting::OffscreenPort port(900, 700);
    KaWidgetFactory factory(JxString(KASMO_SOURCE_DIR "/res/xgscripts"));
    int32_t status = -1;
    // The port's root is the parent here, so positions in root coordinates can be compared and the
    // tree is painted with the port; the test does not delete it.
    XGWidget* inspector = factory.loadLayout("view_inspector.xml", port.rootWidget(), &status);
    ASSERT_EQ(status, 0);
    ASSERT_NE(inspector, nullptr);
    auto* label = dynamic_cast<KaModelLabelView*>(inspector->findChild(XGFourCC("mlab"), true));
    auto* bar = dynamic_cast<KaModelBar*>(inspector->findChild(XGFourCC("mbar"), true));
    XGWidget* button = inspector->findChild(XGFourCC("mptg"), true);
    ASSERT_TRUE(label && bar && button);
    KaModelCatalog* catalog = KaModelCatalog::create(JxString(KASMO_SOURCE_DIR "/res"));
    for (const char* id : {"None", "VQ2_DistAmberDrive"}) {
        SCOPED_TRACE(id);
        KaModelCatalog::ModelObj* model = catalog->findModel(JxString(id));
        ASSERT_NE(model, nullptr);
        label->setModel(model, false);
        // The bar places its button from the label's current frame, so it is laid out after the
        // model has been set, not before.
        bar->layoutChildren(false);
        // Both edges are taken in root coordinates so that the 4 pixel gap holds whatever parents
        // the two widgets have. With two models shown in turn, the second pass also checks that
        // the position from the first is replaced.
        EXPECT_EQ(button->getFrameInRoot().left, label->getFrameInRoot().right + 4);
    }
    // The model browser's pane in place of the parameters'.
    inspector->findChild(XGFourCC("PRVW"), true)->setVisible(false, false);
    inspector->findChild(XGFourCC("MSVW"), true)->setVisible(true, false);
    // The model grid in its scroll panel: as tall as its rows, the panel scrolls.
    auto* grid = dynamic_cast<KaModelGrid*>(inspector->findChild(XGFourCC("mgrd"), true));
    ASSERT_NE(grid, nullptr);
    auto* scroller = dynamic_cast<XGScrollablePanelWidget*>(grid->getParent());
    ASSERT_NE(scroller, nullptr);
    KaModelCatalog::SubcategoryObj* drives = catalog->findCategory(1)->subcategoryAt(0);
    // Adding the same models three times makes the grid long enough to need scrolling. The ids
    // come from the item count plus one, so they run on through the rounds without repeating.
    for (int round = 0; round < 3; ++round)
        for (KaModelCatalog::ModelObj* m : drives->models)
            grid->addItem(uint32_t(grid->itemCount() + 1), m->name.cString(), m->image(), m, true, false);
    // As the model browser lays it: the scroll panel's width less its bar.
    const XGRect g = grid->getFrame();
    grid->setFrame(XGRect{g.left, g.top, g.left + scroller->getFrame().width() - 16, g.bottom}, false);
    EXPECT_FALSE(scroller->horizontalScrollBar()->isVisible(false));
    // Rounds up, so a part-filled last row counts: 7 items in 3 columns give (7 + 2) / 3 = 3 rows,
    // and the height expected below is then 330.
    const int rows = (grid->itemCount() + grid->columns() - 1) / grid->columns();
    EXPECT_EQ(grid->getFrame().height(), rows * 110 - 10 + 10);
    EXPECT_TRUE(scroller->verticalScrollBar()->isVisible(false));
    port.paintAll();
    XGImage* image = port.captureImage(XGRect{0, 0, port.width(), port.height()});
    // A capture that gives no image skips the picture without failing, unlike the list and header
    // tests, which assert it.
    if (image) {
        EXPECT_TRUE(xgtesting::writePng(artifactsDir() + "/view_inspector.png", image));
        image->release();
    }
    delete catalog;
}

TEST(KaResourceLayouts, LibrarianListsPicture) {
    xgtesting::OffscreenPort port(320, 700);
    KaWidgetFactory factory(JxString(KASMO_SOURCE_DIR "/res/xgscripts"));
    int32_t status = -1;
    XGWidget* view = factory.loadLayout("view_librarian.xml", port.rootWidget(), &status);
    ASSERT_EQ(status, 0);
    auto* list = dynamic_cast<KaLibrarianListBox*>(view->findChild(XGFourCC("plst"), true));
    ASSERT_NE(list, nullptr);
    // Multiples of three are named "Crunch Rhythm", the others "Clean Lead", so the list starts
    // with "Crunch Rhythm 0", "Clean Lead 1", "Clean Lead 2".
    for (int i = 0; i < 40; ++i)
        list->insertItem(-1, ((i % 3 ? "Clean Lead " : "Crunch Rhythm ") + std::to_string(i)).c_str(), i, 1, 0, false);
    list->setCurrentItemIndex(5);
    list->setItemSelected(true, 2, false, false);
    port.paintAll();
    XGImage* image = port.captureImage(XGRect{0, 0, port.width(), port.height()});
    ASSERT_NE(image, nullptr);
    xgtesting::PixelProbe probe(image);
    EXPECT_GT(probe.inkCount(), 1000);
    EXPECT_TRUE(xgtesting::writePng(artifactsDir() + "/view_librarian.png", image));
    image->release();
}

TEST(KaResourceLayouts, HeaderPicture) {
    xgtesting::OffscreenPort port(900, 80);
    KaWidgetFactory factory(JxString(KASMO_SOURCE_DIR "/res/xgscripts"));
    int32_t status = -1;
    XGWidget* header = factory.loadLayout("view_header.xml", port.rootWidget(), &status);
    ASSERT_EQ(status, 0);
    auto* label = dynamic_cast<KaPresetLabelView*>(header->findChild(XGFourCC("pnvw"), true));
    auto* tempo = dynamic_cast<KaTapTempoButton*>(header->findChild(XGFourCC("tapt"), true));
    ASSERT_TRUE(label && tempo);
    ASSERT_NE(tempo->tempoEdit(), nullptr);   // made once the layout was built
    label->setPreset(6, "Crunch Rhythm", true, nullptr);
    tempo->setTempo(120.0f, false, false);
    port.paintAll();
    XGImage* image = port.captureImage(XGRect{0, 0, port.width(), port.height()});
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(xgtesting::writePng(artifactsDir() + "/view_header.png", image));
    image->release();
    // The name sits right of the number, inside the header.
    EXPECT_GT(label->nameEdit()->getFrame().left, label->numberText()->getFrame().right);
    EXPECT_LE(label->getFrameInRoot().right, port.width());
}

// WCAG's relative luminance of a pixel (0xAARRGGBB).
double luminance(uint32_t p) {
    // Takes the low byte of its argument, so the shifts below pick red, green and blue and the
    // alpha is ignored. Bytes up to 10 fall on the straight part of the curve, since 10 / 255 is
    // about 0.0392; larger ones take the power.
    auto channel = [](uint32_t v) {
        const double c = double(v & 0xFF) / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(p >> 16) + 0.7152 * channel(p >> 8) + 0.0722 * channel(p);
}

// The model browser's "None" group tab, as an empty slot shows it: its name
// in the shipped catalogue's colour reads on the tab, chosen or not.
TEST(KaResourceLayouts, BrowsersNoneTabReadsOnItsBackground) {
    xgtesting::OffscreenPort port(900, 700);
    KaWidgetFactory factory(JxString(KASMO_SOURCE_DIR "/res/xgscripts"));
    int32_t status = -1;
    XGWidget* inspector = factory.loadLayout("view_inspector.xml", port.rootWidget(), &status);
    ASSERT_EQ(status, 0);
    ASSERT_NE(inspector, nullptr);
    inspector->findChild(XGFourCC("PRVW"), true)->setVisible(false, false);
    inspector->findChild(XGFourCC("MSVW"), true)->setVisible(true, false);
    auto* selector = dynamic_cast<KaSelector*>(inspector->findChild(XGFourCC("fxsl"), true));
    ASSERT_NE(selector, nullptr);
    std::unique_ptr<KaModelCatalog> catalog(KaModelCatalog::create(JxString(KASMO_SOURCE_DIR "/res")));
    ASSERT_NE(catalog, nullptr);
    // The effect groups as the browser lists them; "None" draws no marker.
    for (int32_t id = 0; id <= 9; ++id) {
        KaModelCatalog::CategoryObj* c = catalog->findCategory(id);
        ASSERT_NE(c, nullptr) << id;
        XGRadioButtonWidget* item = selector->addItem(c->shortName.cString(), c->image(), c->color, c);
        ASSERT_NE(item, nullptr) << id;
        if (id == 0) item->setProperty(KaSelector::kColourProperty, XGVariant::fromColor(XGColor{0, 0, 0, 0}));
    }
    XGRadioButtonWidget* none = selector->group()->buttonAt(0);
    ASSERT_STREQ("None", none->label().getText());
    for (const int chosen : {0, 1}) {
        SCOPED_TRACE(chosen == 0 ? "None chosen" : "another group chosen");
        selector->setValue(chosen, 0, false);
        port.paintAll();
        const XGRect f = none->getFrameInRoot();
        // The name's room: right of the icon, clear of the rounded corners.
        const XGRect room{f.left + none->getIconRect().right + 1, f.top + 3, f.right - 3, f.bottom - 3};
        const std::vector<uint32_t> px = xgtesting::PixelProbe(port.surface()).pixelsIn(room);
        ASSERT_FALSE(px.empty());
        std::map<uint32_t, int> counts;
        // Masking the alpha counts pixels of the same colour together. The most frequent colour is
        // taken as the tab's background, which holds as long as the name covers less of the room
        // than the tab shows.
        for (uint32_t p : px) ++counts[p & 0xFFFFFF];
        const uint32_t background =
            std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
        const double b = luminance(background);
        // 1 is the ratio of a colour with itself, the lowest possible. The best ratio over all the
        // pixels is kept because the smoothed edges of letters mix with the background and only
        // the full strokes show the name's own colour. Black on white would give 1.05 / 0.05 = 21.
        double contrast = 1.0;
        for (uint32_t p : px) {
            const double a = luminance(p);
            contrast = std::max(contrast, (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05));
        }
        // 4.5 is the contrast WCAG asks for normal-sized text at level AA.
        EXPECT_GE(contrast, 4.5) << std::hex << "the name on the tab's " << background;
    }
}

}  // namespace
