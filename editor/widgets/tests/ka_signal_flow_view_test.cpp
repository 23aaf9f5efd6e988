// The signal-flow view and its items off screen: layout, zones, keys,
// selection, buttons, labels, opacities and the category-5 symbol, read
// back through notifications and pixel probes; drags routed through the
// toolkit's drag and drop to recording delegates.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "editor/widgets/KaSFVItem.h"
#include "editor/widgets/KaSignalFlowView.h"
#include "editor/widgets/KaWidgetFactory.h"
#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImage.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/graphics/XGMemoryDrawContext.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/testing/PixelProbe.h"
#include "xg/window/XGDragData.h"

using SFObj = KaSignalFlowData::SFObj;

namespace {

constexpr uint32_t kMove = 5, kDown = 1, kUp = 2;
// The 0xFF1E1E1E probed below, since 30 is 0x1E.
const XGColor kFlowBackground{30, 30, 30, 255};

// A solid square picture for icons.
XGImage* solidImage(uint32_t argb, int size = 48) {
    auto* pixels = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * size_t(size * size)));
    for (int i = 0; i < size * size; ++i) pixels[i] = argb;
    return XGImage::createFromPixels(pixels, size, size, false);
}

// Keeps the source's id and not its pointer, so an entry stays readable even if the item that sent
// it is gone.
struct Notice {
    int code;
    uint32_t source;
};

// The last argument is the pointer handed to setCallback, here the bench's log, so the cast is
// right only for a vector of Notice.
void recordFlow(int code, XGWidget* source, void*, void* user) {
    static_cast<std::vector<Notice>*>(user)->push_back({code, source->getId()});
}

// A view with ten slots of the same ordinary model in a port 20 pixels wider, its notices logged
// and its first paint done. Tests change the slots through data and then call updateItems so that
// the view's items take the change.
struct Bench {
    explicit Bench(int width = 1200) : port(width + 20, 200) {
        white = solidImage(0xFFFFFFFF);
        link(catOrdinary, subOrdinary, ordinary, 1);
        catOrdinary.color = XGColor{200, 100, 0, 255};
        link(catNone, subNone, none, 0);
        link(catSymbol, subSymbol, symbol, 14);
        // The chain is rebuilt after the slots have their models and before the view is given the
        // data, so the view's items are made from a finished chain.
        for (int i = 0; i < 10; ++i) data.slot(i)->model = &ordinary;
        data.rebuildChain();
        view = new KaSignalFlowView(XGFourCC("sfvx"), XGRect{0, 0, width, 100}, kFlowBackground, nullptr);
        port.rootWidget()->addChild(view, false);
        view->setData(&data);
        // Set after setData, so notices sent while the view builds its items never enter the log.
        view->setCallback(recordFlow, &log);
        port.paintAll();
    }
    ~Bench() { white->release(); }
    // A model in a category of its own, known to the unit, drawn as the white square.
    void link(KaModelCatalog::CategoryObj& c, KaModelCatalog::SubcategoryObj& sub, KaModelCatalog::ModelObj& m,
              int32_t id) {
        c.id = id;
        white->retain();
        c.cachedImage = white;
        // Ties model to subcategory to category, the way up by which an item's colour and category
        // id can be reached from its model.
        sub.parent = &c;
        m.owner = &sub;
        m.status = 0;
    }
    // Centre of a block item's body (below its label strip), in root coordinates.
    XGPoint body(KaSFVItem* item, int y = 70) const {
        // The view stands at the root's origin, so an item's frame already is in root coordinates.
        // The default y of 70 lies below the label strip in a view 100 high.
        const XGRect f = item->getFrame();
        return XGPoint{(f.left + f.right) / 2, y};
    }
    // Gives one source's codes in the order sent. A block's source id is 100 plus its slot, so
    // codes(102) asks about the block at slot 2, although numbers in that range also serve as
    // notification codes.
    std::vector<int> codes(uint32_t source) const {
        std::vector<int> out;
        for (const Notice& n : log)
            if (n.source == source) out.push_back(n.code);
        return out;
    }
    void click(const XGPoint& p) {
        port.mouse(kDown, 0, p, 0);
        port.mouse(kUp, 0, p, 0);
    }

    xgtesting::OffscreenPort port;
    XGImage* white = nullptr;
    KaModelCatalog::CategoryObj catOrdinary, catNone, catSymbol;
    KaModelCatalog::SubcategoryObj subOrdinary, subNone, subSymbol;
    KaModelCatalog::ModelObj ordinary, none, symbol;
    KaSignalFlowData data{nullptr};
    KaSignalFlowView* view = nullptr;
    std::vector<Notice> log;
};

const uint32_t kView = XGFourCC("sfvx");

}  // namespace

