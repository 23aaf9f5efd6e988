// The drop-down menu: holding it opens the list, holding longer starts the
// rename (unless renaming is off), a commit reports only a changed name,
// once, and a popup-mode menu without items opens nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/widgets/KaPopupMenu.h"
#include "editor/widgets/KaWidgetFactory.h"
#include "xg/graphics/XGImage.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/testing/PixelProbe.h"
#include "xg/testing/RecordingDrawContext.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGTextWidget.h"

namespace {

struct Renames : XGWidget::INotifyReceiver {
    std::vector<std::string> names;
    void onWidgetNotify(int code, XGWidget*, void* data, void*) override {
        if (code == KaPopupMenu::kRenamed) names.emplace_back(static_cast<const char*>(data));
    }
};

class PopupMenuTest : public ::testing::Test {
protected:
    KaPopupMenu* make(const char* id, int items) {
        KaWidgetFactory factory{JxString(".")};
        auto* m = dynamic_cast<KaPopupMenu*>(factory.createTextMenu(XGFourCC(id[0] == 't' ? "tsel" : "sspu"), 0));
        EXPECT_NE(m, nullptr);
        m->setFrame(XGRect{100, 10, 260, 34}, false);
        for (int i = 0; i < items; ++i) m->addItem(-1, ("Preset " + std::to_string(i)).c_str(), i, nullptr, 0);
        port.rootWidget()->setFrame(XGRect{0, 0, 400, 300}, false);
        port.rootWidget()->addChild(m, false);
        m->broadcastCommand(0x80000001u, nullptr);
        m->setValue(0, 0, false);
        m->setController(&renames, nullptr);
        port.paintAll();
        return m;
    }
    void press() { port.mouse(1, 0, XGPoint{150, 20}, 0); }
    void release() { port.mouse(2, 0, XGPoint{150, 20}, 0); }
    xgtesting::OffscreenPort port{400, 300};
    Renames renames;
};

TEST_F(PopupMenuTest, HoldingOpensTheListThenStartsTheRename) {
    KaPopupMenu* m = make("sspu", 3);
    press();
    EXPECT_TRUE(m->menu()->isOpen());
    port.tick(1000);
    port.tick(1400);
    EXPECT_TRUE(m->menu()->isOpen());
    EXPECT_FALSE(m->isRenaming());
    port.tick(1600);
    EXPECT_TRUE(m->isRenaming());
    EXPECT_FALSE(m->menu()->isOpen());
    EXPECT_TRUE(m->renameEditor()->isVisible(false));
    EXPECT_STREQ(m->renameEditor()->getText(), m->getText());
    release();
}

TEST_F(PopupMenuTest, HoldingWithRenamingOffOnlyOpensTheList) {
    KaPopupMenu* m = make("sspu", 3);
    m->setRenameAllowed(false);
    press();
    port.tick(1000);
    port.tick(2000);
    EXPECT_FALSE(m->isRenaming());
    EXPECT_TRUE(m->menu()->isOpen());
    release();
    // A release stops the timing: a later press starts afresh.
    m->setRenameAllowed(true);
    m->menu()->dismiss();
    press();
    port.tick(3000);
    port.tick(3400);
    EXPECT_FALSE(m->isRenaming());
    release();
}

TEST_F(PopupMenuTest, OnlyAChangedNameIsReportedOnce) {
    KaPopupMenu* m = make("sspu", 3);
    const std::string before = m->getText();
    m->beginRename();
    ASSERT_TRUE(m->isRenaming());
    m->renameEditor()->onEditCommitted(before.c_str());
    EXPECT_TRUE(renames.names.empty());
    m->renameEditor()->onEditCommitted("My Lead");
    ASSERT_EQ(renames.names.size(), 1u);
    EXPECT_EQ(renames.names[0], "My Lead");
    EXPECT_EQ(std::string(m->getText()), before);  // the owner renames the item
    m->renameEditor()->onEditEnded(0);
    EXPECT_FALSE(m->isRenaming());
    EXPECT_FALSE(m->renameEditor()->isVisible(false));
    EXPECT_EQ(renames.names.size(), 1u);
}

TEST_F(PopupMenuTest, PopupModeWithoutItemsOpensNothing) {
    KaPopupMenu* m = make("tsel", 0);
    EXPECT_TRUE(m->isPopupMode());
    press();
    release();
    EXPECT_FALSE(m->menu()->isOpen());
    EXPECT_EQ(port.rootWidget()->getModalLayer(), nullptr);
    KaPopupMenu* withItems = make("tsel", 4);
    withItems->setFrame(XGRect{100, 100, 160, 124}, false);
    port.mouse(1, 0, XGPoint{130, 110}, 0);
    EXPECT_TRUE(withItems->menu()->isOpen());
    port.mouse(2, 0, XGPoint{130, 110}, 0);
}

TEST_F(PopupMenuTest, CloneKeepsItsOwnEditor) {
    KaPopupMenu* m = make("sspu", 2);
    XGWidget* copy = m->clone(true);
    auto* c = dynamic_cast<KaPopupMenu*>(copy);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->renameEditor(), nullptr);
    EXPECT_NE(c->renameEditor(), m->renameEditor());
    EXPECT_EQ(c->renameEditor()->getParent(), c);
    delete copy;
}

}  // namespace

