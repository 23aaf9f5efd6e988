// The control adapters over the GTK controls of a template dialog, under
// the test's own Xvfb.

#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <utility>
#include <vector>

#include "app/dialogs/JxDialog.h"
#include "app/dialogs/JxDlgCtrlAdapters.h"
#include "app/dialogs/JxDlgImpl.h"
#include "app/dialogs/JxDlgImplWin32.h"
#include "platform/dialogs/NativeControls.h"
#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"
#include "platform/window/testing/Screenshot.h"

namespace {

namespace pw = platform::window;
namespace pd = platform::dialogs;

// Short names for the two styles that nearly every row of the tables below needs. G marks the
// control that starts a group.
constexpr uint32_t V = pd::kStyleVisible, G = pd::kStyleGroup;
// Ids 30 and 31 are not in the main template. They belong to the controls on the tab pages, yet
// are looked up through the same dialog.
enum : int32_t { kEdit = 10, kUpDown = 11, kLabel = 12, kCheck = 13, kRadio = 14, kRadio2 = 15, kRadio3 = 16,
                 kButton = 17, kSlider = 18, kProgress = 19, kList = 20, kEditable = 21, kTabs = 22,
                 kListView = 23, kImage = 24, kPageEdit = 30, kPageCheck = 31 };
// The up-down stands right after the edit field that becomes its buddy. The group style on kRadio
// starts the radio group and the one on kButton ends it, so the group holds the three radio
// buttons and nothing else.
const pd::ControlTemplate kControls[] = {
    {"Edit", kEdit, V, 10, 10, 60, 12, "7"},
    {"msctls_updown32", kUpDown, V | 0x10, 72, 10, 10, 12, ""},
    {"Static", kLabel, V, 10, 26, 80, 10, "Label"},
    {"Button", kCheck, V | 3, 10, 40, 80, 10, "&Check"},
    {"Button", kRadio, V | G | 9, 10, 52, 60, 10, "One"},
    {"Button", kRadio2, V | 9, 10, 62, 60, 10, "Two"},
    {"Button", kRadio3, V | 9, 10, 72, 60, 10, "Three"},
    {"Button", kButton, V | G, 10, 86, 50, 14, "&Go"},
    {"msctls_trackbar32", kSlider, V, 100, 10, 100, 16, ""},
    {"msctls_progress32", kProgress, V, 100, 30, 100, 10, ""},
    {"ComboBox", kList, V | 3, 100, 44, 80, 60, ""},
    {"ComboBox", kEditable, V | 2, 100, 60, 80, 60, ""},
    {"SysTabControl32", kTabs, V, 210, 10, 120, 80, "General\\Audio\\Midi In"},
    {"SysListView32", kListView, V, 10, 104, 200, 60, ""},
    {"Static", kImage, V | 0xE, 220, 100, 20, 20, ""},
};
const pd::DialogTemplate kTemplate{pd::kStylePopup, 0, 0, 340, 170, "Sans", 8, kControls,
                                   static_cast<int>(std::size(kControls))};
// Contents for the first two tabs. The third tab, "Midi In", is given no page template and so
// shows that a tab works without one.
const pd::ControlTemplate kGeneral[] = {{"Edit", kPageEdit, V, 4, 4, 40, 12, "page"}};
const pd::DialogTemplate kGeneralPage{0, 0, 0, 100, 50, "Sans", 8, kGeneral, 1};
const pd::ControlTemplate kAudio[] = {{"Button", kPageCheck, V | 3, 4, 4, 40, 12, "on"}};
const pd::DialogTemplate kAudioPage{0, 0, 0, 100, 50, "Sans", 8, kAudio, 1};

// Records each change report with the flag that tells the user's action from the program's. Many
// tests clear the list first, because their own preparation also causes reports.
class AdapterProbe : public JxDialog {
public:
    explicit AdapterProbe(pw::WindowHandle owner) : JxDialog(nullptr, 7100, owner, 0) {}
    void onControlChanged(int32_t id, bool byUser) override { changes.emplace_back(id, byUser); }
    std::vector<std::pair<int32_t, bool>> changes;
};

class AdaptersTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pw::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
        registerDialogTemplate(nullptr, 7100, &kTemplate);
        pd::registerPageTemplate("GENERAL", &kGeneralPage);
        pd::registerPageTemplate("AUDIO", &kAudioPage);
        // The dialog has no owner window; these tests concern its controls alone.
        dialog_ = std::make_unique<AdapterProbe>(nullptr);
        ASSERT_EQ(dialog_->createModeless(false, nullptr, nullptr), 0);
        pw::processPending();
    }
    void TearDown() override {
        // dialog_ is null when SetUp skipped. Otherwise the window is ended first, then the object
        // is deleted, and the loop runs last to finish the work left by both.
        if (dialog_) dialog_->endDialog(2);
        dialog_.reset();
        pw::processPending();
    }
    // The native control behind an id. Tests use it to look past the adapter at what the control
    // really holds, or to change it without the adapter's knowledge.
    pd::ControlHandle handle(int32_t id) { return static_cast<pd::ControlHandle>(dialog_->controlHandle(id)); }
    // Gives access to controlEvent, so a test can feed in a native event without real input. The
    // cast relies on the dialog using the Win32 style implementation.
    JxDlgImplWin32* impl() { return static_cast<JxDlgImplWin32*>(dialog_->implementation()); }
    std::unique_ptr<AdapterProbe> dialog_;
};