TEST(SignalFlowView, TwelveColumnsAt1200And1205Pixels) {
    for (int width : {1200, 1205}) {
        SCOPED_TRACE(width);
        Bench b(width);
        // A column is the width divided by 12 in whole pixels, 100 for both 1200 and 1205, and an
        // item is inset by 2 on each side. Slot 0 stands in the second column, so it runs from 102
        // to 198.
        EXPECT_EQ((XGRect{2, 0, 98, 100}), b.view->inputItem()->getFrame());
        EXPECT_EQ((XGRect{102, 0, 198, 100}), b.view->blockItem(0)->getFrame());
        EXPECT_EQ((XGRect{1002, 0, 1098, 100}), b.view->blockItem(9)->getFrame());
        EXPECT_EQ((XGRect{1102, 0, 1198, 100}), b.view->outputItem()->getFrame());
        // The line runs between the icon centres of input and output.
        EXPECT_EQ((XGPoint{50, 50}), b.view->lineStart());
        EXPECT_EQ((XGPoint{1150, 50}), b.view->lineEnd());
        xgtesting::PixelProbe probe(b.port.surface());
        // The grey line shows between the icons; past 12 columns only the background.
        EXPECT_EQ(0xFF808080u, probe.at(100, 50));
        EXPECT_EQ(0xFF1E1E1Eu, probe.at(1199, 50));
        // At 1205 the 5 pixels left over by the division belong to no column and show the
        // background. At 1200 the point lies outside the view, so it isn't probed.
        if (width == 1205) { EXPECT_EQ(0xFF1E1E1Eu, probe.at(1203, 50)); }
        // A new frame lays the items out again.
        b.view->setFrame(XGRect{0, 0, 600, 100}, true);
        EXPECT_EQ((XGRect{52, 0, 98, 100}), b.view->blockItem(0)->getFrame());
    }
}

TEST(SignalFlowView, DropZonesAroundTheDraggedBlock) {
    Bench b;
    JxArray<KaSFDropZone> zones;
    b.view->buildDropZones(b.view->blockItem(4), zones);
    struct Z {
        int type, slot, left, right;
    };
    // With columns of 100, the left half of a block's column is a zone of type 2 and the right
    // half one of type 3. The dragged block's own zone, type 0, takes in half of each neighbour:
    // 450 to 650 for the column 500 to 600. The first and last zones reach half a column into the
    // input and the output, so the zones tile 50 to 1150 without a gap.
    const std::vector<Z> expected = {
        {2, 0, 50, 150},  {3, 0, 150, 200}, {2, 1, 200, 250}, {3, 1, 250, 300}, {2, 2, 300, 350},
        {3, 2, 350, 400}, {2, 3, 400, 450}, {0, 4, 450, 650}, {3, 5, 650, 700}, {2, 6, 700, 750},
        {3, 6, 750, 800}, {2, 7, 800, 850}, {3, 7, 850, 900}, {2, 8, 900, 950}, {3, 8, 950, 1000},
        {2, 9, 1000, 1050}, {3, 9, 1050, 1150},
    };
    ASSERT_EQ(expected.size(), zones.count());
    for (uint32_t i = 0; i < zones.count(); ++i) {
        SCOPED_TRACE(i);
        const KaSFDropZone& z = zones.at(i);
        EXPECT_EQ(expected[i].type, z.type);
        EXPECT_EQ(expected[i].slot, z.slot);
        EXPECT_EQ(expected[i].left, z.left);
        EXPECT_EQ(expected[i].right, z.right);
        EXPECT_EQ(0, z.top);
        EXPECT_EQ(100, z.bottom);
        EXPECT_EQ(b.data.slot(4), z.target);
    }
    // At the chain's start the wide zone reaches into the input's column: the block's 100 to 200
    // becomes 50 to 250. The array is reused, so each call has to replace what the last one left;
    // a null item leaves it empty.
    b.view->buildDropZones(b.view->blockItem(0), zones);
    ASSERT_GE(zones.count(), 1u);
    EXPECT_EQ(0, zones.at(0).type);
    EXPECT_EQ(50, zones.at(0).left);
    EXPECT_EQ(250, zones.at(0).right);
    EXPECT_EQ(3, zones.at(1).type);
    b.view->buildDropZones(nullptr, zones);
    EXPECT_EQ(0u, zones.count());
}

