// The layout vocabulary: per widget kind, an element with the defaults and
// one with every setting changed, read back through the widgets' getters,
// and the vocabulary's edge cases.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "xg/widgets/XGGridView.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/widgets/XGImageMenuWidget.h"
#include "xg/widgets/XGKnobWidget.h"
#include "xg/widgets/XGListBoxWidget.h"
#include "xg/widgets/XGNumberTextEditWidget.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGPushButtonWidget.h"
#include "xg/widgets/XGRadioWidget.h"
#include "xg/widgets/XGScrollablePanelWidget.h"
#include "xg/skin/XGSkin.h"
#include "xg/widgets/XGSliderWidget.h"
#include "xg/widgets/XGTableWidget.h"
#include "xg/widgets/XGTextMenuWidget.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/widgets/XGTreeWidget.h"
#include "xg/window/XGWindowPort.h"
#include "xg/testing/XGSTestXmlEngine.h"
#include "DrawTestSupport.h"

namespace {

const std::string kVocabularyLayouts = KASMO_TEST_DATA_DIR "/layouts/";

// Short form for expected colours, written as alpha, red, green, blue: 0xff00ff00 is opaque green.
XGColor C(uint32_t argb) { return XGSMakeColor(argb); }
using xgtest::kNone;
using xgtest::kBlack;
using xgtest::kWhite;
const XGColor kFocus = C(0xff00ff00);
// The disabled colour that the kinds checked below have by default; the next constant is the one
// the changed elements set.
const XGColor kTint = C(0x40808080);
const XGColor kTintN = C(0x80102030);
// Layouts give opacity as a byte and widgets hold a fraction: 51 / 255 = 0.2.
constexpr float kOpacity51 = 51.0f / 255.0f;

// Builds both vocabulary files under one parent before each test, with the stock delegate, so the
// widgets are the library's own. By their last letter, ids ending in D are compared with the
// defaults and those ending in N with the changed settings; E and Z mark edge cases and zeros. The
// parent is declared last of the owners and so is destroyed before the engine and the delegate.
struct Vocabulary : ::testing::Test {
    xgtesting::XGSTestXmlEngine engine;
    XGS_WidgetCreateDelegate delegate;
    std::unique_ptr<XGPanelWidget> parent{new XGPanelWidget(77, XGRect{0, 0, 800, 600}, XGColor{}, nullptr)};
    // Borrowed from the image database, which keeps the image. The tests compare pointers with it
    // to see that a key was resolved.
    XGImage* strip = nullptr;

    void SetUp() override {
        // The bundle has to be loaded before the lookup of key 201 and before the builds, which
        // resolve their image keys through the same database.
        XGImageDB::instance()->addBundle((kVocabularyLayouts + "layouts.xgim").c_str());
        strip = XGImageDB::instance()->imageForKey(201);
        XGWidget* first = nullptr;
        // A fatal failure in SetUp keeps the test body from running, so no test works on a
        // half-built tree.
        ASSERT_EQ(XGSBuildFromFile(&engine, (kVocabularyLayouts + "vocabulary.xml").c_str(), &delegate, parent.get(), false,
                                   &first),
                  0);
        // Goes under the same parent as the first file. Ids therefore have to differ between the
        // two files, or get would find the wrong widget.
        ASSERT_EQ(XGSBuildFromFile(&engine, (kVocabularyLayouts + "vocab_edges.xml").c_str(), &delegate, parent.get(), false,
                                   &first),
                  0);
    }
    // The array reference accepts only literals of four characters and their terminator, so an id
    // of the wrong length does not compile.
    template <class W>
    W* get(const char (&id)[5]) {
        // A missing widget and one of another kind both give null here. The check is not a fatal
        // one, because fatal assertions need a function that returns void, so null can reach the
        // caller.
        auto* w = dynamic_cast<W*>(parent->findChild(XGFourCC(id), true));
        EXPECT_NE(w, nullptr) << id;
        return w;
    }
};

// The label every kind's "N" element gives.
void expectLabelN(XGTextLabel& l, const char* text = "Hi") {
    // The text is a parameter because a field may lose it after the label was applied, as the
    // secure text field does.
    EXPECT_STREQ(l.getText(), text);
    EXPECT_STREQ(l.getFont().name, "DejaVu Sans");
    // The expected numbers come from the parsers, so this compares the layout's route with the
    // direct one: both must arrive at the same value for "bold" and "fixed".
    EXPECT_EQ(l.getFont().style, XGSParseFontStyle("bold"));
    EXPECT_EQ(l.getFont().family, XGSParseFontFamily("fixed"));
    EXPECT_EQ(l.getFontSize(), 15);
    // Several alignment bits are joined in one value, 0x02 + 0x20 + 0x80 = 0xA2. The menu helper
    // below looks at the low four bits alone.
    EXPECT_EQ(l.getAlignment(), 0x02 | 0x20 | 0x80);
    int x = 0, y = 0;
    l.getOffset(&x, &y);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, -2);
    EXPECT_EQ(l.getColor(), C(0xff102030));
    EXPECT_FLOAT_EQ(l.getDisabledOpacity(), kOpacity51);
}

// Text and alignment are passed in because the kinds differ there: plain text starts with
// alignment 0, while the edit field and the text menu start with 0x10. The other defaults are the
// same for the kinds tested.
void expectLabelDefaults(XGTextLabel& l, const char* text, uint8_t alignment) {
    EXPECT_STREQ(l.getText(), text);
    EXPECT_STREQ(l.getFont().name, "Helvetica");
    EXPECT_EQ(l.getFont().style, 0);
    // The same number that the family parser gives for "Variable".
    EXPECT_EQ(l.getFont().family, 4);
    EXPECT_EQ(l.getFontSize(), 12);
    EXPECT_EQ(l.getAlignment(), alignment);
    EXPECT_EQ(l.getColor(), kBlack);
    // 85 / 255 is one third. Buttons and knobs have a different default, 128 / 255.
    EXPECT_FLOAT_EQ(l.getDisabledOpacity(), 85.0f / 255.0f);
}