TEST_F(AdaptersTest, EveryControlGetsTheAdapterOfItsKind) {
    EXPECT_TRUE(pw::testing::settle());
    EXPECT_TRUE(keepScreenshot(dialog_->windowHandle(), "native_dialog"));
    // The last two entries sit on tab pages, so the table also proves that controls of a page are
    // reachable from the dialog itself.
    const std::pair<int32_t, const char*> kinds[] = {
        {kEdit, "JxHWNDEditBoxAdapter"}, {kLabel, "JxHWNDCtrlAdapter"}, {kCheck, "JxHWNDToggleAdapter"},
        {kRadio, "JxHWNDRadioAdapter"}, {kButton, "JxHWNDButtonAdapter"}, {kSlider, "JxHWNDSliderAdapter"},
        {kProgress, "JxHWNDProgressAdapter"}, {kList, "JxHWNDComboBoxAdapter"}, {kTabs, "JxHWNDTabAdapter"},
        {kListView, "JxHWNDListViewAdapter"}, {kImage, "JxHWNDStaticImageAdapter"},
        {kPageEdit, "JxHWNDEditBoxAdapter"}, {kPageCheck, "JxHWNDToggleAdapter"}};
    for (const auto& [id, name] : kinds) {
        SCOPED_TRACE(name);
        IJxDlgCtrl& c = dialog_->control(id);
        ASSERT_EQ(c.getId(), id);
        // The name from typeid is mangled but contains the class name, so a substring is searched.
        // Since typeid gives the object's real class, an adapter of a derived class with another
        // name would not pass.
        EXPECT_NE(std::string(typeid(c).name()).find(name), std::string::npos);
    }
    // Radio buttons after the first belong to its group, not the map's own entries.
    EXPECT_EQ(dialog_->control(kRadio2).getId(), kRadio2);
    // The up-down has no adapter of its own. It is handled through its edit field, and its id
    // leads to the null control.
    EXPECT_EQ(dialog_->control(kUpDown).getId(), -1);
}

TEST_F(AdaptersTest, TextsGainAndLoseCarriageReturnsAndCutCopiesSayHowMuchIsNeeded) {
    IJxDlgCtrl& edit = dialog_->control(kEdit);
    dialog_->changes.clear();
    // Callers use bare newlines while the native text has "\r\n". The adapter converts in both
    // directions, and a text set by the program is reported once with the user flag false.
    ASSERT_EQ(edit.setText("ab\ncd"), 0);
    EXPECT_EQ(pd::controlText(handle(kEdit)), "ab\r\ncd");
    ASSERT_EQ(dialog_->changes.size(), 1u);
    EXPECT_EQ(dialog_->changes[0], std::make_pair(int32_t(kEdit), false));
    char small[4];
    // Goes in as the buffer size and comes back as the size needed.
    int32_t length = 4;
    EXPECT_EQ(edit.getText(small, &length), kJxDlgNoMemory);
    // The native text "ab\r\ncd" has 6 characters, and the terminator makes 7. The carriage return
    // is counted although the caller never gets it, so the answer is large enough but not exact.
    EXPECT_EQ(length, 7);
    // Even the refused copy is usable: three characters and a terminator fill the 4 bytes.
    EXPECT_STREQ(small, "ab\n");
    char big[16];
    // Has to be set again, since the cut copy left 7 in it.
    length = 16;
    EXPECT_EQ(edit.getText(big, &length), 0);
    EXPECT_STREQ(big, "ab\ncd");
    // Text that is not valid UTF-8 is refused with the same code as a buffer that is too small.
    EXPECT_EQ(edit.setText("\xff"), kJxDlgNoMemory);
}