TEST(SignalFlowView, ArrowKeysWalkTheChainAndWrap) {
    Bench b;
    // The view must be focusable before the highlight, which is expected to give it the keyboard
    // focus; the keys below are sent to the port and reach the view through that focus.
    b.view->setFlags(kXGWidgetFocusable, true, false);
    b.view->highlightItem(1, 0, 0);
    ASSERT_EQ(b.view->outputItem(), b.view->selectedItem());
    EXPECT_EQ(b.view, b.port.rootWidget()->getFocusWidget());
    b.port.key(1, 59, 0);  // Up on the output: the input
    EXPECT_EQ(b.view->inputItem(), b.view->selectedItem());
    EXPECT_FALSE(b.view->outputItem()->isSelected());
    b.port.key(1, 60, 0);  // Down on the input: the output
    EXPECT_EQ(b.view->outputItem(), b.view->selectedItem());
    b.port.key(1, 62, 0);  // Right: the input again
    b.port.key(1, 62, 0);  // then the block at slot 0
    EXPECT_EQ(b.view->itemAtPosition(0), b.view->selectedItem());
    // After a move in the model the keys follow the slots, not the items.
    ASSERT_TRUE(b.data.moveBlock(b.data.slot(0), 3, false));
    b.port.key(1, 61, 0);  // block0 now stands at slot 3: before it, block3 at slot 2
    EXPECT_EQ(b.view->blockItem(3), b.view->selectedItem());
    b.port.key(1, 62, 0);
    EXPECT_EQ(b.view->blockItem(0), b.view->selectedItem());
    // Without a selection the keys do nothing.
    b.view->setData(&b.data);
    b.port.key(1, 62, 0);
    EXPECT_EQ(nullptr, b.view->selectedItem());
    // Each selection reached the controller as the view's 106.
    int selections = 0;
    for (const Notice& n : b.log) selections += n.source == kView && n.code == 106;
    // One for highlightItem and six for the keys sent while an item was selected: Up, Down, Right,
    // Right, Left, Right. The key after setData adds none.
    EXPECT_EQ(7, selections);
}

TEST(SignalFlowView, AClickOnTheSelectedItemGives103Only) {
    Bench b;
    KaSFVItem* item = b.view->blockItem(2);
    b.click(b.body(item));
    EXPECT_EQ(item, b.view->selectedItem());
    EXPECT_EQ(std::vector<int>{106}, b.codes(kView));
    b.log.clear();
    b.click(b.body(item));
    EXPECT_EQ(item, b.view->selectedItem());
    const std::vector<int> fromItem = b.codes(102);
    EXPECT_NE(fromItem.end(), std::find(fromItem.begin(), fromItem.end(), 103));
    EXPECT_EQ(fromItem.end(), std::find(fromItem.begin(), fromItem.end(), 106));
    EXPECT_TRUE(b.codes(kView).empty());
    // A repeated 106 from the selected item is swallowed without a redraw.
    b.port.damage.clear();
    // Sent straight from the item, as if it had been selected once more; an empty damage list
    // shows that nothing was asked to be redrawn.
    item->notify(106, nullptr);
    EXPECT_TRUE(b.port.damage.empty());
    EXPECT_TRUE(b.codes(kView).empty());
    // Selecting another item clears the first.
    b.click(b.body(b.view->blockItem(5)));
    EXPECT_FALSE(item->isSelected());
    EXPECT_EQ(b.view->blockItem(5), b.view->selectedItem());
    // The selected item's bar runs along the view's bottom in its colour.
    b.port.paintAll();
    xgtesting::PixelProbe probe(b.port.surface());
    // 0xFFC86400 is the category's colour 200, 100, 0. x = 10 is far from the selected block at
    // slot 5, which shows that the bar crosses the view and does not stay under the item.
    EXPECT_EQ(0xFFC86400u, probe.at(10, 99));
}

TEST(SignalFlowView, BannerShowsExactlyWithText) {
    Bench b;
    b.view->setBannerText("Too many blocks");
    EXPECT_TRUE(b.view->banner()->isVisible(true));
    EXPECT_STREQ("Too many blocks", b.view->banner()->getText());
    EXPECT_EQ((XGRect{0, 0, 1200, 18}), b.view->banner()->getFrame());
    b.port.paintAll();
    {
        xgtesting::PixelProbe probe(b.port.surface());
        const XGColor c = probe.colorAt(3, 3);  // the red wash over the background
        // The background has equal red and green, so a lead of more than 30 can only come from the
        // wash.
        EXPECT_GT(int(c.r), int(c.g) + 30);
    }
    b.view->setBannerText("");
    EXPECT_FALSE(b.view->banner()->isVisible(true));
    b.view->setBannerText(nullptr);
    EXPECT_FALSE(b.view->banner()->isVisible(true));
}