void expectScrollN(XGScrollWidget* bar) {
    // A failed assertion leaves this helper only; the calling test goes on with its next check.
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->getBorderColor(), C(0xff00ff00));
    EXPECT_EQ(bar->getBorderThickness(), 2u);
    EXPECT_EQ(bar->getBackgroundColor(), C(0xff202020));
    EXPECT_EQ(bar->arrowButtonSize(), 9);
    EXPECT_EQ(bar->thumbColor(), C(0xff808000));
    EXPECT_EQ(bar->thumbHiliteColor(), C(0xff8080ff));
    // Both switches are on by default, so the changed element turns them off. Setting them to yes
    // would prove nothing.
    EXPECT_FALSE(bar->autoHides());
    EXPECT_FALSE(bar->buttonRepeat());
    EXPECT_EQ(bar->repeatDelay(), 250);
    EXPECT_EQ(bar->repeatInterval(), 40);
}

// Scrollable panels, lists, trees and menus build their bars from the same settings, so one helper
// serves them all. These values apply when the layout says nothing about the bar.
void expectScrollDefaults(XGScrollWidget* bar) {
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->getBorderColor(), kBlack);
    EXPECT_EQ(bar->getBorderThickness(), 1u);
    EXPECT_EQ(bar->getBackgroundColor(), kWhite);
    EXPECT_EQ(bar->arrowButtonSize(), 16);
    EXPECT_EQ(bar->thumbColor(), kBlack);
    EXPECT_TRUE(bar->autoHides());
    EXPECT_TRUE(bar->buttonRepeat());
    EXPECT_EQ(bar->repeatDelay(), 500);
    EXPECT_EQ(bar->repeatInterval(), 100);
}

// Used for the menu of a text menu and of an image menu. The image is passed in because a free
// function cannot reach the fixture.
void expectMenuN(XGPopupMenuWidget* m, XGImage* strip) {
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->itemHeight(), 22);
    EXPECT_EQ(m->maxMenuHeight(), 200);
    EXPECT_EQ(m->minVisibleItems(), 5);
    int left = 0, right = 0;
    // Starts as the opposite of the expected value, so a getter that does not write it is caught.
    // The defaults helper starts from false for the same reason.
    bool autoHide = true;
    m->getMargins(&left, &right, &autoHide);
    EXPECT_EQ(left, 4);
    EXPECT_EQ(right, 6);
    EXPECT_FALSE(autoHide);
    // One image serves as check mark and as submenu mark, so each key is shown to be resolved but
    // not which is which.
    EXPECT_EQ(m->checkedImage(), strip);
    EXPECT_EQ(m->submenuImage(), strip);
    EXPECT_STREQ(m->label().getFont().name, "DejaVu Sans");
    EXPECT_EQ(m->label().getFontSize(), 13);
    EXPECT_EQ(m->textColor(), C(0xff112233));
    EXPECT_EQ(m->getBackgroundColor(), C(0xff445566));
    EXPECT_EQ(m->getBorderColor(), C(0xff778899));
    EXPECT_EQ(m->getBorderThickness(), 2u);
    EXPECT_EQ(m->hiliteTextColor(), C(0xffaabbcc));
    EXPECT_EQ(m->hiliteBackgroundColor(), C(0xffddeeff));
    // 102 / 255 = 0.4, different from the 0.2 of the labels, so the menu's own opacity is the one
    // that was read.
    EXPECT_FLOAT_EQ(m->label().getDisabledOpacity(), 102.0f / 255.0f);
    // Masked to the low four bits, because the element sets just this part of the menu's
    // alignment.
    EXPECT_EQ(m->label().getAlignment() & 0x0F, 0x02);
    expectScrollN(m->scrollBar());
    // Has to be fatal: the next line reads the second item.
    ASSERT_EQ(m->itemCount(), 2);
    EXPECT_EQ(m->itemAt(1)->value, 2);
}

void expectMenuDefaults(XGPopupMenuWidget* m) {
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->itemHeight(), 20);
    // The default of -1 stands outside the range of real heights, unlike the 200 of the changed
    // element.
    EXPECT_EQ(m->maxMenuHeight(), -1);
    EXPECT_EQ(m->minVisibleItems(), 3);
    int left = 0, right = 0;
    bool autoHide = false;
    m->getMargins(&left, &right, &autoHide);
    EXPECT_EQ(left, 12);
    EXPECT_EQ(right, 12);
    EXPECT_TRUE(autoHide);
    EXPECT_STREQ(m->label().getFont().name, "Helvetica");
    EXPECT_EQ(m->label().getFontSize(), 12);
    EXPECT_EQ(m->textColor(), kBlack);
    EXPECT_EQ(m->getBackgroundColor(), kWhite);
    EXPECT_EQ(m->getBorderThickness(), 1u);
    EXPECT_EQ(m->hiliteTextColor(), kWhite);
    EXPECT_EQ(m->hiliteBackgroundColor(), kBlack);
    EXPECT_FLOAT_EQ(m->label().getDisabledOpacity(), 85.0f / 255.0f);
    EXPECT_EQ(m->label().getAlignment() & 0x0F, 0);
    expectScrollDefaults(m->scrollBar());
    // A menu element without item children leaves an empty menu, not a missing one.
    EXPECT_EQ(m->itemCount(), 0);
}