TEST_F(AdaptersTest, EditNumbersAndTheBuddyRange) {
    IJxDlgCtrl& edit = dialog_->control(kEdit);
    dialog_->changes.clear();
    ASSERT_EQ(edit.setValue(42), 0);
    EXPECT_EQ(edit.getValue(), 42);
    ASSERT_EQ(edit.setValue(42), 0);   // equal: nothing happens
    // Only the first setValue(42) was reported; the second found the same number and stopped
    // there.
    EXPECT_EQ(dialog_->changes.size(), 1u);
    edit.setText("4x");
    // "4x" is not taken as 4. Because -1 could also be a real number in the field, lastError is
    // what tells a failure from a value.
    EXPECT_EQ(edit.getValue(), -1);
    EXPECT_EQ(edit.lastError(), kJxDlgGetFailed);
    // Leaving the field clamps it into the up-down's range.
    pd::ControlHandle upDown = dynamic_cast<JxHWNDEditBoxAdapter&>(edit).buddy();
    ASSERT_NE(upDown, nullptr);
    // With 0 to 10, a 50 is cut to 10 and a -3 raised to 0. The clamp comes only when the field
    // loses the focus, so setValue itself may leave a number outside the range.
    pd::setUpDownRange(upDown, 0, 10);
    edit.setValue(50);
    // A focus loss made by hand and given straight to the implementation, so the test needs no
    // window manager and no second control to focus.
    pd::ControlEvent lost;
    lost.control = handle(kEdit);
    lost.id = kEdit;
    lost.kind = pd::ControlEventKind::FocusOut;
    impl()->controlEvent(lost);
    EXPECT_EQ(edit.getValue(), 10);
    edit.setValue(-3);
    impl()->controlEvent(lost);
    EXPECT_EQ(edit.getValue(), 0);
    // Enabling and showing the field take its buddy along.
    edit.setEnabled(false);
    edit.setVisible(false);
    EXPECT_FALSE(pd::isControlEnabled(upDown));
    EXPECT_FALSE(pd::isControlVisible(upDown));
    // Digits only refuses a letter typed into the field.
    edit.setVisible(true);
    edit.setEnabled(true);
    // Switches the field to digits only; the second argument turns the mode on.
    ASSERT_EQ(edit.command(3, 1, 0, 0, 0, nullptr, nullptr), 0);
    edit.setText("");
    gint at = 0;
    // The insertion is refused as a whole: the digit in "1a" is not kept either, and the field
    // stays empty.
    gtk_editable_insert_text(GTK_EDITABLE(pd::controlWidget(handle(kEdit))), "1a", 2, &at);
    EXPECT_EQ(pd::controlText(handle(kEdit)), "");
}

TEST_F(AdaptersTest, TogglesAndRadioGroups) {
    IJxDlgCtrl& radio = dialog_->control(kRadio);
    // No button of the group is chosen at the start, which reads as -1 together with an error
    // code.
    EXPECT_EQ(radio.getValue(), -1);
    EXPECT_EQ(radio.lastError(), kJxDlgGetFailed);
    dialog_->changes.clear();
    // A group's value is the zero based position of the chosen button, so 2 stands for kRadio3.
    // The whole group is driven through the adapter of its first button.
    ASSERT_EQ(radio.setValue(2), 0);
    EXPECT_EQ(pd::checkState(handle(kRadio3)), 1);
    // A user's click reports the group's first button and clears the others.
    gtk_button_clicked(GTK_BUTTON(pd::controlWidget(handle(kRadio2))));
    EXPECT_EQ(radio.getValue(), 1);
    EXPECT_EQ(pd::checkState(handle(kRadio3)), 0);
    // One report for setValue and one for the click, both under kRadio although other buttons
    // changed. Only the flag differs.
    ASSERT_EQ(dialog_->changes.size(), 2u);
    EXPECT_EQ(dialog_->changes[0], std::make_pair(int32_t(kRadio), false));
    EXPECT_EQ(dialog_->changes[1], std::make_pair(int32_t(kRadio), true));
    // Hiding the first button's adapter hides the other buttons of the group as well.
    radio.setVisible(false);
    EXPECT_FALSE(pd::isControlVisible(handle(kRadio3)));

    IJxDlgCtrl& check = dialog_->control(kCheck);
    dialog_->changes.clear();
    // Any value other than zero checks the box. The 5 is thus stored as 1, and the setValue(1)
    // that follows changes nothing.
    check.setValue(5);
    check.setValue(1);
    EXPECT_EQ(check.getValue(), 1);
    pd::setCheckState(handle(kCheck), 2);
    EXPECT_EQ(check.getValue(), 0);   // indeterminate reads unchecked
    // Still one report: the state set directly on the native control went past the adapter and was
    // not announced.
    EXPECT_EQ(dialog_->changes.size(), 1u);
    // With false the present value is stored, with true it is put back. The indeterminate box
    // reads 0, so 0 is what returns after the setValue(1) in between.
    check.rememberValue(false);
    check.setValue(1);
    check.rememberValue(true);
    EXPECT_EQ(check.getValue(), 0);
}