TEST(SignalFlowView, ButtonsSitAboveTheHoveredIcon) {
    Bench b(1200);
    b.view->setFrame(XGRect{0, 0, 1200, 140}, false);
    SFObj* removable = b.data.slot(3);
    removable->canBypass = removable->canClear = true;
    SFObj* fixed = b.data.slot(6);
    fixed->canBypass = fixed->bypassAssignable = true;
    b.view->updateItems(false);

    b.port.mouse(kMove, 0, b.body(b.view->blockItem(3), 100), 0);
    ASSERT_TRUE(b.view->bypassButton()->isVisible(true));
    ASSERT_TRUE(b.view->deleteButton()->isVisible(true));
    const XGRect icon = b.view->blockItem(3)->iconFrame();
    const int cx = (icon.left + icon.right) / 2;
    const XGRect toggle = b.view->bypassButton()->getFrame(), del = b.view->deleteButton()->getFrame();
    // With both shown, the toggle ends 4 pixels left of the icon's centre and the delete button
    // starts 4 right of it, leaving a gap of 8; both end 1 pixel above the icon.
    EXPECT_EQ(cx - 4, toggle.right);
    EXPECT_EQ(cx + 4, del.left);
    EXPECT_EQ(icon.top - 1, toggle.bottom);
    EXPECT_EQ(icon.top - 1, del.bottom);
    EXPECT_EQ(b.view->blockItem(3), b.view->bypassButton()->item);
    EXPECT_EQ(0, b.view->bypassButton()->getValue());

    // Leaving hides both; a block that can only be bypassed gets the toggle centred.
    b.port.mouse(kMove, 0, b.body(b.view->blockItem(6), 100), 0);
    ASSERT_TRUE(b.view->bypassButton()->isVisible(true));
    EXPECT_FALSE(b.view->deleteButton()->isVisible(true));
    const XGRect icon6 = b.view->blockItem(6)->iconFrame();
    const XGRect toggle6 = b.view->bypassButton()->getFrame();
    EXPECT_EQ((icon6.left + icon6.right) / 2 - toggle6.width() / 2, toggle6.left);
    // The label strip hides them again.
    b.port.mouse(kMove, 0, b.body(b.view->blockItem(6), 5), 0);
    EXPECT_FALSE(b.view->bypassButton()->isVisible(true));
    // A new model set drops the items the buttons remembered.
    b.view->setData(&b.data);
    EXPECT_EQ(nullptr, b.view->bypassButton()->item);
}

TEST(SignalFlowItem, FootswitchLabelAndLabelStrip) {
    Bench b;
    SFObj* assigned = b.data.slot(1);
    assigned->bypassAssignable = true;
    assigned->bypassSwitch = 3;
    SFObj* free = b.data.slot(2);
    free->bypassAssignable = true;
    b.view->updateItems(false);
    KaSFVItem* one = b.view->blockItem(1);
    KaSFVItem* two = b.view->blockItem(2);
    // Three cases: an assignable block with a switch shows its label, one without a switch has a
    // label that stays hidden until hovered, and one that is not assignable has no label at all,
    // so its pointer is null and must be checked before use.
    ASSERT_NE(nullptr, one->bypassLabel());
    EXPECT_STREQ("FS3", one->bypassLabel()->getText());
    EXPECT_TRUE(one->bypassLabel()->isVisible(true));
    ASSERT_NE(nullptr, two->bypassLabel());
    EXPECT_FALSE(two->bypassLabel()->isVisible(true));
    EXPECT_EQ(nullptr, b.view->blockItem(3)->bypassLabel());

    // Hovering shows "(None)"; the top 11 pixels make it hot and give 109.
    b.log.clear();
    b.port.mouse(kMove, 0, b.body(two, 60), 0);
    EXPECT_TRUE(two->bypassLabel()->isVisible(true));
    EXPECT_STREQ("(None)", two->bypassLabel()->getText());
    EXPECT_FALSE(two->bypassLabel()->hot);
    EXPECT_EQ(108, b.codes(102).back());
    // 108 was sent for the pointer over the body, and 109 comes when it crosses into the strip, so
    // 109 means leaving the body and not necessarily the block.
    b.port.mouse(kMove, 0, b.body(two, 11), 0);
    EXPECT_TRUE(two->bypassLabel()->hot);
    EXPECT_EQ((XGColor{255, 255, 255, 255}), two->bypassLabel()->label().getColor());
    EXPECT_EQ(109, b.codes(102).back());
    // Leaving: hidden again, cold, and 109.
    b.log.clear();
    b.port.mouse(kMove, 0, b.body(one, 60), 0);
    EXPECT_FALSE(two->bypassLabel()->isVisible(true));
    EXPECT_FALSE(two->bypassLabel()->hot);
    const std::vector<int> left = b.codes(102);
    EXPECT_NE(left.end(), std::find(left.begin(), left.end(), 109));
    EXPECT_TRUE(one->bypassLabel()->isVisible(true));
    // The assignment going away removes the label at the next refresh.
    assigned->bypassAssignable = false;
    one->update(true);
    EXPECT_EQ(nullptr, one->bypassLabel());

    const std::pair<uint8_t, const char*> names[] = {{1, "FS1"}, {8, "FS8"}, {9, "EXP Toe"}, {14, "EXP 1"},
                                                     {15, "EXP 2"}, {0, "(None)"}, {10, "(None)"}};
    // 0 means no switch, and numbers without a name of their own, such as 10, give the same text
    // as 0.
    for (auto [index, name] : names) EXPECT_STREQ(name, kaBypassSwitchName(index)) << int(index);
}