void expectArrowsN(XGUpDownWidget* a, XGImage* strip) {
    ASSERT_NE(a, nullptr);
    // One arrow setting applies to both buttons. The checks below read some values from the upper
    // and some from the lower one, so a setting that reached a single button has a chance to show.
    EXPECT_EQ(a->upButton()->getImage(), strip);
    EXPECT_EQ(a->downButton()->getImage(), strip);
    EXPECT_EQ(a->upButton()->getChevronSize(), 5);
    EXPECT_FALSE(a->upButton()->buttonRepeat());
    EXPECT_EQ(a->upButton()->repeatDelay(), 300u);
    EXPECT_EQ(a->upButton()->repeatInterval(), 50u);
    EXPECT_EQ(a->upButton()->getBackgroundColor(), C(0xff00ff00));
    EXPECT_EQ(a->upButton()->getBorderColor(), C(0xffff0000));
    EXPECT_EQ(a->downButton()->getBorderThickness(), 2u);
    EXPECT_EQ(a->upButton()->getCornerRadius(), 3);
    XGColor bg, fg;
    // The getter takes null for colours the caller does not want, so only the background is
    // fetched.
    a->upButton()->getActiveStateColors(&bg, nullptr, nullptr);
    EXPECT_EQ(bg, C(0xff111111));
    a->upButton()->getHiliteStateColors(&bg, nullptr, nullptr);
    EXPECT_EQ(bg, C(0xff333333));
    (void)fg;
}

// The same defaults hold whether the arrows stand alone or belong to a number field or a text
// menu, which is why three tests share this helper.
void expectArrowsDefaults(XGUpDownWidget* a) {
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->upButton()->getChevronSize(), -1);
    EXPECT_TRUE(a->upButton()->buttonRepeat());
    EXPECT_EQ(a->upButton()->repeatDelay(), 500u);
    EXPECT_EQ(a->upButton()->repeatInterval(), 100u);
    EXPECT_EQ(a->upButton()->getBackgroundColor(), kWhite);
    EXPECT_EQ(a->upButton()->getBorderColor(), kBlack);
    EXPECT_EQ(a->downButton()->getBorderThickness(), 1u);
    EXPECT_EQ(a->upButton()->getCornerRadius(), 0);
}

TEST_F(Vocabulary, PanelsAndImages) {
    EXPECT_EQ(get<XGPanelWidget>("panD")->getDisabledColor(), kTint);
    EXPECT_EQ(get<XGPanelWidget>("panN")->getDisabledColor(), kTintN);
    EXPECT_EQ(get<XGRadioWidget>("rdoD")->getDisabledColor(), kTint);
    EXPECT_EQ(get<XGRadioWidget>("rdoN")->getDisabledColor(), kTintN);

    auto* sd = get<XGScrollablePanelWidget>("scpD");
    auto* sn = get<XGScrollablePanelWidget>("scpN");
    // Both pointers are checked at once; the conversion to bool inside the condition needs no
    // separate message, since get has already named the missing id.
    ASSERT_TRUE(sd && sn);
    int hl, hp, vl, vp;
    sd->getSteps(&hl, &hp, &vl, &vp);
    // Compared as one list, so a failure prints all four numbers. The defaults repeat 1 and -1;
    // the changed element uses 3, 30, 7 and 70, which differ, so two exchanged steps are noticed.
    EXPECT_EQ((std::vector<int>{hl, hp, vl, vp}), (std::vector<int>{1, -1, 1, -1}));
    EXPECT_EQ(sd->redrawInterval(), 0);
    EXPECT_EQ(sd->getDisabledColor(), kTint);
    expectScrollDefaults(sd->verticalScrollBar());
    expectScrollDefaults(sd->horizontalScrollBar());
    sn->getSteps(&hl, &hp, &vl, &vp);
    EXPECT_EQ((std::vector<int>{hl, hp, vl, vp}), (std::vector<int>{3, 30, 7, 70}));
    EXPECT_EQ(sn->redrawInterval(), 40);
    EXPECT_EQ(sn->getDisabledColor(), kTintN);
    expectScrollN(sn->verticalScrollBar());
    // The thickness of a vertical bar is its width and that of a horizontal bar its height. With
    // 11 and 13 the two settings cannot be mistaken for each other.
    EXPECT_EQ(sn->verticalScrollBar()->getFrame().width(), 11);
    EXPECT_EQ(sn->horizontalScrollBar()->getFrame().height(), 13);

    auto* id = get<XGImageWidget>("imgD");
    auto* in = get<XGImageWidget>("imgN");
    ASSERT_TRUE(id && in);
    EXPECT_FLOAT_EQ(id->getOpacity(), 1.0f);
    EXPECT_EQ(id->getScaleMode(), XGImageWidget::kScaleStretch);
    // The opacity is a byte in the layout and a fraction in the widget: 51 becomes 0.2, and
    // without a setting the image is fully opaque.
    EXPECT_FLOAT_EQ(in->getOpacity(), kOpacity51);
    EXPECT_EQ(in->getScaleMode(), XGImageWidget::kScaleFit);
}