TEST_F(AdaptersTest, DefaultButtonProgressAndPlainText) {
    IJxDlgCtrl& button = dialog_->control(kButton);
    // Command 1 makes the button the default one, or takes that away again when its first number
    // is 0.
    ASSERT_EQ(button.command(1, 1, 0, 0, 0, nullptr, nullptr), 0);
    EXPECT_TRUE(pd::isDefaultButton(handle(kButton)));
    button.command(1, 0, 0, 0, 0, nullptr, nullptr);
    EXPECT_FALSE(pd::isDefaultButton(handle(kButton)));
    EXPECT_EQ(button.setValue(1), kJxDlgNotSupported);

    IJxDlgCtrl& progress = dialog_->control(kProgress);
    // Sets the range from 0 to 10, to which the later setValue(50) is cut.
    progress.command(1, 0, 10, 0, 0, nullptr, nullptr);
    dialog_->changes.clear();
    progress.setValue(5);
    progress.setValue(5);
    EXPECT_EQ(progress.getValue(), 5);
    EXPECT_EQ(dialog_->changes.size(), 1u);   // reported only when it moved
    progress.setValue(50);
    EXPECT_EQ(progress.getValue(), 10);

    IJxDlgCtrl& label = dialog_->control(kLabel);
    EXPECT_EQ(label.setValue(3), kJxDlgNotSupported);
    // A label has no value, and the 0 returned is only a filler. lastError shows that the call is
    // not supported.
    EXPECT_EQ(label.getValue(), 0);
    EXPECT_EQ(label.lastError(), kJxDlgNotSupported);
    EXPECT_EQ(label.command(1, 0, 0, 0, 0, nullptr, nullptr), -1);
    ASSERT_EQ(label.setText("Level"), 0);
    EXPECT_EQ(pd::controlText(handle(kLabel)), "Level");
    // What a person reads: the mnemonic's '&' gone, "&&" one ampersand, an underscore kept.
    const std::pair<const char*, const char*> shown[] = {
        {"Bit &Depth:", "Bit Depth:"}, {"In && Out", "In & Out"}, {"snake_case", "snake_case"}, {"&", ""}};
    // The shown text and the stored one differ on purpose: the '&' marks are resolved for the
    // screen only, and reading the control returns them unchanged.
    for (const auto& [text, seen] : shown) {
        ASSERT_EQ(label.setText(text), 0);
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(pd::controlWidget(handle(kLabel)))), seen) << text;
        EXPECT_EQ(pd::controlText(handle(kLabel)), text);
    }
}

TEST_F(AdaptersTest, SliderDetentAndCtrlClick) {
    auto& slider = dynamic_cast<JxHWNDSliderAdapter&>(dialog_->control(kSlider));
    // Range 0 to 100, then a start at 30, away from the detent at 50, so a move to the detent
    // cannot be missed.
    slider.command(2, 0, 100, 0, 0, nullptr, nullptr);
    slider.setValue(30);
    dialog_->changes.clear();
    // Without a detent distance a Ctrl-click is swallowed and moves nothing.
    EXPECT_TRUE(slider.pointer(1, 10, true));
    EXPECT_EQ(slider.getValue(), 30);
    EXPECT_TRUE(dialog_->changes.empty());
    // The detent lies at 50 with a distance of 6. From now on a Ctrl-click sets the slider to 50
    // wherever it lands, and it counts as a change by the user.
    slider.command(1, 50, 6, 0, 0, nullptr, nullptr);
    EXPECT_TRUE(slider.pointer(1, 10, true));
    EXPECT_EQ(slider.getValue(), 50);
    ASSERT_EQ(dialog_->changes.size(), 1u);
    EXPECT_EQ(dialog_->changes[0], std::make_pair(int32_t(kSlider), true));
    // At the detent the thumb sticks while the pointer stays near.
    EXPECT_TRUE(slider.pointer(0, 40, false));
    // 46 is 6 from the first move at 40 and is still swallowed; 47 is 7 away and goes through to
    // the slider. The return value says whether the adapter kept the event for itself.
    EXPECT_TRUE(slider.pointer(0, 46, false));
    EXPECT_FALSE(slider.pointer(0, 47, false));
    EXPECT_FALSE(slider.pointer(1, 40, false));   // a plain click is the slider's
}