TEST(SignalFlowItem, PressOnTheLabelOfAnEmptyBlockSelects) {
    Bench b;
    SFObj* obj = b.data.slot(4);
    obj->bypassAssignable = true;
    obj->bypassSwitch = 1;
    b.view->updateItems(false);
    KaSFVItem* item = b.view->blockItem(4);
    // y = 5 lies in the label strip. With a model in the slot the press sends 105 and leaves the
    // block unselected; with the empty model the same press selects it and sends no 105.
    b.click(b.body(item, 5));
    const std::vector<int> first = b.codes(104);
    EXPECT_NE(first.end(), std::find(first.begin(), first.end(), 105));
    EXPECT_FALSE(item->isSelected());
    obj->model = &b.none;
    b.view->updateItems(false);
    b.log.clear();
    b.click(b.body(item, 5));
    const std::vector<int> second = b.codes(104);
    EXPECT_EQ(second.end(), std::find(second.begin(), second.end(), 105));
    EXPECT_TRUE(item->isSelected());
}

TEST(SignalFlowItem, IconOpacityTable) {
    Bench b;
    SFObj* bypassed = b.data.slot(0);
    bypassed->bypassed = true;
    b.data.slot(1)->model = &b.none;
    b.data.slot(3)->model = nullptr;
    b.view->updateItems(false);
    // Opacity follows the slot's state: 0.4 when bypassed, 0.6 for the "none" model or a null one,
    // and 1 for an ordinary block.
    EXPECT_FLOAT_EQ(0.4f, b.view->blockItem(0)->icon()->getOpacity());
    EXPECT_FLOAT_EQ(0.6f, b.view->blockItem(1)->icon()->getOpacity());
    // Captions read on the dark view: empty blocks in the disabled text colour, others in the secondary.
    EXPECT_EQ((XGColor{0x6B, 0x70, 0x78, 255}), b.view->blockItem(1)->caption()->label().getColor());
    EXPECT_EQ((XGColor{0xA2, 0xA7, 0xB0, 255}), b.view->blockItem(2)->caption()->label().getColor());
    XGMemoryDrawContextGDIplus dc(XGSize{1, 1});
    dc.setFont(b.view->blockItem(1)->caption()->label().getFont(), b.view->blockItem(1)->caption()->label().getFontSize());
    EXPECT_GE(float(b.view->blockItem(1)->caption()->getFrame().height()), dc.fontAscent() + dc.fontDescent())
        << "the caption is cut";
    EXPECT_FLOAT_EQ(1.0f, b.view->blockItem(2)->icon()->getOpacity());
    EXPECT_FLOAT_EQ(0.6f, b.view->blockItem(3)->icon()->getOpacity());
    EXPECT_FLOAT_EQ(1.0f, b.view->inputItem()->icon()->getOpacity());
    b.view->blockItem(2)->setDragging(true);
    b.view->blockItem(0)->setDragging(true);
    // Dragging replaces the other opacity and isn't multiplied with it: the bypassed block 0 shows
    // 0.33 as well, not 0.4 x 0.33.
    EXPECT_FLOAT_EQ(0.33f, b.view->blockItem(2)->icon()->getOpacity());
    EXPECT_FLOAT_EQ(0.33f, b.view->blockItem(0)->icon()->getOpacity());

    // The pixels: white icons over the dark view at 1.0, 0.4 and 0.33.
    b.view->blockItem(0)->setDragging(false);
    // Block 0 is back at its bypassed 0.4 while block 2 stays at 0.33, so one paint shows all
    // three levels.
    b.port.paintAll();
    xgtesting::PixelProbe probe(b.port.surface());
    auto level = [&](int slot) {
        const XGRect r = b.view->blockItem(slot)->iconFrame();
        return int(probe.colorAt((r.left + r.right) / 2, r.top + 8).r);  // above the caption
    };
    EXPECT_NEAR(255, level(4), 2);
    // White over a background of 30 adds the opacity times 225: 0.4 gives 30 + 90 = 120, and 0.33
    // gives 30 + 74 = 104. The tolerance takes up rounding in the blend.
    EXPECT_NEAR(30 + int(std::lround(0.4 * 225)), level(0), 3);
    EXPECT_NEAR(30 + int(std::lround(0.33 * 225)), level(2), 3);
}