TEST_F(Vocabulary, Buttons) {
    auto* d = get<XGPushButtonWidget>("pbtD");
    auto* n = get<XGPushButtonWidget>("pbtN");
    ASSERT_TRUE(d && n);
    // About one half. The button's opacity is a setting of its own, apart from the label's default
    // of one third.
    EXPECT_FLOAT_EQ(d->getDisabledOpacity(), 128.0f / 255.0f);
    EXPECT_EQ(d->getForegroundColor(), kNone);
    EXPECT_EQ(d->getIcon(), nullptr);
    // An icon without a position has an empty rectangle.
    EXPECT_EQ(d->getIconRect(), XGRect{});
    XGColor bg, fg, border;
    d->getActiveStateColors(&bg, &fg, &border);
    EXPECT_EQ(bg, kNone);
    EXPECT_EQ(d->getActiveStateOffset(), (XGPoint{0, 0}));
    EXPECT_FALSE(d->buttonRepeat());
    EXPECT_EQ(d->repeatDelay(), 500u);
    EXPECT_EQ(d->repeatInterval(), 100u);

    EXPECT_FLOAT_EQ(n->getDisabledOpacity(), kOpacity51);
    EXPECT_EQ(n->getForegroundColor(), kFocus);
    EXPECT_EQ(n->getIcon(), strip);
    // Left, top, right and bottom again: an icon 8 wide and 9 high at 2, 3.
    EXPECT_EQ(n->getIconRect(), (XGRect{2, 3, 10, 12}));
    EXPECT_EQ(n->getIconMode(), XGImageWidget::kScaleStretch);
    expectLabelN(n->label());
    n->getActiveStateColors(&bg, &fg, &border);
    // The colours count upwards byte by byte over active and hilite states, so each of the six is
    // unique and a mix-up between background, text, border or state fails.
    EXPECT_EQ(bg, C(0xff010203));
    EXPECT_EQ(fg, C(0xff040506));
    EXPECT_EQ(border, C(0xff070809));
    EXPECT_EQ(n->getActiveStateOffset(), (XGPoint{2, 3}));
    n->getHiliteStateColors(&bg, &fg, &border);
    EXPECT_EQ(bg, C(0xff0a0b0c));
    EXPECT_EQ(fg, C(0xff0d0e0f));
    EXPECT_EQ(border, C(0xff101112));
    EXPECT_TRUE(n->buttonRepeat());
    EXPECT_EQ(n->repeatDelay(), 300u);
    EXPECT_EQ(n->repeatInterval(), 40u);

    auto* td = get<XGToggleWidget>("tglD");
    auto* tn = get<XGToggleWidget>("tglN");
    ASSERT_TRUE(td && tn);
    // The maximum is the highest state, so the default toggle has the two states 0 and 1 and the
    // changed one has four.
    EXPECT_EQ(td->getMaximum(), 1);
    EXPECT_FLOAT_EQ(td->getDisabledOpacity(), 128.0f / 255.0f);
    EXPECT_EQ(tn->getMaximum(), 3);
    EXPECT_EQ(tn->getIconMode(), XGImageWidget::kScaleFit);
    EXPECT_EQ(tn->getForegroundColor(), kFocus);
    expectLabelN(tn->label());
    tn->getActiveStateColors(&bg, &fg, &border);
    EXPECT_EQ(fg, C(0xff040506));
    EXPECT_EQ(tn->getActiveStateOffset(), (XGPoint{2, 3}));
    tn->getHiliteStateColors(&bg, nullptr, nullptr);
    EXPECT_EQ(bg, C(0xff0a0b0c));

    auto* group = get<XGRadioWidget>("rgrp");
    // The second condition is evaluated only for a group that was found, and the count of 2 makes
    // both buttonAt calls below valid.
    ASSERT_TRUE(group && group->buttonCount() == 2);
    // Buttons keep the order of the layout: first the one with defaults, then the changed one.
    XGRadioButtonWidget* rd = group->buttonAt(0);
    XGRadioButtonWidget* rn = group->buttonAt(1);
    EXPECT_FLOAT_EQ(rd->getDisabledOpacity(), 128.0f / 255.0f);
    EXPECT_EQ(rd->getMaximum(), 1);
    EXPECT_EQ(rn->getIcon(), strip);
    EXPECT_EQ(rn->getIconRect(), (XGRect{2, 3, 10, 12}));
    expectLabelN(rn->label());
    EXPECT_EQ(rn->getActiveStateOffset(), (XGPoint{2, 3}));
}

TEST_F(Vocabulary, TextKinds) {
    auto* d = get<XGTextWidget>("txtD");
    auto* n = get<XGTextWidget>("txtN");
    ASSERT_TRUE(d && n);
    expectLabelDefaults(d->label(), "Text", 0x00);
    // 0 stands for no limit, which the code below uses to lift the limit of the changed element.
    EXPECT_EQ(d->textLimit(), 0u);
    EXPECT_EQ(d->getForegroundColor(), kNone);
    EXPECT_EQ(n->textLimit(), 1u);
    EXPECT_EQ(n->getForegroundColor(), kFocus);
    // The element's limit of 1 leaves no room for the whole label text. The limit is lifted and
    // the text set again so that the shared label check can compare "Hi"; font, colour and
    // alignment are still those from the layout.
    n->setTextLimit(0);
    n->setText("Hi", false);
    expectLabelN(n->label());

    auto* ed = get<XGTextEditWidget>("tedD");
    auto* en = get<XGTextEditWidget>("tedN");
    ASSERT_TRUE(ed && en);
    expectLabelDefaults(ed->label(), "Text", 0x10);
    EXPECT_FALSE(ed->keepsActiveText());
    EXPECT_FALSE(ed->isSecure());
    EXPECT_FALSE(ed->activatesOnFocus());
    EXPECT_FALSE(ed->wantsReturn());
    // The label comes before "secure", which empties the field.
    expectLabelN(en->label(), "");
    // The limit is set although the field is empty, so emptying it does not reset the other
    // settings.
    EXPECT_EQ(en->textLimit(), 9u);
    EXPECT_TRUE(en->keepsActiveText());
    EXPECT_TRUE(en->isSecure());
    EXPECT_TRUE(en->activatesOnFocus());
    EXPECT_TRUE(en->wantsReturn());
    EXPECT_EQ(en->getForegroundColor(), kFocus);

    auto* nd = get<XGNumberTextEditWidget>("nedD");
    auto* nn = get<XGNumberTextEditWidget>("nedN");
    ASSERT_TRUE(nd && nn);
    EXPECT_EQ(nd->getMinimum(), 0);
    EXPECT_EQ(nd->getMaximum(), 100);
    // Multiplier and divisor work as a fraction, so 1000 over 1000 is a factor of one. A default
    // of 1 on one side alone would change the speed a thousandfold.
    EXPECT_EQ(nd->dragMultiplier(), 1000);
    EXPECT_EQ(nd->wheelDivisorUp(), 1000);
    EXPECT_EQ(nd->smallKeyStep(), 1);
    EXPECT_FALSE(nd->arrowsAtLeft());  // right by default
    EXPECT_FALSE(nd->arrows()->isVisible(false));  // width 0 hides them
    expectArrowsDefaults(nd->arrows());
    EXPECT_EQ(nn->getMinimum(), -50);
    EXPECT_EQ(nn->getMaximum(), 50);
    EXPECT_EQ(nn->textLimit(), 6u);
    EXPECT_TRUE(nn->keepsActiveText());
    // Four different thousands, so a drag value that landed in a wheel setting, or a multiplier in
    // a divisor, is noticed.
    EXPECT_EQ(nn->dragMultiplier(), 2000);
    EXPECT_EQ(nn->wheelMultiplier(), 3000);
    EXPECT_EQ(nn->dragDivisorDown(), 4000);
    EXPECT_EQ(nn->wheelDivisorUp(), 5000);
    EXPECT_EQ(nn->smallKeyStep(), 2);
    EXPECT_EQ(nn->largeKeyStep(), 6);
    EXPECT_TRUE(nn->arrowsAtLeft());
    // A width above 0 makes the arrows appear, here 14 pixels wide at the left; the default
    // element above has width 0.
    EXPECT_EQ(nn->arrows()->getFrame().width(), 14);
    expectArrowsN(nn->arrows(), strip);
    EXPECT_STREQ(nn->label().getFont().name, "DejaVu Sans");
    EXPECT_EQ(nn->label().getColor(), C(0xff102030));
}