TEST_F(AdaptersTest, LiveSlidersReportEachStepEndOfDragSlidersOnlyAMove) {
    pd::ControlHandle h = handle(kSlider);
    // Plays a native slider step: the position is moved first and the event sent after it, so the
    // adapter finds the new position when it handles the event.
    auto send = [&](int32_t code, int position) {
        pd::setSliderPosition(h, position);
        pd::ControlEvent e;
        e.control = h;
        e.id = kSlider;
        e.kind = pd::ControlEventKind::SliderStep;
        e.code = code;
        impl()->controlEvent(e);
    };
    const struct { uint32_t style; int end; size_t reports; } cases[] = {
        {0, 40, 2},            // live: the two thumb steps after the first (the first starts the drag)
        {0x80000, 40, 1},      // end of drag: once, at the end
        {0x80000, 10, 0},      // end of drag back where it started: nothing
    };
    // Each case drags from 10 over 20 to its end. The live slider reports 20 and 40. With style
    // 0x80000 only start and end count: 10 to 40 gives one report, 10 to 10 gives none.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        pd::setControlStyle(h, c.style);
        // Back to the start before the list is cleared, so a case begins at 10 and does not
        // inherit the end of the last one.
        pd::setSliderPosition(h, 10);
        dialog_->changes.clear();
        send(pd::kSliderThumbTrack, 10);
        send(pd::kSliderThumbTrack, 20);
        send(pd::kSliderThumbTrack, c.end);
        send(pd::kSliderEndTrack, c.end);
        EXPECT_EQ(dialog_->changes.size(), c.reports);
        for (const auto& change : dialog_->changes) EXPECT_EQ(change, std::make_pair(int32_t(kSlider), true));
    }
    // A keyboard step reports at once for a live slider.
    pd::setControlStyle(h, 0);
    dialog_->changes.clear();
    // Comes outside a drag, so there is no first step that merely starts one, and the report
    // follows directly.
    send(pd::kSliderLine, 11);
    EXPECT_EQ(dialog_->changes.size(), 1u);
}