TEST(SignalFlowItem, ADragStartsAtFourPixelsForBlocksOnly) {
    Bench b;
    KaSFVItem* item = b.view->blockItem(5);
    const XGPoint p = b.body(item);
    struct Step {
        int dx, dy;
        bool drag;
    };
    // The third step starts a drag although neither offset reaches 4 and the straight distance is
    // about 3.6; the offsets added up, 2 + 3 = 5, pass the limit, while 3 + 0 does not.
    for (const Step s : {Step{0, 3, false}, Step{3, 0, false}, Step{2, 3, true}}) {
        SCOPED_TRACE(std::to_string(s.dx) + "," + std::to_string(s.dy));
        b.log.clear();
        b.port.mouse(kDown, 0, p, 0);
        b.port.mouse(kMove, 0, XGPoint{p.x + s.dx, p.y + s.dy}, 0);
        const std::vector<int> codes = b.codes(105);
        // Here 105 is the source, the block at slot 5, and 104 the code that starts a drag.
        EXPECT_EQ(s.drag, std::find(codes.begin(), codes.end(), 104) != codes.end());
        b.port.mouse(kUp, 0, XGPoint{p.x + s.dx, p.y + s.dy}, 0);
    }
    // One drag per press.
    b.log.clear();
    b.port.mouse(kDown, 0, p, 0);
    b.port.mouse(kMove, 0, XGPoint{p.x + 10, p.y}, 0);
    b.port.mouse(kMove, 0, XGPoint{p.x + 20, p.y}, 0);
    b.port.mouse(kUp, 0, XGPoint{p.x + 20, p.y}, 0);
    const std::vector<int> codes = b.codes(105);
    EXPECT_EQ(1, std::count(codes.begin(), codes.end(), 104));
    // The input never starts one.
    b.log.clear();
    const XGPoint in = b.body(b.view->inputItem());
    b.port.mouse(kDown, 0, in, 0);
    b.port.mouse(kMove, 0, XGPoint{in.x + 10, in.y + 10}, 0);
    b.port.mouse(kUp, 0, XGPoint{in.x + 10, in.y + 10}, 0);
    const std::vector<int> inCodes = b.codes(XGFourCC("inpt"));
    EXPECT_EQ(inCodes.end(), std::find(inCodes.begin(), inCodes.end(), 104));
}

TEST(SignalFlowItem, CategoryFiveDrawsItsSymbol) {
    Bench b;
    // The symbol's category has the id 14. Blocks 2 and 3 differ only in the bypass, so their
    // pixels can be compared at the same offsets in each item.
    b.data.slot(2)->model = &b.symbol;
    b.data.slot(3)->model = &b.symbol;
    b.data.slot(3)->bypassed = true;
    b.view->updateItems(false);
    KaSFVItem* item = b.view->blockItem(2);
    EXPECT_FALSE(item->icon()->isVisible(false));
    EXPECT_FALSE(item->caption()->isVisible(false));
    EXPECT_EQ(24, item->icon()->getFrame().width());
    EXPECT_TRUE(b.view->blockItem(4)->caption()->isVisible(false));
    b.port.paintAll();
    xgtesting::PixelProbe probe(b.port.surface());
    const XGRect f = item->getFrame();
    const XGRect icon = item->icon()->getFrame();
    // The icon's frame is relative to its item, so the item's left is added for root coordinates;
    // the item's top is 0, so T needs nothing added.
    const int L = f.left + icon.left, T = icon.top, mid = (icon.top + icon.bottom) / 2;
    // The signal enters from the left along the middle, in grey.
    EXPECT_EQ(0xFF808080u, probe.at(L + 2, mid));
    // The ring's bottom below the middle.
    int ringInk = 0;
    // Counts full-grey pixels down the symbol's centre column from 4 below the middle, so the
    // ring's exact row doesn't matter and the line along the middle isn't counted.
    for (int y = mid + 4; y < icon.bottom; ++y) ringInk += probe.at(L + 12, y) == 0xFF808080u;
    EXPECT_GT(ringInk, 0);
    // Bypassed: the strokes in half grey, nothing along the middle.
    const XGRect g = b.view->blockItem(3)->getFrame();
    EXPECT_EQ(0xFF404040u, probe.at(g.left + icon.left + 9, T + 8));
    // The unbypassed symbol covers the signal line inside its ring; the bypassed one lets it through.
    EXPECT_EQ(0xFF1E1E1Eu, probe.at(L + 12, mid));
    EXPECT_EQ(0xFF808080u, probe.at(g.left + icon.left + 12, mid));
    // These changes serve only the kept picture: a selected block, a bypassed one, an empty one
    // and the banner appear in it together.
    b.view->blockItem(6)->setSelected();
    b.data.slot(7)->bypassed = true;
    b.data.slot(8)->model = &b.none;
    b.view->setBannerText("Not enough DSP for this block.");
    b.view->updateItems(false);
    b.port.paintAll();
    EXPECT_TRUE(xgtesting::keepPicture(b.port, KASMO_TEST_ARTIFACTS_DIR, "signal_flow_view.png"));
    // Its drag picture is the symbol, 24 x 48.
    XGImage* picture = item->dragImage();
    ASSERT_NE(nullptr, picture);
    EXPECT_EQ(24, picture->width());
    EXPECT_EQ(48, picture->height());
    picture->release();
    XGImage* block = b.view->blockItem(5)->dragImage();
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(48, block->width());
    xgtesting::PixelProbe blockProbe(block);
    EXPECT_EQ(0xFFFFFFFFu, blockProbe.at(24, 24));
    block->release();
}