TEST_F(Vocabulary, Menus) {
    auto* d = get<XGTextMenuWidget>("tmnD");
    auto* n = get<XGTextMenuWidget>("tmnN");
    ASSERT_TRUE(d && n);
    EXPECT_EQ(d->chevronMargin(), 9);
    EXPECT_EQ(d->chevronSize(), -1);
    EXPECT_EQ(d->chevronImage(), nullptr);
    // The opposite of the number field, whose arrows are at the right by default. A shared default
    // for both kinds would break one of them.
    EXPECT_TRUE(d->arrowsAtLeft());
    expectLabelDefaults(d->label(), "Text", 0x10);
    expectMenuDefaults(d->menu());
    expectArrowsDefaults(d->arrows());
    // The build leaves the value marked as dirty, so the first value set afterwards updates the
    // shown item even when the number is the same as before.
    EXPECT_TRUE(d->isValueDirty());

    EXPECT_EQ(n->getForegroundColor(), kFocus);
    EXPECT_EQ(n->chevronMargin(), 4);
    EXPECT_EQ(n->chevronSize(), 7);
    EXPECT_EQ(n->chevronImage(), strip);
    EXPECT_FALSE(n->arrowsAtLeft());
    expectLabelN(n->label());
    expectMenuN(n->menu(), strip);
    expectArrowsN(n->arrows(), strip);

    auto* id = get<XGImageMenuWidget>("imnD");
    auto* in = get<XGImageMenuWidget>("imnN");
    ASSERT_TRUE(id && in);
    // The image menu hands out its menu by reference, the text menu by pointer, hence the address
    // operator for the shared helper.
    expectMenuDefaults(&id->menu());
    expectMenuN(&in->menu(), strip);
    EXPECT_TRUE(in->isValueDirty());
}