namespace {

// The tempo selector's list: the button's face (as wide as the button) is no
// item picture, so no row draws it through its text.
TEST_F(PopupMenuTest, PopupModeRowsDrawNoPictureThroughTheirText) {
    XGImageDB::instance()->addBundle(KASMO_SOURCE_DIR "/res/images/Kasmo.imb");
    KaPopupMenu* m = make("tsel", 3);
    m->setImages(56, 56, false);
    XGImage* face = XGImageDB::instance()->imageForKey(56);
    ASSERT_NE(face, nullptr);
    port.mouse(1, 0, XGPoint{150, 20}, 0);
    ASSERT_TRUE(m->menu()->isOpen());
    int left = 0, right = 0;
    bool autoHide = false;
    m->menu()->getMargins(&left, &right, &autoHide);
    xgtesting::RecordingDrawContext dc;
    m->menu()->draw(&dc);
    EXPECT_FALSE(dc.callsOf("drawText").empty() && dc.callsOf("drawTextInWidth").empty());
    for (const auto& call : dc.callsOf("drawImageAt"))
        EXPECT_LE(call.rect.left + face->frameWidth(), left) << "a picture at x " << call.rect.left << " runs into the text";
    port.mouse(2, 0, XGPoint{150, 20}, 0);
}

// The row under the pointer shows in the one highlight colour, not inverted.
TEST_F(PopupMenuTest, HilitedRowIsDrawnInTheAccent) {
    KaPopupMenu* m = make("tsel", 3);
    press();
    ASSERT_TRUE(m->menu()->isOpen());
    const XGRect f = m->menu()->getFrame();
    const int rowHeight = m->menu()->itemHeight();
    // The open list hilites the current row, the first.
    port.paintAll();
    xgtesting::PixelProbe probe(port.surface());
    const XGPoint first{f.left + 6, f.top + rowHeight / 2 + int(m->menu()->getBorderThickness())};
    EXPECT_EQ(probe.colorAt(first.x, first.y), (XGColor{0x4c, 0x9f, 0xfe, 255}))
        << "at " << first.x << "," << first.y << " of a list at " << f.left << "," << f.top;
    EXPECT_NE(probe.colorAt(first.x, first.y + rowHeight), (XGColor{0x4c, 0x9f, 0xfe, 255}));
    release();
}

// A list opens under its button: as wide as the button where its rows fit
// (never over what stands left of the button), reaching left of a narrow
// button only as far as its rows need.
TEST_F(PopupMenuTest, ListReachesLeftOfItsButtonOnlyWhenItsRowsNeedIt) {
    KaPopupMenu* wide = make("tsel", 3);
    press();
    ASSERT_TRUE(wide->menu()->isOpen());
    XGRect button = wide->getFrameInRoot(), list = wide->menu()->getFrame();
    EXPECT_EQ(button.left, list.left);
    EXPECT_EQ(button.width(), list.width());
    release();
    port.mouse(1, 0, XGPoint{390, 290}, 0);  // a press elsewhere closes it
    port.mouse(2, 0, XGPoint{390, 290}, 0);
    ASSERT_FALSE(wide->menu()->isOpen());
    port.rootWidget()->removeChild(wide, false);
    delete wide;

    KaPopupMenu* narrow = make("tsel", 3);
    narrow->setFrame(XGRect{140, 10, 170, 34}, false);
    port.paintAll();
    port.mouse(1, 0, XGPoint{150, 20}, 0);
    ASSERT_TRUE(narrow->menu()->isOpen());
    button = narrow->getFrameInRoot();
    list = narrow->menu()->getFrame();
    EXPECT_EQ(button.right, list.right);
    EXPECT_LT(list.left, button.left);
    EXPECT_LT(list.width(), 160);  // "Preset 2" and its margins, not a full button face more
    port.mouse(2, 0, XGPoint{150, 20}, 0);
}

}  // namespace