TEST(SignalFlowView, DragDataNamesOnlyTheViewsOwnItems) {
    Bench b;
    Bench other;
    // Packs the address itself, as its first size bytes. A size of 4 cuts a 64-bit address in two,
    // which is the damaged case tested below.
    auto payload = [](const void* address, uint32_t size) {
        auto d = std::make_unique<XGDragData>();
        uintptr_t a = reinterpret_cast<uintptr_t>(address);
        d->add(kKaSFDragItem, &a, size, 1, 0);
        return d;
    };
    KaSFVItem* mine = b.view->blockItem(4);
    EXPECT_EQ(mine, b.view->itemFromDragData(payload(mine, sizeof(uintptr_t)).get()));
    EXPECT_EQ(b.view->inputItem(), b.view->itemFromDragData(payload(b.view->inputItem(), sizeof(uintptr_t)).get()));
    // Another view's item, a cut address, a stale item and a wild address are refused unread.
    EXPECT_EQ(nullptr, b.view->itemFromDragData(payload(other.view->blockItem(4), sizeof(uintptr_t)).get()));
    EXPECT_EQ(nullptr, b.view->itemFromDragData(payload(mine, 4).get()));
    auto* stale = new KaSFVItem(1, b.data.slot(0));
    // The address is packed while the item lives and looked up after its deletion, so the view may
    // only compare it with its own items, not read through it.
    auto staleData = payload(stale, sizeof(uintptr_t));
    delete stale;
    EXPECT_EQ(nullptr, b.view->itemFromDragData(staleData.get()));
    EXPECT_EQ(nullptr, b.view->itemFromDragData(payload(reinterpret_cast<void*>(0x10), sizeof(uintptr_t)).get()));
    EXPECT_EQ(nullptr, b.view->itemFromDragData(nullptr));
    XGDragData empty;
    EXPECT_EQ(nullptr, b.view->itemFromDragData(&empty));
    // The view takes drags of either format, and anything while it previews.
    auto block = std::make_unique<XGDragData>();
    block->add(kKaSFDragBlock, "x", 1, 1, 0);
    EXPECT_TRUE(b.view->acceptsDrop(nullptr, block.get()));
    EXPECT_FALSE(b.view->acceptsDrop(nullptr, &empty));
    std::unique_ptr<KaSignalFlowData> preview(b.data.clone());
    // The items stay and only the objects behind them change: mine shows the preview's block4
    // until null puts the bench's data back. The test owns the clone, and unsets it before it
    // goes.
    b.view->setPreviewData(preview.get());
    EXPECT_TRUE(b.view->acceptsDrop(nullptr, &empty));
    EXPECT_EQ(preview->find("block4"), mine->object());
    b.view->setPreviewData(nullptr);
    EXPECT_EQ(b.data.find("block4"), mine->object());
}

namespace {

// Plays both the source and the target of a drag and writes their calls into one list, so the
// order between the two sides can be checked. Positions go into the entries, as in "enter@300".
class RecordingDelegates : public ISignalFlowDragSourceDelegate, public ISignalFlowDropTargetDelegate {
public:
    void beginDrag(KaSFVItem* item) override {
        calls.push_back("begin");
        began = item;
    }
    void dragFeedback(XGDropResult*) override { calls.push_back("feedback"); }
    void dragEnd(bool here, XGDropResult*) override { calls.push_back(here ? "end-here" : "end-away"); }
    bool drop(XGWidget*, const XGPoint& p, void*, XGDropResult*) override {
        calls.push_back("drop@" + std::to_string(p.x));
        return true;
    }
    void dragOver(XGWidget*, bool entered, const XGPoint& p, uint32_t, XGDragData* data, uint32_t,
                  XGDropResult* result) override {
        calls.push_back(std::string(entered ? "enter@" : "over@") + std::to_string(p.x));
        over = data;
        result->effect = 1;
        result->format = kKaSFDragItem;
    }
    void dragLeave(XGWidget*, XGDragData*) override { calls.push_back("leave"); }
    std::vector<std::string> calls;
    KaSFVItem* began = nullptr;
    XGDragData* over = nullptr;
};

}  // namespace