TEST_F(Vocabulary, ValueKinds) {
    auto* kd = get<XGKnobWidget>("knbD");
    auto* kn = get<XGKnobWidget>("knbN");
    ASSERT_TRUE(kd && kn);
    EXPECT_EQ(kd->getForegroundColor(), kNone);
    EXPECT_FLOAT_EQ(kd->getDisabledOpacity(), 128.0f / 255.0f);
    EXPECT_EQ(kd->getMaximum(), 100);
    EXPECT_FALSE(kd->resetsOnDoubleClick());
    EXPECT_FALSE(kd->isSmoothing());
    EXPECT_EQ(kd->dragMultiplier(), 1000);
    EXPECT_EQ(kd->dragDivisorDown(), 1000);
    EXPECT_EQ(kd->smallKeyStep(), 1);
    EXPECT_EQ(kn->getForegroundColor(), kFocus);
    EXPECT_FLOAT_EQ(kn->getDisabledOpacity(), kOpacity51);
    EXPECT_EQ(kn->getMinimum(), -10);
    EXPECT_EQ(kn->getMaximum(), 10);
    // The display range is separate from the value range: the highest value, 10, is shown as 4.0.
    EXPECT_FLOAT_EQ(kn->displayValueFor(10), 4.0f);
    EXPECT_TRUE(kn->resetsOnDoubleClick());
    // This is the value a double click returns to, and it lies inside the range of -10 to 10.
    EXPECT_EQ(kn->defaultValue(), 3);
    EXPECT_FLOAT_EQ(kn->smoothingFactor(), 0.5f);
    EXPECT_EQ(kn->dragMultiplier(), 2000);
    EXPECT_EQ(kn->wheelMultiplier(), 3000);
    EXPECT_EQ(kn->dragDivisorDown(), 4000);
    EXPECT_EQ(kn->wheelDivisorUp(), 5000);
    EXPECT_EQ(kn->smallKeyStep(), 2);
    EXPECT_EQ(kn->largeKeyStep(), 6);

    auto* sd = get<XGSliderWidget>("sldD");
    auto* sn = get<XGSliderWidget>("sldN");
    ASSERT_TRUE(sd && sn);
    // Without a size or an image the thumb is one pixel, not zero.
    EXPECT_EQ(sd->thumbSize(), (XGSize{1, 1}));
    EXPECT_EQ(sd->thumbColor(), kBlack);
    EXPECT_EQ(sd->trackStart(), (XGPoint{8, 8}));
    EXPECT_EQ(sd->trackLength(), 84);
    EXPECT_FALSE(sd->isVertical());
    EXPECT_FALSE(sd->isSnapEnabled());
    EXPECT_EQ(sd->wheelMultiplier(), 1000);
    EXPECT_EQ(sd->wheelDivisorUp(), 1000);
    EXPECT_EQ(sd->arrowStep(), 1);
    EXPECT_EQ(sn->thumbImage(), strip);
    // Centre, size and track start hold six different numbers, 3 to 7 among them in a row, so two
    // exchanged pairs do not pass.
    EXPECT_EQ(sn->thumbCentre(), (XGPoint{3, 4}));
    EXPECT_EQ(sn->thumbSize(), (XGSize{6, 7}));
    EXPECT_EQ(sn->thumbColor(), kFocus);
    EXPECT_EQ(sn->trackStart(), (XGPoint{5, 6}));
    EXPECT_EQ(sn->trackLength(), 50);
    EXPECT_TRUE(sn->isVertical());
    EXPECT_FLOAT_EQ(sn->getDisabledOpacity(), kOpacity51);
    EXPECT_EQ(sn->getMaximum(), 20);
    EXPECT_TRUE(sn->isSnapEnabled());
    EXPECT_EQ(sn->snapValue(), 5);
    EXPECT_EQ(sn->snapThreshold(), 3);
    // 2000 over 500 moves the slider by 4 for each notch, where the default of 1000 over 1000
    // moves it by 1.
    EXPECT_EQ(sn->wheelMultiplier(), 2000);
    EXPECT_EQ(sn->wheelDivisorUp(), 500);
    EXPECT_EQ(sn->arrowStep(), 2);
    EXPECT_EQ(sn->pageStep(), 4);

    auto* bd = get<XGStatusBarWidget>("stsD");
    auto* bn = get<XGStatusBarWidget>("stsN");
    ASSERT_TRUE(bd && bn);
    // The default area is a single pixel in the corner and does not follow the widget's size, so a
    // layout has to give the area for the bar to be seen.
    EXPECT_EQ(bd->fillArea(), (XGRect{0, 0, 1, 1}));
    EXPECT_EQ(bd->fillImage(), nullptr);
    EXPECT_EQ(bd->fillColor(), kNone);
    // 30 wide and 4 high, starting at 10, 2.
    EXPECT_EQ(bn->fillArea(), (XGRect{10, 2, 40, 6}));
    EXPECT_EQ(bn->fillImage(), strip);
    EXPECT_EQ(bn->fillColor(), kFocus);
    EXPECT_EQ(bn->getMaximum(), 50);

    auto* ud = get<XGUpDownWidget>("udnD");
    auto* un = get<XGUpDownWidget>("udnN");
    ASSERT_TRUE(ud && un);
    EXPECT_EQ(ud->getDisabledColor(), kTint);
    EXPECT_EQ(ud->getForegroundColor(), kNone);
    // Here the widget itself is the pair of arrows, so it goes to the helper directly and not
    // through a getter.
    expectArrowsDefaults(ud);
    EXPECT_EQ(un->getDisabledColor(), kTintN);
    EXPECT_EQ(un->getForegroundColor(), kFocus);
    expectArrowsN(un, strip);
}

TEST_F(Vocabulary, ListAndTree) {
    auto* d = get<XGListBoxWidget>("lstD");
    auto* n = get<XGListBoxWidget>("lstN");
    ASSERT_TRUE(d && n);
    EXPECT_EQ(d->getDisabledColor(), kTint);
    EXPECT_EQ(d->alternateColor(), C(0xffc0c0c0));
    EXPECT_EQ(d->textColor(), kBlack);
    EXPECT_EQ(d->selectedTextColor(), kWhite);
    EXPECT_EQ(d->selectedBackgroundColor(), kBlack);
    EXPECT_EQ(d->hiliteColor(), C(0xffff0000));
    EXPECT_EQ(d->getBackgroundColor(), kWhite);  // the kind's default background
    EXPECT_STREQ(d->label().getFont().name, "Helvetica");
    EXPECT_EQ(d->rowHeight(), 16);
    EXPECT_EQ(d->leftMargin(), 0);
    EXPECT_EQ(d->rightMargin(), 0);
    // Lists and trees keep one label that draws their rows, so font and disabled opacity are read
    // from it and not from the rows.
    EXPECT_FLOAT_EQ(d->label().getDisabledOpacity(), 85.0f / 255.0f);
    EXPECT_TRUE(d->allowsEditing());
    EXPECT_EQ(d->redrawInterval(), 0);
    expectScrollDefaults(d->scrollBar());
    EXPECT_EQ(n->getDisabledColor(), kTintN);
    // The five colours count from 1 to 5, one for each setting, so a colour stored under the wrong
    // setting is noticed. The tree below uses the same numbers from 2 on and adds 6 for its
    // chevron.
    EXPECT_EQ(n->alternateColor(), C(0xff010101));
    EXPECT_EQ(n->textColor(), C(0xff020202));
    EXPECT_EQ(n->selectedTextColor(), C(0xff030303));
    EXPECT_EQ(n->selectedBackgroundColor(), C(0xff040404));
    EXPECT_EQ(n->hiliteColor(), C(0xff050505));
    EXPECT_STREQ(n->label().getFont().name, "DejaVu Sans");
    EXPECT_EQ(n->label().getFont().style, XGSParseFontStyle("italic"));
    EXPECT_EQ(n->label().getFontSize(), 11);
    EXPECT_EQ(n->rowHeight(), 20);
    EXPECT_EQ(n->leftMargin(), 4);
    EXPECT_EQ(n->rightMargin(), 5);
    EXPECT_FLOAT_EQ(n->label().getDisabledOpacity(), kOpacity51);
    EXPECT_FALSE(n->allowsEditing());
    EXPECT_EQ(n->redrawInterval(), 30);
    expectScrollN(n->scrollBar());

    auto* td = get<XGTreeWidget>("treD");
    auto* tn = get<XGTreeWidget>("treN");
    ASSERT_TRUE(td && tn);
    EXPECT_EQ(td->getDisabledColor(), kTint);
    EXPECT_EQ(td->textColor(), kBlack);
    EXPECT_EQ(td->rowHeight(), 16);
    EXPECT_EQ(td->indent(), 16);
    // The tree's default is 0, unlike the -1 of arrow buttons and the text menu, so the two
    // defaults cannot be merged.
    EXPECT_EQ(td->chevronSize(), 0);
    EXPECT_EQ(td->chevronColor(), kNone);
    EXPECT_FALSE(td->showsCheckboxes());
    // Icons and check boxes are off unless the layout asks for them; the changed tree turns both
    // on.
    EXPECT_FALSE(td->hasIcons());
    EXPECT_TRUE(td->allowsEditing());
    expectScrollDefaults(td->scrollBar());
    EXPECT_EQ(tn->getDisabledColor(), kTintN);
    EXPECT_EQ(tn->textColor(), C(0xff020202));
    EXPECT_EQ(tn->selectedTextColor(), C(0xff030303));
    EXPECT_EQ(tn->selectedBackgroundColor(), C(0xff040404));
    EXPECT_EQ(tn->hiliteColor(), C(0xff050505));
    EXPECT_EQ(tn->label().getFontSize(), 11);
    EXPECT_EQ(tn->rowHeight(), 20);
    EXPECT_EQ(tn->indent(), 9);
    EXPECT_FLOAT_EQ(tn->label().getDisabledOpacity(), kOpacity51);
    EXPECT_EQ(tn->chevronSize(), 6);
    EXPECT_EQ(tn->chevronColor(), C(0xff060606));
    EXPECT_EQ(tn->chevronImage(), strip);
    EXPECT_EQ(tn->checkboxImage(), strip);
    EXPECT_TRUE(tn->showsCheckboxes());
    EXPECT_TRUE(tn->hasIcons());
    EXPECT_FALSE(tn->allowsEditing());
    EXPECT_EQ(tn->redrawInterval(), 30);
    expectScrollN(tn->scrollBar());
}

