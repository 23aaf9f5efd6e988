/*
 * Builds widget trees from small XML layouts and compares ids, frames, colours, values and
 * ownership with what each layout should give. The fixture loads an image bundle, then
 * XGSBuildFromFile reads a file through the test engine, asks a delegate for widgets and hangs the
 * result under a parent panel, where tests look widgets up by id. The delegate can hand out probe
 * panels that write commands and deletions into a shared log, which makes the order of building
 * and freeing visible. That log must outlive the probes. Other tests call the value parsers
 * directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "testsupport/Command.h"
#include "testsupport/TempFolder.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/widgets/XGImageMenuWidget.h"
#include "xg/widgets/XGKnobWidget.h"
#include "xg/widgets/XGNumberTextEditWidget.h"
#include "xg/widgets/XGListBoxWidget.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGPushButtonWidget.h"
#include "xg/widgets/XGRadioWidget.h"
#include "xg/widgets/XGScrollablePanelWidget.h"
#include "xg/skin/XGSkin.h"
#include "xg/widgets/XGSliderWidget.h"
#include "xg/window/XGWindowPort.h"
#include "xg/widgets/XGTextMenuWidget.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/widgets/XGTreeWidget.h"
#include "xg/testing/XGSTestXmlEngine.h"

namespace {

// The macro is joined to the literal at compile time, so it has to be a string literal itself. The
// trailing slash lets a bare file name be appended.
const std::string kSkinLayouts = KASMO_TEST_DATA_DIR "/layouts/";

// A panel that logs the build's command and its own deletion.
struct Probe : XGPanelWidget {
    // Borrowed from the delegate. The destructor still writes to it, so the vector must be alive
    // when the last probe is deleted.
    std::vector<std::string>* log;
    Probe(uint32_t id, std::vector<std::string>* l) : XGPanelWidget(id, XGRect{0, 0, 1, 1}, XGColor{}, nullptr), log(l) {}
    // This body runs before the base class destructor, so a probe logs itself before the children
    // that the base deletes. A tree of 2 holding 3 therefore logs "del2", then "del3".
    ~Probe() override { log->push_back("del" + std::to_string(getId())); }
    void onCommand(uint32_t command, void* argument) override {
        // Other commands are passed on unlogged. The suffix tells whether the widget was attached
        // when the command came: "cmd2+" had a root or a parent, "cmd1-" had neither.
        if (command == 0x80000001u)
            log->push_back("cmd" + std::to_string(getId()) + (getRoot() || getParent() ? "+" : "-"));
        // The base class still gets the command, so a probe behaves like an ordinary panel apart
        // from the log.
        XGPanelWidget::onCommand(command, argument);
    }
};

// Chooses per test which widgets come from the delegate. For a panel or a radio group a null
// return makes the build fall back to its stock widget; for a custom element there is no stock
// widget, so null means nothing is built. With the flags at their defaults just the radio buttons
// are probes.
struct Delegate : XGS_WidgetCreateDelegate {
    std::vector<std::string> log;
    bool customs = false;
    bool probePanels = false;
    bool groups = false;
    std::vector<std::pair<uint32_t, uint32_t>> asked;  // (id, parent id) of panels
    XGWidget* createPanel(uint32_t id, uint32_t parentId) override {
        // The request is recorded before the choice, so the list is filled even when null is
        // returned and the stock panel is used.
        asked.emplace_back(id, parentId);
        return probePanels ? new Probe(id, &log) : nullptr;
    }
    XGWidget* createCustom(uint32_t id, uint32_t) override { return customs ? new Probe(id, &log) : nullptr; }
    // A probe is a panel and no XGRadioButtonWidget, whatever the flags say. A radio group has to
    // refuse it, which the tests on deleted buttons rely on.
    XGWidget* createRadioButton(uint32_t id, uint32_t) override { return new Probe(id, &log); }
    XGWidget* createRadioGroup(uint32_t id, uint32_t) override { return groups ? new Probe(id, &log) : nullptr; }
};

// Members are destroyed in reverse order, so the parent and the probes below it go first, while
// the delegate's log still exists. Moving the parent above the delegate would make probes write to
// a dead vector.
struct SkinFixture : ::testing::Test {
    xgtesting::XGSTestXmlEngine engine;
    Delegate delegate;
    // The id 77 is what the delegate sees as the parent id of top-level widgets, so tests can tell
    // these from nested ones.
    std::unique_ptr<XGPanelWidget> parent{new XGPanelWidget(77, XGRect{0, 0, 800, 600}, XGColor{}, nullptr)};
    // Receives the first top-level widget. When a parent was given it points into that parent's
    // tree and must not be deleted; after a build without a parent the test owns it.
    XGWidget* first = nullptr;
    // The bundle goes in before any build, because layouts refer to images by key and may take
    // their size from them.
    void SetUp() override { XGImageDB::instance()->addBundle((kSkinLayouts + "layouts.xgim").c_str()); }
    // A null target means the fixture's parent, so this helper cannot build without one. Tests of
    // a parentless build call XGSBuildFromFile themselves.
    int build(const std::string& name, bool broadcast = false, XGWidget* into = nullptr) {
        return XGSBuildFromFile(&engine, (kSkinLayouts + name).c_str(), &delegate, into ? into : parent.get(), broadcast,
                                &first);
    }
    // Passes true to search below the direct children as well; checks for a direct child pass
    // false instead.
    XGWidget* child(uint32_t id) { return parent->findChild(id, true); }
};

}  // namespace

TEST(XGGenerator, LayoutFixturesAreCurrent) {
    // Standard error is merged into the output, so a failing script shows its complaint in the
    // test message. The result counts as current only with exit status 0.
    const auto r = testsupport::runCommand(testsupport::python3() + " " + KASMO_SOURCE_DIR +
                                           "/scripts/gen_xg_layouts.py --check 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(XGSkinValues, SyntaxTable) {
    // Four printable characters make a code, except that four digits are read as a decimal number.
    // Quotes around four characters force the code: 1234 is the number, '1234' in quotes is the
    // code. Other text is read as a number, which gives 0 for "pn".
    EXPECT_EQ(XGSParseId("pnvw"), XGFourCC("pnvw"));
    EXPECT_EQ(XGSParseId("'1234'"), XGFourCC("1234"));
    EXPECT_EQ(XGSParseId("1234"), 1234u);
    EXPECT_EQ(XGSParseId("pn"), 0u);
    // With its quotes this text is exactly four characters long, so the quotes belong to the code.
    // They are stripped only when four characters stand between them.
    EXPECT_EQ(XGSParseId("'12'"), XGFourCC("'12'"));  // four printable characters
    EXPECT_EQ(XGSParseId("12ab"), XGFourCC("12ab"));
    EXPECT_EQ(XGSParseId("ab\tc"), 0u);  // a control character is no code
    EXPECT_EQ(XGSParseId("12345"), 12345u);

    // The hex value is alpha, red, green, blue from the top byte down, while XGColor lists alpha
    // last. Six digits leave the top byte 0, so "ffffff" is white with alpha 0, and "80ff0000" is
    // red 255 with alpha 0x80 = 128.
    const XGColor white = XGSMakeColor(XGSParseHex("ffffff"));
    EXPECT_EQ(white, (XGColor{255, 255, 255, 0}));
    EXPECT_EQ(XGSMakeColor(XGSParseHex("80ff0000")), (XGColor{255, 0, 0, 128}));
    EXPECT_EQ(XGSMakeColor(XGSParseHex("ff000000")), (XGColor{0, 0, 0, 255}));
    EXPECT_EQ(XGSParseHex("zz"), 0u);

    // Three spellings count as yes: lower case, upper case and capitalised. Mixed case and other
    // words for true are false, so a typing slip in a layout switches a flag off.
    struct B { const char* s; bool v; } bools[] = {
        {"yes", true}, {"YES", true}, {"Yes", true}, {"yEs", false}, {"true", false}, {"1", false}, {"", false}};
    for (const auto& b : bools) EXPECT_EQ(XGSParseBool(b.s), b.v) << b.s;

    // The parsers share one signature, so one loop can run them all. Keywords follow the same
    // three spellings, with each word capitalised in the mixed form: "Keep_Aspect" gives 2 but
    // "Keep_aspect" gives 0. Unknown text gives 0, which for alignments is the same as left or
    // top. Lists are matched as a whole, so the space in "bold, italic" already spoils it.
    struct K { int (*f)(const char*); const char* s; int v; } keywords[] = {
        {XGSParseHAlign, "left", 0},         {XGSParseHAlign, "Center", 1},
        {XGSParseHAlign, "RIGHT", 2},        {XGSParseHAlign, "middle", 0},
        {XGSParseHAlign, "rIGHT", 0},        {XGSParseVAlign, "TOP", 0},
        {XGSParseVAlign, "Middle", 1},       {XGSParseVAlign, "bottom", 2},
        {XGSParseVAlign, "center", 0},       {XGSParseScaleMode, "STRETCH", 1},
        {XGSParseScaleMode, "Keep_Aspect", 2}, {XGSParseScaleMode, "Keep_aspect", 0},
        {XGSParseFontStyle, "Bold", 1},      {XGSParseFontStyle, "italic", 2},
        {XGSParseFontStyle, "BOLD,ITALIC", 3}, {XGSParseFontStyle, "bold, italic", 0},
        {XGSParseFontFamily, "Fixed,Serifs", 1}, {XGSParseFontFamily, "FIXED", 2},
        {XGSParseFontFamily, "variable,serifs", 3}, {XGSParseFontFamily, "Variable", 4},
        {XGSParseFontFamily, "serif", 0},
    };
    for (const auto& k : keywords) EXPECT_EQ(k.f(k.s), k.v) << k.s;

    // Conversion stops at the first character that does not fit, so "-12x" keeps -12. With no
    // leading digits the result is 0, and no error is reported.
    EXPECT_EQ(XGSParseInt("-12x"), -12);
    EXPECT_EQ(XGSParseInt("x9"), 0);
    EXPECT_EQ(XGSParseUInt("42"), 42u);
    EXPECT_FLOAT_EQ(XGSParseFloat("1.5e1"), 15.0f);
}

TEST_F(SkinFixture, ValuesReadFromALayout) {
    // The assertions here stop the test before a null widget is used, since most checks below
    // follow a pointer.
    ASSERT_EQ(build("values.xml"), 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getId(), XGFourCC("pnvw"));
    // XGRect holds left, top, right and bottom, not width and height. This frame starts at 1, 2
    // and is 30 wide and 40 high.
    EXPECT_EQ(first->getFrame(), (XGRect{1, 2, 31, 42}));
    // The quoted and the plain form end up as two widgets with different ids, so both lookups must
    // succeed.
    EXPECT_NE(child(XGFourCC("1234")), nullptr);
    EXPECT_NE(child(1234), nullptr);
    XGWidget* zero = child(0);  // two letters give 0
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->getFrame(), (XGRect{0, 0, 100, 100}));  // a panel's default size

    EXPECT_EQ(child(5)->getBackgroundColor(), (XGColor{255, 255, 255, 0}));
    EXPECT_EQ(child(5)->getBorderColor(), (XGColor{255, 0, 0, 128}));
    EXPECT_FALSE(child(6)->isVisible(false));  // "true" is not yes
    EXPECT_FALSE(child(6)->isEnabled(false));
    EXPECT_TRUE(child(7)->isVisible(false));
    EXPECT_TRUE(child(7)->isEnabled(false));
    EXPECT_EQ(child(8)->getCornerRadius(), 4);
    // The mask has one bit per corner: 14 = 8 + 4 + 2 leaves out bit 1. Without a setting all four
    // bits are on, which gives the 15 checked below.
    EXPECT_EQ(child(8)->getCornerMask(), 14);
    EXPECT_EQ(child(9)->getCornerMask(), 1 | 2);  // empty counts as set, "x" and "no" clear
    EXPECT_EQ(child(1234)->getCornerMask(), 15);

    // Width 0 takes one frame of the image: 200 pixels in 4 columns.
    EXPECT_EQ(child(10)->getFrame().width(), 50);
    EXPECT_EQ(child(10)->getFrame().height(), 1);  // only an explicit 0 takes the image's
    EXPECT_EQ(child(11)->getFrame().width(), 1);  // without the attribute, the kind's default
    EXPECT_EQ(child(12)->getFrame(), (XGRect{0, 0, 1, 1}));  // no image: 1
    // Frames count from 0, so the four columns give values 0 to 3.
    EXPECT_EQ(child(10)->getMaximum(), 3);  // the image widget's frames
    // A width past the 32-bit edge is held at the layout's bound, not wrapped.
    EXPECT_EQ(child(13)->getFrame(), (XGRect{50, 0, 50 + (1 << 20), 5}));

    // The sides hold different numbers, so an exchanged index shows up at once.
    EXPECT_EQ(child(14)->getAnchor(3), 3);
    EXPECT_EQ(child(14)->getAnchor(0), 4);
    EXPECT_EQ(child(14)->getAnchor(1), 5);
    EXPECT_EQ(child(14)->getAnchor(2), -1);
    // Starts at -1, which no alignment keyword gives, so a getter that leaves it unwritten is
    // noticed.
    int align = -1;
    EXPECT_EQ(child(14)->getRelativeX(&align), 50);
    EXPECT_EQ(align, 2);
    EXPECT_EQ(child(14)->getRelativeY(&align), 25);
    EXPECT_EQ(align, 2);
    EXPECT_EQ(child(14)->getRelativeWidth(), 10);
    EXPECT_EQ(child(14)->getRelativeHeight(), 20);
    child(15)->getRelativeX(&align);
    EXPECT_EQ(align, 0);  // "middle" is no horizontal keyword
    EXPECT_EQ(child(15)->getBorderThickness(), 3u);
    EXPECT_EQ(child(16)->getImage(), nullptr);  // no bundle holds key 999
    EXPECT_EQ(child(16)->getFrame().top, 0);   // "x9" converts to 0
    EXPECT_EQ(child(16)->getFrame().left, -7);
}

// The top element makes no widget of its own: its two children hang directly under the given
// parent, in document order and with their own frames. The out pointer is the first of them, and
// nothing has the id 99.
TEST_F(SkinFixture, TopElementIsOnlyAContainer) {
    ASSERT_EQ(build("top_panel.xml"), 0);
    ASSERT_EQ(parent->childCount(), 2);
    EXPECT_EQ(first, parent->childAt(0));
    EXPECT_EQ(parent->childAt(0)->getFrame(), (XGRect{5, 0, 25, 10}));
    EXPECT_EQ(parent->childAt(1)->getFrame(), (XGRect{30, 0, 50, 10}));
    EXPECT_EQ(child(99), nullptr);
    for (const auto& a : delegate.asked) EXPECT_EQ(a.second, 77u);  // the parent's id
}

// The out pointer belongs to the first widget element, not to the first widget that was really
// made. The delegate returns null for it, so the pointer stays null while the elements after it
// are built as usual.
TEST_F(SkinFixture, NullFirstCustomWidgetLeavesTheOutWidgetNull) {
    ASSERT_EQ(build("custom_first.xml"), 0);
    EXPECT_EQ(first, nullptr);
    ASSERT_EQ(parent->childCount(), 2);
    EXPECT_EQ(parent->childAt(0)->getId(), 2u);
    EXPECT_EQ(parent->childAt(0)->childAt(0)->getId(), 3u);
    EXPECT_EQ(parent->childAt(1)->typeCode(), XGFourCC("pbtn"));
    EXPECT_EQ(parent->childAt(1)->getFrame(), (XGRect{0, 0, 30, 12}));
    // The parent ids the delegate saw: the parent widget, then the new panel.
    EXPECT_EQ(delegate.asked, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 77}, {3, 2}}));

    delegate.customs = true;
    // A fresh parent drops the widgets of the first build, which would otherwise still be found
    // beside the new ones.
    parent.reset(new XGPanelWidget(77, XGRect{0, 0, 800, 600}, XGColor{}, nullptr));
    ASSERT_EQ(build("custom_first.xml"), 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getId(), XGFourCC("cu01"));
    EXPECT_EQ(first->getBackgroundColor(), (XGColor{255, 255, 255, 255}));  // custom widgets default to white
}

TEST_F(SkinFixture, ScrollablePanelKeepsTheLastPanelAndStrayRadioButtonsGo) {
    // Probes stand in for the content panels, so the deletion of a replaced one is logged.
    delegate.probePanels = true;
    ASSERT_EQ(build("scroller.xml"), 0);
    auto* scroller = dynamic_cast<XGScrollablePanelWidget*>(first);
    ASSERT_NE(scroller, nullptr);
    EXPECT_EQ(scroller->getFrame(), (XGRect{0, 0, 200, 150}));
    // A scrollable panel holds one content panel. Panel 13 comes after 11 and takes its place,
    // while the button 12 stays a child of the scroller itself.
    EXPECT_EQ(scroller->content()->getId(), 13u);
    EXPECT_NE(scroller->content()->findChild(14, false), nullptr);
    EXPECT_NE(scroller->findChild(12, false), nullptr);  // a button is an ordinary child
    // This shows that 11 is out of the tree; the log entry below shows that it was deleted and not
    // merely detached.
    EXPECT_EQ(scroller->findChild(11, true), nullptr);
    // Looks an entry up wherever it stands, because this test does not fix the order of deletions.
    auto has = [&](const std::string& e) {
        return std::find(delegate.log.begin(), delegate.log.end(), e) != delegate.log.end();
    };
    EXPECT_TRUE(has("del11"));  // the first content panel went
    // The radio button under a plain panel is deleted with its subtree.
    EXPECT_TRUE(has("del21"));
    EXPECT_TRUE(has("del22"));
    EXPECT_EQ(child(20)->childCount(), 0);
    // The stock group refuses the delegate's button, which is no radio button.
    ASSERT_NE(child(30), nullptr);
    EXPECT_EQ(child(30)->childCount(), 0);
    EXPECT_TRUE(has("del31"));
    // The range is the content height less the visible height: 400 - 150 = 250, the furthest
    // offset that still fills the view.
    EXPECT_EQ(scroller->verticalScrollBar()->getMaximum(), 400 - 150);
}

TEST_F(SkinFixture, RadioButtonUnderAGroupThatCannotTakeItIsDeleted) {
    // Now the group is a probe as well, a plain panel without the radio group type. The previous
    // test has a stock group refusing a foreign button; here the group itself cannot take one. In
    // both cases the button has to be deleted, or it would leak.
    delegate.groups = true;
    ASSERT_EQ(build("scroller.xml"), 0);
    ASSERT_NE(child(30), nullptr);
    EXPECT_EQ(child(30)->childCount(), 0);
    EXPECT_NE(std::find(delegate.log.begin(), delegate.log.end(), "del31"), delegate.log.end());
}

TEST_F(SkinFixture, BuildCommandReachesEveryWidgetAfterItsSubtreeIsAttached) {
    delegate.probePanels = true;
    ASSERT_EQ(build("custom_first.xml", true), 0);
    // Panel 2 hears the command before its child 3, and both are already attached. A command sent
    // while the tree was still being put together would log a minus.
    EXPECT_EQ(delegate.log, (std::vector<std::string>{"cmd2+", "cmd3+"}));
    delegate.log.clear();
    // Deleting the parent frees the whole tree. The parent is no probe, so it leaves no entry.
    parent.reset();
    EXPECT_EQ(delegate.log, (std::vector<std::string>{"del2", "del3"}));

    delegate.log.clear();
    parent.reset(new XGPanelWidget(77, XGRect{0, 0, 800, 600}, XGColor{}, nullptr));
    // Without the broadcast flag the widgets are built just the same but get no command, so the
    // log stays empty.
    ASSERT_EQ(build("custom_first.xml", false), 0);
    EXPECT_TRUE(delegate.log.empty());
}

TEST_F(SkinFixture, UnknownElementsAreSkippedWithTheirSubtrees) {
    // Widgets inside a skipped element are not lifted to the level above: beside widget 1 only 6
    // is left, and inside 1 only 3. The colour of widget 1 is still read.
    ASSERT_EQ(build("skipped.xml"), 0);
    ASSERT_EQ(parent->childCount(), 2);
    EXPECT_EQ(parent->childAt(0)->getId(), 1u);
    EXPECT_EQ(parent->childAt(1)->getId(), 6u);
    ASSERT_EQ(parent->childAt(0)->childCount(), 1);
    EXPECT_EQ(parent->childAt(0)->childAt(0)->getId(), 3u);
    EXPECT_EQ(parent->childAt(0)->getBackgroundColor(), (XGColor{0, 255, 0, 255}));
}

TEST_F(SkinFixture, MoreThan128ChildElementsAreAllKept) {
    ASSERT_EQ(build("wide.xml"), 0);
    ASSERT_NE(first, nullptr);
    // The last index, 129, has to carry id 229, so nothing past the 128th child is cut off or
    // reordered.
    ASSERT_EQ(first->childCount(), 130);
    EXPECT_EQ(first->childAt(129)->getId(), 229u);
}

TEST_F(SkinFixture, Statuses) {
    // A null engine, delegate or out pointer gives -2. The arguments are checked before the file
    // is opened, since "x" would otherwise give the status of a missing file. A null parent is
    // allowed.
    EXPECT_EQ(XGSBuildFromFile(nullptr, "x", &delegate, nullptr, false, &first), -2);
    EXPECT_EQ(XGSBuildFromFile(&engine, "x", nullptr, nullptr, false, &first), -2);
    EXPECT_EQ(XGSBuildFromFile(&engine, "x", &delegate, nullptr, false, nullptr), -2);
    // Set to a real widget first, so the check below proves that a failed build clears the out
    // pointer.
    first = parent.get();
    EXPECT_EQ(build("missing.xml"), -100);
    EXPECT_EQ(first, nullptr);

    testsupport::TempFolder dir;
    // Writes a small layout into the temporary folder and hands back its path.
    auto write = [&](const char* name, const char* text) {
        dir.write(name, std::string(text));
        return dir / name;
    };
    // The inner element is never closed. Malformed and empty files give -101, while well-formed
    // files without a usable widget give 0 and build nothing.
    const std::string broken = write("broken.xml", "<xg><panel_widget></xg>");
    const std::string empty = write("empty.xml", "");
    const std::string unknownTop = write("top.xml", "<layout><panel_widget/></layout>");
    const std::string bare = write("bare.xml", "<xg><bg_color>ff000000</bg_color></xg>");
    for (const auto& [path, status] : {std::pair{broken, -101}, {empty, -101}, {unknownTop, 0}, {bare, 0}}) {
        first = parent.get();
        EXPECT_EQ(XGSBuildFromFile(&engine, path.c_str(), &delegate, parent.get(), true, &first), status) << path;
        EXPECT_EQ(first, nullptr) << path;
    }
    // None of the four builds, failed or empty, may leave a widget behind in the parent.
    EXPECT_EQ(parent->childCount(), 0);

    // Without a parent only the first top-level widget is handed back; later ones are not leaked.
    delegate.probePanels = true;
    // With no parent to own them, the second top-level widget is deleted by the build and the
    // first one passes to the caller.
    ASSERT_EQ(XGSBuildFromFile(&engine, (kSkinLayouts + "top_panel.xml").c_str(), &delegate, nullptr, true, &first), 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getId(), 1u);
    EXPECT_EQ(delegate.log, (std::vector<std::string>{"cmd1-", "del2"}));  // never told it was built
    // Nobody else owns this widget, so the test has to free it.
    delete first;
}

namespace {

// A reader that fills the whole buffer and never terminates a cut value.
struct UnterminatingEngine : xgtesting::XGSTestXmlEngine {
    // Borrowed text; the cases below point it at string literals, which outlive the engine.
    const char* value = "";
    void getText(XGSElement, char* buffer, int size) override {
        // The length includes the terminator, so a value that fits is copied with its zero byte.
        // "abcdef" in a buffer of 4 fills it with "abcd" and no terminator, which is the case
        // XGSReadValue has to repair.
        const size_t n = std::strlen(value) + 1;
        std::memcpy(buffer, value, n < size_t(size) ? n : size_t(size));
    }
};

}  // namespace

TEST(XGSkinValues, LongValuesAreCutAtACharacterAndTerminated) {
    UnterminatingEngine engine;
    XGSElement element = engine.createElement("x");
    // The size includes the terminator, so 4 leaves three bytes of text. In "ab" followed by the
    // two-byte é only half of é would fit, and it is dropped. The three-byte euro sign needs size
    // 5 after "a", and a four-byte character does not fit in 4 at all. The literals are split
    // before "b" because it is a hex digit and would be drawn into the escape.
    struct Case { const char* text; int size; const char* expected; } cases[] = {
        {"abcdef", 4, "abc"},
        {"ab\xC3\xA9z", 4, "ab"},            // é would be split: dropped whole
        {"ab\xC3\xA9z", 5, "ab\xC3\xA9"},    // fits exactly
        {"a\xE2\x82\xAC" "b", 5, "a\xE2\x82\xAC"},
        {"a\xE2\x82\xAC" "b", 4, "a"},
        {"a\xE2\x82\xAC" "b", 3, "a"},
        {"\xF0\x9F\x98\x80xyz", 4, ""},
        {"short", 32, "short"},
    };
    for (const auto& c : cases) {
        engine.value = c.text;
        char buffer[64];
        // Filled with a visible letter, so a missing terminator makes the comparison run on into
        // Q's instead of meeting a zero by chance.
        std::memset(buffer, 'Q', sizeof buffer);
        // Without an attribute name the element's own text is read, which goes through the
        // overridden getText.
        XGSReadValue(&engine, element, nullptr, buffer, c.size);
        EXPECT_STREQ(buffer, c.expected) << c.text << " in " << c.size;
    }
    // A 40-digit id through the whole reader: cut to 31 digits, converted, never read past.
    XGSElement panel = engine.addChildElement(element, "panel_widget", nullptr);
    engine.setAttribute(panel, "id", "1234567890123456789012345678901234567890");
    // The node tree has its own release function, so the pointer carries that instead of a plain
    // delete.
    std::unique_ptr<XGSSkinNode, void (*)(XGSSkinNode*)> node(XGSReadElement(&engine, panel), XGSFreeSkinTree);
    ASSERT_NE(node, nullptr);
    // The 31 digits exceed unsigned long, so strtoul returns its largest value, and the cast keeps
    // the low 32 bits: 4294967295.
    EXPECT_EQ(node->record()->id, uint32_t(std::strtoul("1234567890123456789012345678901", nullptr, 10)));
    engine.freeDocument(element);
}

TEST_F(SkinFixture, AWidgetWithTheRootsIdIsNoRoot) {
    testsupport::TempFolder dir;
    // 4294967295 is 0xFFFFFFFF. A layout may use this id, and the widget keeps it, but getRoot
    // must not take the widget for a root because of the number alone.
    dir.write("root_id.xml", std::string("<xg><panel_widget id=\"4294967295\"><panel_widget id=\"2\"/>"
                                         "</panel_widget></xg>"));
    first = nullptr;
    ASSERT_EQ(XGSBuildFromFile(&engine, (dir / "root_id.xml").c_str(), &delegate, nullptr, true, &first), 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getId(), 0xFFFFFFFFu);
    EXPECT_EQ(first->getRoot(), nullptr);
    EXPECT_EQ(first->childAt(0)->getRoot(), nullptr);
    first->childAt(0)->invalidate();  // no port to reach: nothing happens
    // Built without a parent, so the test owns the tree; the child goes with it.
    delete first;
}

TEST_F(SkinFixture, ListTreeAndTextKindsBuildTheirStockWidgetsWithItems) {
    ASSERT_EQ(build("lists.xml"), 0);
    auto* list = dynamic_cast<XGListBoxWidget*>(child(XGFourCC("lb01")));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->itemCount(), 3);
    EXPECT_STREQ(list->itemText(1)->text, "Second");
    EXPECT_EQ(list->itemText(1)->flags, 2u);
    EXPECT_EQ(list->itemText(0)->flags, 0u);
    EXPECT_EQ(list->itemText(2)->value, 30);
    EXPECT_FALSE(list->scrollBar()->isVisible(false));
    // Twenty rows in three: the bar shows, anchored at the list's right edge.
    auto* longList = dynamic_cast<XGListBoxWidget*>(child(XGFourCC("lb02")));
    ASSERT_NE(longList, nullptr);
    EXPECT_EQ(longList->itemCount(), 20);
    EXPECT_TRUE(longList->scrollBar()->isVisible(false));
    EXPECT_EQ(longList->scrollBar()->getFrame().right, 120);
    // The bar's value is the first visible row: 20 rows less the 3 that fit leaves 17 as the last
    // start.
    EXPECT_EQ(longList->scrollBar()->getMaximum(), 17);

    auto* tree = dynamic_cast<XGTreeWidget*>(child(XGFourCC("tr01")));
    ASSERT_NE(tree, nullptr);
    XGTreeWidget::TREEITEM* amps = tree->findItemById(1);
    ASSERT_NE(amps, nullptr);
    EXPECT_STREQ(amps->text, "Amps");
    ASSERT_EQ(amps->children->count(), 2u);
    XGTreeWidget::TREEITEM* lead = tree->findItemById(12);
    ASSERT_NE(lead, nullptr);
    // Items nest through element nesting: 12 lies inside 1 and is found by a search over the whole
    // tree.
    EXPECT_EQ(lead->parent, amps);
    // The item refers to the image held by the database, so comparing pointers is enough.
    EXPECT_EQ(lead->icon, XGImageDB::instance()->imageForKey(201));
    EXPECT_EQ(lead->iconFrame, 3);
    EXPECT_NE(tree->findItemById(2), nullptr);

    auto* limited = dynamic_cast<XGTextWidget*>(child(XGFourCC("tx01")));
    ASSERT_NE(limited, nullptr);
    EXPECT_STREQ(limited->getText(), "Long");  // the limit comes before the label
    auto* plain = dynamic_cast<XGTextWidget*>(child(XGFourCC("tx02")));
    ASSERT_NE(plain, nullptr);
    EXPECT_STREQ(plain->getText(), "Text");
    EXPECT_EQ(plain->getFrame(), (XGRect{0, 150, 50, 166}));
    auto* edit = dynamic_cast<XGTextEditWidget*>(child(XGFourCC("te01")));
    ASSERT_NE(edit, nullptr);
    EXPECT_STREQ(edit->getText(), "Edit me");
}

TEST_F(SkinFixture, StockToggleAndRadioGroupTakeOnlyRadioButtons) {
    // The plain delegate is used here because the fixture's own one returns a probe for radio
    // buttons, and a stock group refuses those.
    XGS_WidgetCreateDelegate stock;
    ASSERT_EQ(XGSBuildFromFile(&engine, (kSkinLayouts + "toggles.xml").c_str(), &stock, parent.get(), false, &first), 0);
    EXPECT_EQ(child(XGFourCC("tg01"))->typeCode(), XGFourCC("togl"));
    auto* group = dynamic_cast<XGRadioWidget*>(child(XGFourCC("rg01")));
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->buttonCount(), 3);
    EXPECT_EQ(group->buttonAt(2)->getFrame().left, 60);
    // The value is the index of the chosen button, so three buttons give a maximum of 2. The panel
    // in the group does not count.
    EXPECT_EQ(group->getMaximum(), 2);
    EXPECT_NE(group->findChild(2, false), nullptr);  // the panel stays an ordinary child
    group->setValue(1, kXGNotifyValueByProgram, false);
    EXPECT_EQ(group->getValue(), 1);
}

TEST_F(SkinFixture, SliderAndUpDownKindsBuildStockWidgets) {
    ASSERT_EQ(build("sliders.xml"), 0);
    auto* slider = dynamic_cast<XGSliderWidget*>(child(XGFourCC("sl01")));
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->getMaximum(), 10);
    EXPECT_EQ(slider->valueForPixelOffset(15), 1);
    EXPECT_EQ(slider->wheelDivisorUp(), 1);  // 0 in the layout is taken as 1
    EXPECT_TRUE(slider->isSmoothing());
    EXPECT_FLOAT_EQ(slider->smoothingFactor(), 0.5f);
    // At the maximum the thumb is at the far end of its track, 6 wide and 12 high.
    slider->setValue(10, kXGNotifyValueByProgram, false);
    EXPECT_EQ(slider->getThumbRect(), (XGRect{202, 4, 208, 16}));
    slider->onDoubleClick(XGPoint{}, 0, 0);  // snapping on: back to 5
    EXPECT_EQ(slider->target(), 5);

    auto* vertical = dynamic_cast<XGSliderWidget*>(child(XGFourCC("sl02")));
    ASSERT_NE(vertical, nullptr);
    vertical->setValue(100, kXGNotifyValueByProgram, false);
    EXPECT_EQ(vertical->getThumbRect().top, 10);  // 80 above the start
    vertical->setValue(20, kXGNotifyValueByProgram, false);
    vertical->onDoubleClick(XGPoint{}, 0, 0);  // snap value set, snapping off
    // The value stays at 20, because a snap value has no effect on a double click while snapping
    // is off.
    EXPECT_EQ(vertical->getValue(), 20);

    auto* updown = dynamic_cast<XGUpDownWidget*>(child(XGFourCC("ud01")));
    ASSERT_NE(updown, nullptr);
    // The arrow buttons' default border (black, 1) reaches the buttons: 11
    // high each, sharing the middle line.
    EXPECT_EQ(updown->upButton()->getBorderColor(), (XGColor{0, 0, 0, 255}));
    EXPECT_EQ(updown->upButton()->getFrame().height(), 11);
    EXPECT_EQ(updown->downButton()->getFrame().height(), 11);
    // The lower button starts at 21 - 11 = 10, one line above the end of the upper one.
    EXPECT_EQ(updown->downButton()->getFrame().bottom, 21);
}

TEST_F(SkinFixture, TextMenuKindBuildsItsMenuFromTheLayout) {
    ASSERT_EQ(build("menus.xml"), 0);
    auto* tm = dynamic_cast<XGTextMenuWidget*>(child(XGFourCC("tm01")));
    ASSERT_NE(tm, nullptr);
    EXPECT_STREQ(tm->getText(), "Pick");
    ASSERT_EQ(tm->itemCount(), 30);
    XGPopupMenuWidget* menu = tm->menu();
    EXPECT_EQ(menu->itemHeight(), 18);
    EXPECT_NE(menu->itemAt(2)->flags & XGPopupMenuWidget::kItemSeparator, 0u);
    XGPopupMenuWidget::MENUITEM* more = menu->itemAt(29);
    ASSERT_NE(more->submenu, nullptr);
    EXPECT_EQ(more->submenu->itemCount(), 2);
    EXPECT_GE(more->submenu->menuWidth(), 10);
    // The search by value goes into submenus, and the item found names the submenu that holds it
    // as its owner.
    EXPECT_EQ(tm->findItemByValue(102)->owner, more->submenu);
    // Arrows 12 wide at the right edge.
    EXPECT_TRUE(tm->arrows()->isVisible(false));
    EXPECT_EQ(tm->arrows()->getFrame().right, 120);
    EXPECT_EQ(tm->arrows()->getFrame().width(), 12);
    // The first value set after the build shows its item even when unchanged.
    tm->setValue(tm->getValue(), kXGNotifyValueByProgram, false);
    tm->setValue(5, kXGNotifyValueByProgram, false);
    EXPECT_STREQ(tm->getText(), "Item 5");

    auto* empty = dynamic_cast<XGTextMenuWidget*>(child(XGFourCC("tm02")));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->menu()->itemHeight(), 1);  // a height of 0 is taken as 1
    EXPECT_FALSE(empty->arrows()->isVisible(false));
    EXPECT_FALSE(empty->openMenu());
}

TEST_F(SkinFixture, KnobNumberFieldStatusBarAndImageMenuKinds) {
    ASSERT_EQ(build("values2.xml"), 0);
    auto* knob = dynamic_cast<XGKnobWidget*>(child(XGFourCC("kn01")));
    ASSERT_NE(knob, nullptr);
    EXPECT_EQ(knob->getMaximum(), 127);
    EXPECT_TRUE(knob->isSmoothing());
    EXPECT_EQ(knob->dragDivisorUp(), 1);  // 0 in the layout is taken as 1
    knob->setValue(10, kXGNotifyValueByProgram, false);
    // Each value has its own frame here, so value 10 shows frame 10.
    EXPECT_EQ(knob->frameForValue(10), 10);
    knob->onDoubleClick(XGPoint{}, 0, 0);
    EXPECT_EQ(knob->getValue(), 64);

    auto* field = dynamic_cast<XGNumberTextEditWidget*>(child(XGFourCC("ne01")));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->arrows()->getFrame().left, 0);
    EXPECT_EQ(field->arrows()->getFrame().width(), 12);
    // The field keeps a whole number and shows it with one decimal, so "12.5" is stored as 125.
    // Page up then adds the large step of 50, giving 175.
    field->onEditCommitted("12.5");
    EXPECT_EQ(field->getValue(), 125);
    field->onKeyDown(kXGKeyPageUp, 0, false);
    EXPECT_EQ(field->getValue(), 175);

    auto* bar = dynamic_cast<XGStatusBarWidget*>(child(XGFourCC("st01")));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->fillArea(), (XGRect{10, 2, 210, 18}));  // "top" is the horizontal origin here
    bar->setValue(50, 0, false);
    // The fill area is 210 - 10 = 200 wide, and half the range fills 100 of it.
    EXPECT_EQ(bar->fillWidth(), 100);

    auto* menu = dynamic_cast<XGImageMenuWidget*>(child(XGFourCC("im01")));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->menu().itemCount(), 4);
    menu->setValue(2, kXGNotifyValueByProgram, false);
    // Setting the value also ticks the matching item, which is tested as one bit because the flags
    // may hold others.
    EXPECT_NE(menu->menu().itemAt(2)->flags & XGPopupMenuWidget::kItemChecked, 0u);
}

TEST_F(SkinFixture, GeometryBeyondAMillionPixelsIsClamped) {
    testsupport::TempFolder dir;
    dir.write("huge.xml",
              std::string("<xg><panel_widget id=\"1\" left=\"-99999\" top=\"-2147483648\" width=\"2147483647\" "
                          "height=\"4294967295\"><panel_widget id=\"2\" left=\"2147483647\" width=\"2147483647\">"
                          "<anchor_pos left=\"2147483647\" right=\"2147483647\" top=\"2147483000\" bottom=\"5\"/>"
                          "</panel_widget><panel_widget id=\"3\" width=\"2147483647\" height=\"2147483647\">"
                          "<relative_pos x=\"100\" x_align=\"center\" width=\"100\" height=\"100\"/>"
                          "</panel_widget></panel_widget></xg>"));
    // The values lie at or beyond the 32-bit edge, where adding a left edge and a width would
    // overflow. Each number is therefore held at the bound before any sums are made.
    ASSERT_EQ(XGSBuildFromFile(&engine, (dir / "huge.xml").c_str(), &delegate, parent.get(), true, &first), 0);
    ASSERT_NE(first, nullptr);
    const XGRect outer = first->getFrame();
    // Inside the bound a number is kept as written, even a large negative one. The height
    // 4294967295 does not fit a signed 32-bit number and must end at the bound, not wrap to -1.
    EXPECT_EQ(outer.left, -99999);
    EXPECT_EQ(outer.top, -kXGSMaxCoordinate);
    EXPECT_EQ(outer.width(), kXGSMaxCoordinate);
    EXPECT_EQ(outer.height(), kXGSMaxCoordinate);
    ASSERT_EQ(first->childCount(), 2);
    const XGRect anchored = first->childAt(0)->getFrame();
    EXPECT_EQ(anchored.left, kXGSMaxCoordinate);
    EXPECT_EQ(anchored.top, 1 << 20);
    // The anchors may pull the edges past each other, so the width can be negative. The check
    // limits its size only, since position, parent size and anchor can each add up to one bound.
    EXPECT_LE(std::abs(anchored.width()), 3 * kXGSMaxCoordinate);
    const XGRect relative = first->childAt(1)->getFrame();
    // 100 percent of a parent that is itself at the bound gives the bound again.
    EXPECT_EQ(relative.width(), kXGSMaxCoordinate);
    EXPECT_EQ(relative.height(), kXGSMaxCoordinate);
    // No check follows: the second layout pass just has to get through its sums with these extreme
    // numbers.
    first->layoutChildren(false);
}