TEST(SignalFlowView, DragsRunThroughTheToolkitToTheDelegates) {
    Bench b;
    RecordingDelegates rec;
    b.view->setDragSourceDelegate(&rec);
    b.view->setDropTargetDelegate(&rec);
    KaSFVItem* item = b.view->blockItem(4);
    const XGPoint p = b.body(item);
    b.port.mouse(kDown, 0, p, 0);
    b.port.mouse(kMove, 0, XGPoint{p.x + 10, p.y}, 0);
    // The delegate only notes the start and sets no drag going, so the log holds just "begin", and
    // the rest of the drag is played by hand below.
    ASSERT_EQ(std::vector<std::string>{"begin"}, rec.calls);
    EXPECT_EQ(item, rec.began);
    b.port.mouse(kUp, 0, XGPoint{p.x + 10, p.y}, 0);

    // The payload the controller would send, routed by the root.
    XGRootWidget* root = b.port.rootWidget();
    XGDragData data;
    const uintptr_t address = reinterpret_cast<uintptr_t>(item);
    data.add(kKaSFDragItem, &address, sizeof address, 0, 0);
    EXPECT_EQ(b.view, root->findDropTarget(true, XGPoint{300, 50}, &data));
    XGDropResult result;
    root->dragOver(true, XGPoint{300, 50}, 0, &data, 3, &result);
    // The root passes on the first position as an enter and the next one, over the same view, as
    // an over.
    root->dragOver(true, XGPoint{320, 50}, 0, &data, 3, &result);
    EXPECT_EQ(b.view->blockItem(4), b.view->itemFromDragData(rec.over));
    EXPECT_TRUE(root->drop(true, XGPoint{320, 50}, data.find(kKaSFDragItem), &result));
    root->onDragSourceEnd(true, &result);
    // Only the first four calls are compared, so whatever the end of the drag adds is left open.
    // The min keeps the range inside the list if fewer came; a short list then fails the
    // comparison.
    EXPECT_EQ((std::vector<std::string>{"begin", "enter@300", "over@320", "drop@320"}),
              std::vector<std::string>(rec.calls.begin(), rec.calls.begin() + std::min<size_t>(4, rec.calls.size())));
}

TEST(SignalFlowView, TheEditorLayoutBuildsTheContainerAndTheView) {
    KaWidgetFactory factory(KASMO_SOURCE_DIR "/res/xgscripts");
    int32_t status = -1;
    xgtesting::OffscreenPort port(610, 610);
    XGWidget* editor = factory.loadLayout("view_editor.xml", port.rootWidget(), &status);
    ASSERT_EQ(0, status);
    ASSERT_NE(nullptr, editor);
    auto* container = dynamic_cast<KaSignalFlowContainerView*>(editor->findChild(XGFourCC("sfvc"), true));
    ASSERT_NE(nullptr, container);
    KaSignalFlowView* view = container->view();
    ASSERT_NE(nullptr, view);
    EXPECT_EQ(view, editor->findChild(XGFourCC("sfvx"), true));
    EXPECT_TRUE(view->getFlags() & kXGWidgetFocusable);
    EXPECT_EQ(XGFourCC("panl"), view->typeCode());
    EXPECT_EQ((XGRect{0, 0, 610, 150}), view->getFrame());

    KaSignalFlowData data(nullptr);
    data.rebuildChain();
    view->setData(&data);
    EXPECT_EQ((XGRect{52, 0, 98, 150}), view->blockItem(0)->getFrame());  // colW 50
    port.paintAll();
    {
        xgtesting::PixelProbe probe(port.surface());
        EXPECT_NE(0xFF4C9FFEu, probe.at(0, 52 + 40));  // no ring without focus
    }
    // A press inside the view gives it the keyboard focus, and the container rings it.
    port.mouse(kDown, 0, XGPoint{125, 52 + 120}, 0);
    port.mouse(kUp, 0, XGPoint{125, 52 + 120}, 0);
    EXPECT_EQ(view, port.rootWidget()->getFocusWidget());
    // The press was at x = 125, in the column from 100 to 150 that belongs to slot 1, and 120
    // pixels down the view, well below the label strip.
    EXPECT_EQ(view->blockItem(1), view->selectedItem());
    port.paintAll();
    xgtesting::PixelProbe probe(port.surface());
    EXPECT_EQ(0xFF4C9FFEu, probe.at(0, 52 + 40));
    EXPECT_EQ(0xFF4C9FFEu, probe.at(1, 52 + 40));
    // The ring is two pixels wide at the container's left edge: columns 0 and 1 carry its colour,
    // and column 2 doesn't.
    EXPECT_NE(0xFF4C9FFEu, probe.at(2, 52 + 40));
}