TEST_F(AdaptersTest, TabPagesHideAndComeBackInIdOrder) {
    IJxDlgCtrl& tabs = dialog_->control(kTabs);
    pd::ControlHandle h = handle(kTabs);
    // The control's text "General\Audio\Midi In" is split at the backslashes, and each part
    // becomes a page numbered from 0.
    ASSERT_EQ(pd::tabPageCount(h), 3);
    EXPECT_EQ(pd::tabPageName(h, 2), "Midi In");
    EXPECT_EQ(tabs.getValue(), 0);
    EXPECT_TRUE(pd::tabPageVisible(h, 0));
    ASSERT_EQ(tabs.setValue(2), 0);
    EXPECT_FALSE(pd::tabPageVisible(h, 0));
    EXPECT_TRUE(pd::tabPageVisible(h, 2));
    // Command 1 hides a page when its second number is 0 and shows it when it is 1. Hiding the
    // selected page moves the selection, here from 2 to 0, so a hidden page does not stay
    // selected.
    ASSERT_EQ(tabs.command(1, 2, 0, 0, 0, nullptr, nullptr), 0);   // hide the selected page
    EXPECT_EQ(tabs.getValue(), 0);
    EXPECT_EQ(pd::tabOrder(h), (std::vector<int>{0, 1}));
    EXPECT_EQ(tabs.command(2, 2, 0, 0, 0, nullptr, nullptr), 0);
    // Command 2 has just reported page 2 as hidden, and a hidden page cannot be selected.
    EXPECT_EQ(tabs.setValue(2), kJxDlgSetFailed);
    // Page 0 is now selected and 2 is still hidden, so hiding 0 leaves page 1 as the only choice.
    tabs.command(1, 0, 0, 0, 0, nullptr, nullptr);
    EXPECT_EQ(tabs.getValue(), 1);
    // Page 2 is brought back before page 0, yet the order becomes 0, 1, 2. A page returns to the
    // place its number gives it, not to the end.
    tabs.command(1, 2, 1, 0, 0, nullptr, nullptr);
    tabs.command(1, 0, 1, 0, 0, nullptr, nullptr);
    EXPECT_EQ(pd::tabOrder(h), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(tabs.command(1, 3, 1, 0, 0, nullptr, nullptr), kJxDlgOutOfRange);
    // The page contents follow the tab control: they vanish with it, and the selected page 1 comes
    // back when it is shown again.
    tabs.setVisible(false);
    EXPECT_FALSE(pd::tabPageVisible(h, 1));
    tabs.setVisible(true);
    EXPECT_TRUE(pd::tabPageVisible(h, 1));
    // The user's choice of tab swaps the pages and reports a change by user.
    dialog_->changes.clear();
    // Switches the page in GTK itself, as a click on the tab does, so the adapter learns of it
    // only through the signal.
    gtk_notebook_set_current_page(GTK_NOTEBOOK(pd::controlWidget(h)), 2);
    EXPECT_EQ(tabs.getValue(), 2);
    EXPECT_TRUE(pd::tabPageVisible(h, 2));
    EXPECT_FALSE(pd::tabPageVisible(h, 1));
    ASSERT_EQ(dialog_->changes.size(), 1u);
    EXPECT_EQ(dialog_->changes[0], std::make_pair(int32_t(kTabs), true));
}

TEST_F(AdaptersTest, ListViewColumnsRowsAndCells) {
    IJxDlgCtrl& list = dialog_->control(kListView);
    pd::ControlHandle h = handle(kListView);
    // An index of -1 appends. "Name" is first alone, then "Port" is put in at index 0 and pushes
    // it to 1, and the image column lands at 2. The alignment checks below depend on this shift.
    ASSERT_EQ(list.command(1, -1, 0, 80, 0, "Name", nullptr), 0);
    ASSERT_EQ(list.command(1, 0, 256, 60, 0, "Port", nullptr), 0);   // centred, at index 0
    ASSERT_EQ(list.command(1, -1, 1, 20, 0, "", nullptr), 0);         // an image column
    EXPECT_EQ(pd::listColumnAlign(h, 0), pd::kAlignCentre);
    EXPECT_EQ(pd::listColumnAlign(h, 1), pd::kAlignLeft);
    EXPECT_EQ(list.command(12, 0, 0, 0, 0, nullptr, nullptr), 3);
    EXPECT_EQ(list.command(13, 2, 0, 0, 0, nullptr, nullptr), 1);
    EXPECT_EQ(list.command(13, 5, 0, 0, 0, nullptr, nullptr), -1);
    EXPECT_EQ(list.lastError(), kJxDlgCtrlFailed);
    // Three rows are appended and the one with 50 goes in front, giving 50, 100, 200, 300. The row
    // that holds 200 is therefore found at index 2.
    for (intptr_t data : {100, 200, 300}) ASSERT_EQ(list.command(5, -1, 0, 0, 0, nullptr, reinterpret_cast<void*>(data)), 0);
    ASSERT_EQ(list.command(5, 0, 0, 0, 0, nullptr, reinterpret_cast<void*>(50)), 0);
    EXPECT_EQ(list.command(11, 0, 0, 0, 0, nullptr, nullptr), 4);
    EXPECT_EQ(list.command(9, 0, 0, 0, 0, nullptr, reinterpret_cast<void*>(200)), 2);
    intptr_t data = 0;
    ASSERT_EQ(list.command(7, 0, 0, 0, 0, nullptr, &data), 0);
    EXPECT_EQ(data, 50);
    // Row 9 does not exist. The call returns -1 and leaves the reason in lastError, so the data
    // variable must not be read after it.
    EXPECT_EQ(list.command(7, 9, 0, 0, 0, nullptr, &data), -1);
    EXPECT_EQ(list.lastError(), kJxDlgGetFailed);
    ASSERT_EQ(list.command(10, 1, 1, 0, 0, "Kasmo", nullptr), 0);
    EXPECT_EQ(pd::listCellText(h, 1, 1), "Kasmo");
    // An image cell takes either a number packed into the pointer or the name of an icon. A name
    // that cannot be found is an error.
    ASSERT_EQ(list.command(10, 1, 2, 0, 0, reinterpret_cast<const void*>(32515), nullptr), 0);
    EXPECT_EQ(list.command(10, 1, 2, 0, 0, "no-such-icon-anywhere", nullptr), -1);
    EXPECT_EQ(list.lastError(), kJxDlgSetFailed);
    // Selected in the order 3, 1 but reported as 1, 3: the rows come in list order, not in the
    // order of selection.
    pd::listSelectRow(h, 3, true);
    pd::listSelectRow(h, 1, true);
    EXPECT_EQ(list.command(14, 0, 0, 0, 0, nullptr, nullptr), 2);
    // Command 15 is given no array size, so a caller has to ask command 14 for the count and
    // provide at least that many elements.
    int32_t rows[2] = {};
    list.command(15, 0, 0, 0, 0, nullptr, rows);
    EXPECT_EQ(rows[0], 1);
    EXPECT_EQ(rows[1], 3);
    // An index of -1 removes the rows altogether, not just the last one.
    ASSERT_EQ(list.command(6, -1, 0, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(list.command(11, 0, 0, 0, 0, nullptr, nullptr), 0);
}

TEST_F(AdaptersTest, CombosListStyleAndEditable) {
    IJxDlgCtrl& list = dialog_->control(kList);
    // The items carry the data 10, 11 and 12, which differ from their positions 0 to 2, so a
    // lookup that mixed the two up would be noticed.
    for (intptr_t i = 0; i < 3; ++i) {
        const std::string text = "item " + std::to_string(i);
        ASSERT_EQ(list.command(1, -1, 0, 0, 0, text.c_str(), reinterpret_cast<void*>(10 + i)), 0);
    }
    EXPECT_EQ(list.command(6, 0, 0, 0, 0, nullptr, nullptr), 3);
    // Command 7 searches by data when no text is given, and by text otherwise.
    EXPECT_EQ(list.command(7, 1, 0, 0, 0, nullptr, reinterpret_cast<void*>(12)), 2);
    EXPECT_EQ(list.command(7, 0, 0, 0, 0, "item 1", nullptr), 1);
    // Renaming replaces the text only; the item read back still has its data 11.
    list.command(4, 1, 0, 0, 0, "renamed", nullptr);
    char buffer[16];
    intptr_t data = 0;
    ASSERT_EQ(list.command(3, 1, sizeof buffer, 0, 0, buffer, &data), 0);
    EXPECT_STREQ(buffer, "renamed");
    EXPECT_EQ(data, 11);
    dialog_->changes.clear();
    list.setValue(2);
    list.setValue(2);
    EXPECT_EQ(list.getValue(), 2);
    // Choosing the item that is already chosen is not a change, so two calls make one report.
    EXPECT_EQ(dialog_->changes.size(), 1u);

    IJxDlgCtrl& editable = dialog_->control(kEditable);
    editable.command(1, -1, 0, 0, 0, "Alpha", nullptr);
    editable.command(1, -1, 0, 0, 0, "Beta", nullptr);
    // Filling the list chooses nothing, and the field starts without a selection.
    EXPECT_EQ(editable.getValue(), -1);
    dialog_->changes.clear();
    // The user picks an item: one change, the text copied into the field.
    gtk_combo_box_set_active(GTK_COMBO_BOX(pd::controlWidget(handle(kEditable))), 1);
    EXPECT_EQ(pd::controlText(handle(kEditable)), "Beta");
    ASSERT_EQ(dialog_->changes.size(), 1u);
    EXPECT_EQ(dialog_->changes[0], std::make_pair(int32_t(kEditable), true));
    EXPECT_EQ(editable.getValue(), 1);
    // A choice made by the program copies the item's text into the field as well, just as the
    // user's choice does.
    editable.setValue(0);
    EXPECT_EQ(pd::controlText(handle(kEditable)), "Alpha");
}

std::vector<uint8_t> framesPng() {
    // 2 x 2 frames of 10 x 10: red, green, blue, half-transparent black.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 20, 20);
    cairo_t* cr = cairo_create(s);
    const double colours[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {0, 0, 0, 0.5}};
    // The frame number runs along the rows: f % 2 is the column and f / 2 the row, so frame 2
    // starts at x = 0, y = 10.
    for (int f = 0; f < 4; ++f) {
        cairo_set_source_rgba(cr, colours[f][0], colours[f][1], colours[f][2], colours[f][3]);
        cairo_rectangle(cr, (f % 2) * 10, (f / 2) * 10, 10, 10);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    std::vector<uint8_t> bytes;
    // Cairo hands over the PNG in pieces, and each is appended to the vector passed as closure.
    // The surface may be destroyed only after this has finished.
    cairo_surface_write_to_png_stream(
        s,
        [](void* closure, const unsigned char* data, unsigned int length) {
            auto* out = static_cast<std::vector<uint8_t>*>(closure);
            out->insert(out->end(), data, data + length);
            return CAIRO_STATUS_SUCCESS;
        },
        &bytes);
    cairo_surface_destroy(s);
    return bytes;
}

TEST_F(AdaptersTest, PngFrameGridDrawsTheChosenCellDimmedWhenDisabled) {
    // Static, so the registered pointer remains valid after the test has ended.
    static const std::vector<uint8_t> png = framesPng();
    registerPngResource(nullptr, "KNOB", png.data(), png.size());
    IJxDlgCtrl& image = dialog_->control(kImage);
    // The two numbers are the columns and rows of the frame grid. An unknown resource name is
    // refused and reported through lastError.
    EXPECT_EQ(image.command(1, 2, 2, 0, 0, "MISSING", nullptr), -1);
    EXPECT_EQ(image.lastError(), kJxDlgCtrlFailed);
    ASSERT_EQ(image.command(1, 2, 2, 0, 0, "KNOB", nullptr), 0);
    EXPECT_EQ(image.getValue(), 0);
    // Frame 3 is black at half strength over white, about 255 * 0.5 = 128 or 0x80 in each colour.
    const struct { int frame; uint32_t centre; } cases[] = {
        {0, 0xFFFF0000}, {1, 0xFF00FF00}, {2, 0xFF0000FF}, {3, 0xFF808080}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        image.setValue(c.frame);
        std::vector<uint32_t> pixels;
        int w = 0, h = 0;
        ASSERT_TRUE(pd::renderControl(handle(kImage), &pixels, &w, &h));
        // The pixel in the middle of the control, far from the frame's edges, where scaling could
        // mix in a neighbour. The comparison leaves out the top byte.
        const uint32_t p = pixels[(h / 2) * w + w / 2];
        // Half-transparent black over the white background is mid grey (+-1).
        for (int shift : {0, 8, 16}) EXPECT_NEAR(int((p >> shift) & 0xFF), int((c.centre >> shift) & 0xFF), 1);
    }
    image.setValue(0);
    image.setEnabled(false);
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    ASSERT_TRUE(pd::renderControl(handle(kImage), &pixels, &w, &h));
    const uint32_t p = pixels[(h / 2) * w + w / 2];
    // Drawn at a third of its strength over white, red keeps its full red channel, while green and
    // blue rise to about 255 * 2 / 3 = 170.
    EXPECT_EQ((p >> 16) & 0xFF, 0xFFu);
    EXPECT_NEAR(int((p >> 8) & 0xFF), 171, 2);   // red at a third over white
}

// The program's own adapter factory is asked first, for every control.
TEST(AdapterFactory, IsAskedFirstAndItsAnswerIsUsed) {
    if (!pw::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
    registerDialogTemplate(nullptr, 7100, &kTemplate);
    // Passed to the factory as its data pointer: how often it was asked, and the one adapter it
    // made.
    struct Context {
        int asked = 0;
        JxHWNDCtrlAdapter* made = nullptr;
    } context;
    // Returning null declines a control, which then gets the built-in adapter. Only the label is
    // taken over here.
    const JxDlgAdapterFactory factory = [](void* control, JxDlgImplWin32* owner, void* data) -> IJxDlgCtrl* {
        auto* ctx = static_cast<Context*>(data);
        ++ctx->asked;
        auto c = static_cast<pd::ControlHandle>(control);
        if (pd::controlId(c) != kLabel) return nullptr;
        ctx->made = new JxHWNDCtrlAdapter(c, owner);
        return ctx->made;
    };
    // Must come before the dialog is created, because the adapters are made along with the window.
    // This is why the test does not use the fixture, whose SetUp creates its dialog first.
    ASSERT_EQ(initDialogServices(0, factory, &context), 0);
    {
        AdapterProbe dialog(nullptr);
        ASSERT_EQ(dialog.createModeless(false, nullptr, nullptr), 0);
        // The factory is asked once for each native control of the window, whether it answers or
        // declines.
        EXPECT_EQ(context.asked, static_cast<int>(pd::dialogControls(dialog.windowHandle()).size()));
        EXPECT_EQ(&dialog.control(kLabel), context.made);
        // The edit field was declined and still has its usual adapter.
        EXPECT_NE(dynamic_cast<JxHWNDEditBoxAdapter*>(&dialog.control(kEdit)), nullptr);
        // Kept because the dialog forgets its window when it ends. Afterwards the value serves
        // only as a key for the lookup.
        pw::WindowHandle window = dialog.windowHandle();
        dialog.endDialog(2);
        // The controls went with the window: nothing is left for a later window at that address.
        EXPECT_TRUE(pd::dialogControls(window).empty());
        EXPECT_EQ(dialog.control(kEdit).getId(), -1);
    }
    // The factory was given the address of the local context, so the services are shut down after
    // the dialog has gone but before the context does.
    shutdownDialogServices();
    pw::processPending();
}

}  // namespace