TEST_F(Vocabulary, GridAndTableKinds) {
    auto* grid = get<XGGridView>("grdD");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->getFrame(), (XGRect{0, 0, 100, 100}));
    ASSERT_EQ(grid->itemCount(), 2);  // children become items in order
    EXPECT_EQ(grid->itemAt(1)->widget->getId(), XGFourCC("gi02"));
    // Cells are numbered from 0 in the order of the children, so the second child sits in cell 1.
    EXPECT_EQ(grid->itemAt(1)->cell, 1);
    auto* table = get<XGTableWidget>("tblD");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->getFrame(), (XGRect{0, 0, 100, 100}));
    EXPECT_EQ(table->header()->getFrame().height(), 25);
    // The scrolling part starts right under the header: 25 to 100 leaves a height of 75. Changing
    // the header height has to move this edge too.
    EXPECT_EQ(table->scrollPanel()->getFrame(), (XGRect{0, 25, 100, 100}));
}

TEST_F(Vocabulary, EdgeCases) {
    // An empty label leaves the stock button's font and colour alone.
    auto* button = get<XGPushButtonWidget>("pbtE");
    ASSERT_NE(button, nullptr);
    // A button made without a layout supplies the expected values, so the test follows the
    // widget's own defaults if those change. The cast gives the null pointer the image type and so
    // picks that constructor.
    XGPushButtonWidget stock(1, XGRect{0, 0, 1, 1}, static_cast<XGImage*>(nullptr));
    EXPECT_EQ(button->label().getFontSize(), stock.label().getFontSize());
    EXPECT_EQ(button->label().getColor(), stock.label().getColor());
    EXPECT_STREQ(button->label().getFont().name, stock.label().getFont().name);

    auto* text = get<XGTextWidget>("txtE");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text->getText(), "0123");

    auto* s5 = get<XGSliderWidget>("s005");
    auto* s500 = get<XGSliderWidget>("s500");
    ASSERT_TRUE(s5 && s500);
    EXPECT_FALSE(s5->isSmoothing());  // 0.005 is below 0.01
    EXPECT_TRUE(s500->isSmoothing());
    EXPECT_FLOAT_EQ(s500->smoothingFactor(), 0.5f);

    // Wheel precision 1000 over stepping 250: 4 per notch.
    auto* wheel = get<XGSliderWidget>("slwh");
    ASSERT_NE(wheel, nullptr);
    // Starting in the middle leaves room for the step both ways, so the ends of the range cannot
    // shorten it.
    wheel->setValue(50, kXGNotifyValueByProgram, false);
    wheel->onMouseWheel(XGPoint{}, 1, 0);
    // The size of the step is checked but not its direction: 1000 / 250 = 4.
    EXPECT_EQ(std::abs(wheel->target() - 50), 4);

    // The status bar's "top" is x and "left" is y.
    auto* bar = get<XGStatusBarWidget>("stsE");
    ASSERT_NE(bar, nullptr);
    // x runs from 10 to 60 and y from 2 to 8. Reading the two names in their usual sense would
    // give an area starting at 2, 10.
    EXPECT_EQ(bar->fillArea(), (XGRect{10, 2, 60, 8}));

    auto* list = get<XGListBoxWidget>("lstE");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->itemCount(), 3);
    EXPECT_EQ(list->itemAt(1)->flags, 2u);
    EXPECT_EQ(list->itemAt(0)->flags, 0u);

    auto* menu = get<XGTextMenuWidget>("tmnE");
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->itemCount(), 2);
    EXPECT_EQ(menu->itemAt(0)->value, 7);
    ASSERT_NE(menu->itemAt(1)->submenu, nullptr);
    EXPECT_EQ(menu->itemAt(1)->submenu->itemCount(), 2);
    // The number 7 is the value of item 0, not an index; the menu has just two items, so reading
    // it as an index would find nothing.
    menu->setValue(7, kXGNotifyValueByUser, false);
    EXPECT_EQ(menu->getValue(), 7);

    auto* tree = get<XGTreeWidget>("treE");
    ASSERT_NE(tree, nullptr);
    XGTreeWidget::TREEITEM* framed = tree->findItemById(5);
    ASSERT_NE(framed, nullptr);
    // The icon and its frame are separate settings: the item points to the whole strip and picks
    // frame 3 from it.
    EXPECT_EQ(framed->icon, strip);
    EXPECT_EQ(framed->iconFrame, 3);

    // The common "image" key 0 means no image, even where a bundle has one.
    auto* image = get<XGImageWidget>("imgE");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->getImage(), nullptr);
}

