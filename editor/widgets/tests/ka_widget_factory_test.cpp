/*
 * Tests how the widget factory turns an operation, an element id and a parent id into an editor
 * widget, or returns null so that the stock widget is used. One test checks a handwritten table of
 * expected results, one walks the factory's own binding table, and one loads a layout and inspects
 * the tree it builds. Type codes and ids are four-character values, which `fourcc` turns back into
 * text for failure messages.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "editor/widgets/KaCtrlAssign.h"
#include "editor/widgets/KaCtrlAssignSelectorParamMenu.h"
#include "editor/widgets/KaMinMaxLabel.h"
#include "editor/widgets/KaModelBar.h"
#include "editor/widgets/KaParamSegmentWidget.h"
#include "editor/widgets/KaParamSlider.h"
#include "editor/widgets/KaParamSliderEditBox.h"
#include "editor/widgets/KaSegmentedParamView.h"
#include "editor/widgets/KaSelector.h"
#include "editor/widgets/KaPopupMenu.h"
#include "editor/widgets/KaSliderParamView.h"
#include "editor/widgets/KaParamSliderMenu.h"
#include "editor/widgets/KaTreeWidget.h"
#include "editor/widgets/KaWidgetFactory.h"
#include "editor/widgets/XGWebView.h"
#include "xg/widgets/XGSliderWidget.h"

namespace {

using Op = KaWidgetFactory::Operation;
constexpr uint32_t kAny = KaWidgetFactory::kAnyParent;

// Unpacks the top byte first, so 0x6D626172 gives "mbar". A parent of 0 gives four NUL characters,
// not an empty string.
std::string fourcc(uint32_t c) {
    return {char(c >> 24), char(c >> 16), char(c >> 8), char(c)};
}

// The stock type code each creation operation's widget reports.
uint32_t stockType(Op op) {
    switch (op) {
    case Op::Panel: return XGFourCC("panl");
    case Op::Image: return XGFourCC("imag");
    case Op::Toggle: return XGFourCC("togl");
    case Op::PushButton: return XGFourCC("pbtn");
    case Op::RadioGroup: return XGFourCC("rdio");
    case Op::Slider: return XGFourCC("sldr");
    case Op::NumberTextEdit: return XGFourCC("nted");
    case Op::TextMenu: return XGFourCC("tmnu");
    case Op::ListBox: return XGFourCC("list");
    case Op::Tree: return XGFourCC("tree");
    // An operation without a case yields 0, so a bound row that makes a widget for it fails the
    // type check unless its id is listed in `ownBase`.
    default: return 0;
    }
}

struct Row {
    Op op;
    const char* id;
    uint32_t parent;
    std::function<bool(XGWidget*)> isClass;   // null: the stock widget is made
};

// The test is a `dynamic_cast`, so a class derived from W passes as well, and a null widget gives
// false.
template <class W>
std::function<bool(XGWidget*)> isKind() {
    return [](XGWidget* w) { return dynamic_cast<W*>(w) != nullptr; };
}

TEST(KaWidgetFactory, RowsByIdAndParent) {
    // The same id appears under several parents to show which bindings depend on the parent:
    // "mbar" is made under 0 and under "zzzz", while "sldr" is made under "slvw" but not under
    // "panl". "sspu" and "tsel" yield the same class and differ only in popup mode, hence their
    // own lambdas.
    const Row rows[] = {
        {Op::Panel, "mbar", 0, isKind<KaModelBar>()},
        {Op::Panel, "mbar", XGFourCC("zzzz"), isKind<KaModelBar>()},
        {Op::Panel, "mmlb", 0, isKind<KaMinMaxLabel>()},
        {Op::Panel, "webv", 0, isKind<XGWebView>()},
        {Op::Image, "ctrl", 0, isKind<KaCtrlAssign>()},
        {Op::Tree, "tree", 0, isKind<KaTreeWidget>()},
        {Op::TextMenu, "pmnu", 0, isKind<KaCtrlAssignSelectorParamMenu>()},
        // Inside a slider view only.
        {Op::NumberTextEdit, "edit", XGFourCC("slvw"), isKind<KaParamSliderEditBox>()},
        {Op::NumberTextEdit, "edit", XGFourCC("sgvw"), nullptr},
        {Op::NumberTextEdit, "edit", 0, nullptr},
        {Op::TextMenu, "menu", XGFourCC("slvw"), isKind<KaParamSliderMenu>()},
        {Op::TextMenu, "menu", XGFourCC("panl"), nullptr},
        {Op::Slider, "sldr", XGFourCC("panl"), nullptr},
        {Op::Slider, "sldr", XGFourCC("slvw"), isKind<KaParamSlider>()},
        {Op::RadioGroup, "radi", XGFourCC("slvw"), nullptr},
        {Op::RadioGroup, "radi", XGFourCC("sgvw"), isKind<KaParamSegmentWidget>()},
        {Op::Panel, "slvw", 0, isKind<KaSliderParamView>()},
        {Op::Panel, "sgvw", 0, isKind<KaSegmentedParamView>()},
        {Op::Panel, "casl", 0, isKind<KaSelector>()},
        {Op::TextMenu, "sspu", 0, [](XGWidget* w) { auto* m = dynamic_cast<KaPopupMenu*>(w); return m && !m->isPopupMode(); }},
        {Op::TextMenu, "tsel", 0, [](XGWidget* w) { auto* m = dynamic_cast<KaPopupMenu*>(w); return m && m->isPopupMode(); }},
        {Op::Panel, "sets", XGFourCC("dstl"), isKind<KaSelector>()},
        // The id belongs to another operation.
        {Op::Panel, "ctrl", 0, nullptr},
        {Op::Image, "mbar", 0, nullptr},
        {Op::Tree, "plst", 0, nullptr},
        {Op::Panel, "nope", 0, nullptr},
        {Op::Text, "etxt", 0, nullptr},
    };
    // Only `create` is called on this factory, never `loadLayout`, so no layout files are needed.
    KaWidgetFactory factory("/nonexistent");
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.id) + " under " + fourcc(row.parent));
        // The cast restores the array type that `const char*` has lost. Each id in the table must
        // therefore be exactly four characters plus the terminator; a shorter one would be read
        // past its end.
        XGWidget* w = factory.create(row.op, XGFourCC(*reinterpret_cast<const char(*)[5]>(row.id)), row.parent);
        if (!row.isClass) {
            EXPECT_EQ(w, nullptr);
        } else {
            // A failure here leaves the whole test, so the rows after it are not checked.
            ASSERT_NE(w, nullptr);
            EXPECT_TRUE(row.isClass(w));
        }
        // The caller owns what `create` returns. Deleting null does nothing, so rows that expect
        // no widget need no branch.
        delete w;
    }
}

// Every row makes its class with the element's id and the stock type code,
// or leaves the element to the stock widget; no id is bound twice for one
// operation and parent.
TEST(KaWidgetFactory, EveryRowKeepsIdAndStockType) {
    size_t count = 0;
    const KaWidgetFactory::Binding* rows = KaWidgetFactory::bindings(&count);
    // With an empty table the loop below would pass without checking anything.
    ASSERT_GT(count, 0u);
    KaWidgetFactory factory("/nonexistent");
    std::set<std::tuple<int, uint32_t, uint32_t>> seen;
    for (size_t i = 0; i < count; ++i) {
        const auto& b = rows[i];
        SCOPED_TRACE(fourcc(b.id));
        // `second` is false when the triple was already present. A row for any parent and a row
        // for one particular parent count as different keys, so both may exist for one id.
        EXPECT_TRUE(seen.insert({int(b.operation), b.id, b.parent}).second);
        // A row for any parent is tried under the made-up parent "any!"; the others are tried
        // under their own.
        XGWidget* w = factory.create(b.operation, b.id, b.parent == kAny ? XGFourCC("any!") : b.parent);
        // A row with a null `make` is a deliberate entry for the stock widget, so `create` must
        // return null for it.
        EXPECT_EQ(w != nullptr, b.make != nullptr);
        if (!w) continue;
        EXPECT_EQ(w->getId(), b.id);
        // Classes built on another stock widget keep that widget's type code.
        const std::map<uint32_t, uint32_t> ownBase = {{XGFourCC("catv"), XGFourCC("tabl")},
                                                      {XGFourCC("mgrd"), XGFourCC("grid")}};
        const auto base = ownBase.find(b.id);
        // For example, "mgrd" must report "grid" whatever its operation is, while an unlisted
        // Panel row must report "panl".
        EXPECT_EQ(w->typeCode(), base != ownBase.end() ? base->second : stockType(b.operation));
        delete w;
    }
}

TEST(KaWidgetFactory, LayoutBuildsEditorClassesByParent) {
    KaWidgetFactory factory(KASMO_TEST_DATA_DIR);
    // Starts as a failure value, so a load that never writes the status cannot pass the check for
    // 0.
    int32_t status = -1;
    XGWidget* root = factory.loadLayout("factory_rows.xml", nullptr, &status);
    ASSERT_EQ(status, 0);
    ASSERT_NE(root, nullptr);
    XGWidget* slvw = root->findChild(XGFourCC("slvw"), false);
    ASSERT_NE(slvw, nullptr);
    // The layout holds "edit" and "menu" both inside and outside the slider view, so the inner
    // pair is looked up from `slvw` and the outer pair from `root`. A missing child casts to null,
    // so one expectation covers both presence and class.
    EXPECT_NE(dynamic_cast<KaParamSliderEditBox*>(slvw->findChild(XGFourCC("edit"), true)), nullptr);
    EXPECT_NE(dynamic_cast<KaParamSliderMenu*>(slvw->findChild(XGFourCC("menu"), true)), nullptr);
    EXPECT_NE(dynamic_cast<KaMinMaxLabel*>(slvw->findChild(XGFourCC("mmlb"), false)), nullptr);
    // The same ids outside a slider view are the stock widgets.
    XGWidget* edit = root->findChild(XGFourCC("edit"), false);
    XGWidget* menu = root->findChild(XGFourCC("menu"), false);
    // Without these two checks, a missing widget would satisfy the null casts below.
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(dynamic_cast<KaParamSliderEditBox*>(edit), nullptr);
    EXPECT_EQ(dynamic_cast<KaParamSliderMenu*>(menu), nullptr);
    EXPECT_NE(dynamic_cast<XGSliderWidget*>(root->findChild(XGFourCC("sldr"), false)), nullptr);
    EXPECT_NE(dynamic_cast<KaCtrlAssignSelectorParamMenu*>(root->findChild(XGFourCC("pmnu"), false)), nullptr);
    EXPECT_NE(dynamic_cast<KaCtrlAssign*>(root->findChild(XGFourCC("ctrl"), false)), nullptr);
    EXPECT_NE(dynamic_cast<KaTreeWidget*>(root->findChild(XGFourCC("tree"), false)), nullptr);
    EXPECT_NE(dynamic_cast<XGWebView*>(root->findChild(XGFourCC("webv"), false)), nullptr);
    // The layout's settings reach the subclasses.
    EXPECT_EQ(edit->getFrame().width(), 40);
    EXPECT_EQ(root->findChild(XGFourCC("tree"), false)->getFrame().width(), 300);
    delete root;
}

}  // namespace