// Zero heights and divisors from a layout reach the widgets' guards.
TEST_F(Vocabulary, ZeroHeightsAndDivisors) {
    auto* list = get<XGListBoxWidget>("lstZ");
    auto* tree = get<XGTreeWidget>("treZ");
    auto* knob = get<XGKnobWidget>("knbZ");
    auto* menu = get<XGTextMenuWidget>("tmnZ");
    ASSERT_TRUE(list && tree && knob && menu);
    // A height of 0 is raised to 1 for lists, trees and menus alike, because rows are found by
    // dividing by it.
    EXPECT_EQ(list->rowHeight(), 1);
    EXPECT_EQ(tree->rowHeight(), 1);
    EXPECT_EQ(menu->menu()->itemHeight(), 1);
    // With rows one pixel high, y = 0 falls into row 0. The call also shows that hit testing works
    // with the raised height.
    EXPECT_EQ(list->itemAtPoint(XGPoint{5, 0}, nullptr), list->itemAt(0));
    knob->setValue(50, kXGNotifyValueByProgram, false);
    // The layout gives this knob zero divisors, so both ways of stepping have to work without
    // dividing by zero. How far they move is left open: the result has to stay between the
    // starting 50 and the upper end of 100.
    knob->onMouseWheel(XGPoint{}, 1, 0);
    knob->onKeyDown(kXGKeyUp, 0, false);
    EXPECT_GE(knob->getValue(), 50);
    EXPECT_LE(knob->getValue(), 100);
}

// A bundle with an image under key 0: every lookup left at its default key
// 0 finds it, but not the common image, the fill image or a tree item's
// image. Run in a child process: the image database lives as long as the process.
TEST(VocabularyKeyZero, DefaultKeysFindTheImageOfKeyZero) {
    // The child process gets the bundle with key 0, so the parent's database stays without it;
    // otherwise the default icons that other tests expect to be null would be found. Failed checks
    // in a child do not reach the parent, so the outcome is gathered in one flag and passed on as
    // the exit code, with the pointers printed to show which lookup went wrong. The empty pattern
    // accepts whatever is printed. The block is a macro argument, so a comma in it has to stand
    // inside parentheses; braces do not protect it.
    EXPECT_EXIT(
        {
            XGImageDB::instance()->addBundle((kVocabularyLayouts + "key0.xgim").c_str());
            XGImage* zero = XGImageDB::instance()->imageForKey(0);
            xgtesting::XGSTestXmlEngine engine;
            XGS_WidgetCreateDelegate delegate;
            XGPanelWidget parent(77, XGRect{0, 0, 800, 600}, XGColor{}, nullptr);
            XGWidget* first = nullptr;
            XGSBuildFromFile(&engine, (kVocabularyLayouts + "vocabulary.xml").c_str(), &delegate, &parent, false, &first);
            auto* button = dynamic_cast<XGPushButtonWidget*>(parent.findChild(XGFourCC("pbtD"), true));
            auto* slider = dynamic_cast<XGSliderWidget*>(parent.findChild(XGFourCC("sldD"), true));
            auto* menu = dynamic_cast<XGTextMenuWidget*>(parent.findChild(XGFourCC("tmnD"), true));
            auto* tree = dynamic_cast<XGTreeWidget*>(parent.findChild(XGFourCC("treD"), true));
            auto* updown = dynamic_cast<XGUpDownWidget*>(parent.findChild(XGFourCC("udnD"), true));
            auto* bar = dynamic_cast<XGStatusBarWidget*>(parent.findChild(XGFourCC("stsD"), true));
            auto* panel = parent.findChild(XGFourCC("panD"), true);
            const bool ok = zero && button && button->getIcon() == zero && slider && slider->thumbImage() == zero &&
                            menu && menu->chevronImage() == zero && menu->menu()->checkedImage() == zero &&
                            menu->menu()->submenuImage() == zero && tree && tree->checkboxImage() == zero &&
                            tree->chevronImage() == zero && updown && updown->upButton()->getImage() == zero &&
                            bar && bar->fillImage() == nullptr && panel && panel->getImage() == nullptr;
            if (!ok)
                std::fprintf(stderr, "zero %p button %p slider %p menu %p %p %p tree %p %p updown %p bar %p panel %p\n",
                             (void*)zero, (void*)(button ? button->getIcon() : nullptr),
                             (void*)(slider ? slider->thumbImage() : nullptr),
                             (void*)(menu ? menu->chevronImage() : nullptr),
                             (void*)(menu ? menu->menu()->checkedImage() : nullptr),
                             (void*)(menu ? menu->menu()->submenuImage() : nullptr),
                             (void*)(tree ? tree->checkboxImage() : nullptr),
                             (void*)(tree ? tree->chevronImage() : nullptr),
                             (void*)(updown ? updown->upButton()->getImage() : nullptr),
                             (void*)(bar ? bar->fillImage() : nullptr), (void*)(panel ? panel->getImage() : nullptr));
            std::fflush(stderr);
            std::_Exit(ok ? 0 : 1);  // no exit-time leak check of the forked copy
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
