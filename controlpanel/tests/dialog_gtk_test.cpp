// The main dialog on GTK under the test's own Xvfb, with the simulated Kasmo
// in this process: opened for product 16967, the user's picks (xdotool's
// pointer and keys) reach the unit at once and Cancel sends the saved values back.

#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "AsioHost.h"
#include "platform/window/testing/Screenshot.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"
#include "controlpanel/Applet.h"
#include "controlpanel/AppletEntry.h"
#include "controlpanel/JxSemaphore.h"
#include "controlpanel/MainDialog.h"
#include "platform/dialogs/NativeControls.h"
#include "platform/window/testing/Xvfb.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

// POSIX leaves this declaration to the program. It is handed to the child process so that
// environment changes made by a test reach it.
extern char** environ;

namespace cp = controlpanel;
namespace pd = platform::dialogs;
namespace pw = platform::window;
using namespace cp::driverpage;
using namespace cp::maindialog;

namespace {

// Adds a display to the simulated unit, so the dialog and the unit run in one process.
class MainDialogOnUnit : public asio_test::AsioHost {
protected:
    void SetUp() override {
        // Checked first, so that without a display the simulation is never started.
        if (!pw::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
        AsioHost::SetUp();
        // A GTK main loop beside the simulation runs on real time.
        platform::clock::installReal();
    }
};

// The unit's own answers, beside the dialog's pipe.
struct UnitReading {
    // All zeros mean that no reading was possible.
    uint32_t bits = 0, frames = 0, ppq = 0;
};
// Every reading opens a bag and a pipe of its own and closes them on return, so the numbers come
// from the unit and not from values the dialog holds. With any number of units other than one it
// returns zeros.
UnitReading readUnit() {
    UnitReading r;
    cp::MavlinDeviceBag bag;
    if (bag.count() != 1) return r;
    cp::MavlinDevice d(bag.library(), *bag.record(0));
    d.getAsioSettings(&r.bits, &r.frames);
    d.getPacketsPerQuantum(&r.ppq);
    return r;
}

// Goes from the dialog's control id over the platform's handle to the GTK widget, which the
// pointer helpers need for its position.
GtkWidget* widget(cp::JxMainDialog& d, int32_t id) {
    return static_cast<GtkWidget*>(pd::controlWidget(static_cast<pd::ControlHandle>(d.controlHandle(id))));
}

// Screen coordinates of a point inside a widget.
bool screenPoint(GtkWidget* w, int fx, int fy, int* x, int* y) {
    // The point is first moved into the top-level window and then offset by that window's place on
    // the screen. It may lie outside the widget, which the slider drag below makes use of.
    GtkWidget* top = gtk_widget_get_toplevel(w);
    int tx = 0, ty = 0, ox = 0, oy = 0;
    if (!gtk_widget_translate_coordinates(w, top, fx, fy, &tx, &ty)) return false;
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    *x = ox + tx;
    *y = oy + ty;
    return true;
}

// xdotool, as a user's pointer: the exit status.
int xdotool(const std::vector<std::string>& words) {
    // The words are joined with blanks and run by the shell without quoting, so they must be plain
    // numbers, options and key names.
    std::string line = "xdotool";
    for (const std::string& w : words) line += " " + w;
    return std::system(line.c_str());
}

}  // namespace

TEST_F(MainDialogOnUnit, PicksReachTheUnitAndCancelRestoresThem) {
    const UnitReading before = readUnit();
    // The key strokes below count on starting from 24 bits. A missing unit would read 0 and stop
    // the test here.
    ASSERT_EQ(before.bits, 24u);
    cp::JxMainDialog dialog(nullptr, nullptr, 16967);
    // Modeless, so control returns to the test, which runs the event loop itself between steps.
    ASSERT_EQ(dialog.createModeless(true, nullptr, nullptr), 0);
    pw::processPending();

    IJxDlgCtrl& list = dialog.control(kDeviceList);
    // The single unit is at index 0 and already selected.
    EXPECT_EQ(list.getValue(), 0);
    EXPECT_TRUE(list.isVisible());
    EXPECT_FALSE(dialog.control(kNoDevices).isVisible());
    EXPECT_TRUE(dialog.tabHasPage(0));
    EXPECT_FALSE(dialog.control(kApply).isEnabled());
    // The template creates this button hidden, so seeing it means the page has switched to its
    // Sound Control Panel layout.
    EXPECT_TRUE(dialog.control(kSoundButton).isVisible());
    EXPECT_EQ(dialog.page().changedFlags(), 0);
    // The unit's picture is shown, and drawn: mostly the unit's dark body.
    IJxDlgCtrl& picture = dialog.control(kPicture);
    EXPECT_TRUE(picture.isVisible());
    std::vector<uint32_t> pixels;
    int pw_ = 0, ph = 0;
    ASSERT_TRUE(platform::dialogs::renderControl(static_cast<platform::dialogs::ControlHandle>(picture.getHandle()),
                                                 &pixels, &pw_, &ph));
    // A pixel is dark when each of its three colour bytes is below 0x60. More than a third must
    // be, which an empty or plain light picture would fail.
    size_t dark = 0;
    for (uint32_t p : pixels) dark += ((p >> 16 & 0xFF) < 0x60 && (p >> 8 & 0xFF) < 0x60 && (p & 0xFF) < 0x60);
    EXPECT_GT(dark, pixels.size() / 3) << pw_ << "x" << ph;

    // The user picks 16 bits with the pointer and the keys, and drags the slider.
    GtkWidget* bits = widget(dialog, kAsioBits);
    ASSERT_TRUE(GTK_IS_COMBO_BOX(bits));
    int bx = 0, by = 0;
    ASSERT_TRUE(screenPoint(bits, gtk_widget_get_allocated_width(bits) / 2, gtk_widget_get_allocated_height(bits) / 2,
                            &bx, &by));
    ASSERT_EQ(xdotool({"mousemove", std::to_string(bx), std::to_string(by), "click", "1"}), 0);
    // The popup must be open before the keys are sent, or they would go to another widget.
    ASSERT_TRUE(pw::testing::settle());
    // The list opens on the current item (24 bits); the one above is 16 bits.
    ASSERT_EQ(xdotool({"key", "Up", "Return"}), 0);
    ASSERT_TRUE(pw::testing::settle());
    // The result of the wait is not checked here; the comparisons after the drag fail with the
    // actual values if the unit never changed.
    pw::testing::waitUntil([&] { return readUnit().bits == 16; });
    GtkWidget* slider = widget(dialog, kSlider);
    ASSERT_TRUE(GTK_IS_RANGE(slider));
    // The pointer drags the slider to its far end (or its near end when it is there).
    const uint32_t newPpq = before.ppq == 6 ? 1 : 6;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    const int width = gtk_widget_get_allocated_width(slider), height = gtk_widget_get_allocated_height(slider);
    ASSERT_TRUE(screenPoint(slider, width / 2, height / 2, &x0, &y0));
    int knobX = 0, knobY = 0;
    // Six positions numbered 1 to 6 are mapped to 0 to 1, so a value of 3 gives 0.4.
    const double at = (before.ppq - 1) / 5.0;
    // The knob's centre travels between 8 pixels from either end. At width 200 and 0.4 that is 8 +
    // 73 = 81.
    ASSERT_TRUE(screenPoint(slider, 8 + int(at * (width - 16)), height / 2, &knobX, &knobY));
    // Aiming 40 pixels past the end pushes the knob against its stop whatever the slider's width.
    ASSERT_TRUE(screenPoint(slider, newPpq == 6 ? width + 40 : -40, height / 2, &x1, &y1));
    // Press, move and release are sent one by one, with the events handled in between, so that GTK
    // sees a drag and not a single jump.
    ASSERT_EQ(xdotool({"mousemove", std::to_string(knobX), std::to_string(knobY), "mousedown", "1"}), 0);
    ASSERT_TRUE(pw::testing::settle());
    ASSERT_EQ(xdotool({"mousemove", std::to_string(x1), std::to_string(y1)}), 0);
    ASSERT_TRUE(pw::testing::settle());
    ASSERT_EQ(xdotool({"mouseup", "1"}), 0);
    ASSERT_TRUE(pw::testing::settle());
    pw::testing::waitUntil([&] { return readUnit().ppq == newPpq; });
    const UnitReading changed = readUnit();
    EXPECT_EQ(changed.bits, 16u);
    EXPECT_EQ(changed.ppq, newPpq);
    EXPECT_TRUE(dialog.control(kApply).isEnabled());
    ASSERT_TRUE(pw::testing::settle());
    keepScreenshot(dialog.windowHandle(), "controlpanel_main_dialog");

    // Cancel.
    GtkWidget* cancel = widget(dialog, 2);
    int cx = 0, cy = 0;
    ASSERT_TRUE(screenPoint(cancel, 10, 5, &cx, &cy));
    ASSERT_EQ(xdotool({"mousemove", std::to_string(cx), std::to_string(cy), "click", "1"}), 0);
    ASSERT_TRUE(pw::testing::settle());
    // No window handle is left once the click has closed the dialog.
    EXPECT_EQ(dialog.windowHandle(), nullptr);
    // Read again only after closing, when the saved values have been sent. The buffer size was not
    // picked by the user, yet it must come back unchanged as well.
    const UnitReading after = readUnit();
    EXPECT_EQ(after.bits, before.bits);
    EXPECT_EQ(after.ppq, before.ppq);
    EXPECT_EQ(after.frames, before.frames);
}

// With an empty data folder no library is found. The dialog must still open, with the text in
// place of the list and with tabs and picture hidden.
TEST(MainDialogWithoutVuvizuvivi, OpensWithNoDevicesShown) {
    if (!pw::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
    testsupport::TempFolder data{"cpnodata"};
    testsupport::ScopedEnv env{"XDG_DATA_DIRS", data.path().c_str()};
    cp::JxMainDialog dialog(nullptr, nullptr, 16967);
    ASSERT_EQ(dialog.createModeless(true, nullptr, nullptr), 0);
    pw::processPending();
    EXPECT_FALSE(dialog.control(kDeviceList).isVisible());
    EXPECT_TRUE(dialog.control(kNoDevices).isVisible());
    EXPECT_FALSE(dialog.control(kTabs).isVisible());
    EXPECT_FALSE(dialog.control(kPicture).isVisible());
    EXPECT_EQ(dialog.currentDevice(), nullptr);
    EXPECT_FALSE(dialog.control(kApply).isEnabled());
    // The page's controls exist even though the tabs are hidden.
    auto* slider = static_cast<pd::ControlHandle>(dialog.control(kSlider).getHandle());
    ASSERT_NE(slider, nullptr);
    // Comparing with the full mask requires every added bit, not just one of them.
    EXPECT_EQ(pd::controlStyle(slider) & cp::kSliderAddedStyle, cp::kSliderAddedStyle);
    // Ends with 2, the id of the Cancel button; the pending events then finish the closing before
    // the test returns.
    dialog.endDialog(2);
    pw::processPending();
}

namespace {
// The window procedure has no argument for test data, so the list is reached through this pointer;
// null means nothing is recorded.
std::vector<uintptr_t>* gCommands = nullptr;
// Notes each command's wParam and passes every message on, so the window behaves as usual.
intptr_t recordCommands(pw::WindowHandle w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (message == pw::kMsgCommand && gCommands) gCommands->push_back(wParam);
    return pw::defaultWindowProc(w, message, wParam, lParam);
}
}  // namespace

TEST(TabKeyHook, CtrlTabPostsPageCommandsAndTheFocusedFieldNeverSeesIt) {
    if (!pw::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
    // Two fields are needed: with one, a focus move by Ctrl+Tab would have nowhere to go and could
    // not be noticed.
    static constexpr pd::ControlTemplate kControls[] = {
        {"Edit", 700, pd::kStyleVisible | pd::kStyleTabStop, 10, 10, 120, 12, "ab"},
        {"Edit", 701, pd::kStyleVisible | pd::kStyleTabStop, 10, 30, 120, 12, ""},
    };
    static constexpr pd::DialogTemplate kDialog{pd::kStylePopup, 0, 0, 150, 60, "MS Shell Dlg", 8, kControls, 2};
    std::vector<uintptr_t> commands;
    gCommands = &commands;
    pw::WindowHandle dialog = pd::createDialogWindow(kDialog, nullptr, recordCommands);
    ASSERT_NE(dialog, nullptr);
    pd::createTemplateControls(dialog, kDialog, [](const pd::ControlEvent&) {});
    // Installed on the dialog window, although the keys arrive while one of its fields has the
    // focus.
    cp::installTabKeyHook(dialog);
    pw::showWindow(dialog, true);
    ASSERT_TRUE(pw::testing::settle());
    auto* edit = static_cast<GtkWidget*>(pd::controlWidget(pd::dialogControls(dialog)[0]));
    int x = 0, y = 0;
    ASSERT_TRUE(screenPoint(edit, 5, 5, &x, &y));
    ASSERT_EQ(xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}), 0);
    ASSERT_TRUE(pw::testing::settle());
    // The click makes the X server send keys to this window; the grab then settles which field
    // gets them.
    gtk_widget_grab_focus(edit);
    ASSERT_TRUE(gtk_widget_is_focus(edit));

    // The plain x comes last, so finding it in the field shows that typing still works after both
    // commands.
    ASSERT_EQ(xdotool({"key", "ctrl+Tab", "ctrl+shift+Tab", "x"}), 0);
    ASSERT_TRUE(pw::testing::settle());
    EXPECT_EQ(commands, (std::vector<uintptr_t>{cp::kNextPageCommand, cp::kPreviousPageCommand}));
    EXPECT_TRUE(gtk_widget_is_focus(edit));  // the field's own Ctrl+Tab focus move never happened
    // Other keys reach the field as before.
    EXPECT_NE(std::string(gtk_entry_get_text(GTK_ENTRY(edit))).find('x'), std::string::npos);

    // The list is a local of this test, so the pointer is cleared before destroying the window can
    // send more commands.
    gCommands = nullptr;
    pw::destroyWindow(dialog);
    pw::processPending();
}

namespace {
// The window's state on the server, asked on a connection of our own (GDK
// keeps its own idea of a window another client mapped).
int mapState(unsigned long xid) {
    // Failing to connect and failing to query both give -1, which equals none of the X map states.
    Display* d = XOpenDisplay(nullptr);
    if (!d) return -1;
    XWindowAttributes a{};
    const int state = XGetWindowAttributes(d, xid, &a) ? a.map_state : -1;
    XCloseDisplay(d);
    return state;
}

// Taken by value because argv needs writable strings. The pointers stay valid since the vector is
// not changed afterwards.
int runProgram(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The first argument must be a path, because posix_spawn does not search PATH.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait; only that case is tried again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit code and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

TEST(SecondStart, RaisesTheOpenDialogInsteadOfOpeningAnother) {
    if (!pw::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
    testsupport::TempFolder data{"cpnodata"}, runtime{"cpruntime"};
    testsupport::ScopedEnv env{"XDG_DATA_DIRS", data.path().c_str()};
    // Both folders reach the child through the inherited environment, so it meets the same
    // semaphore and finds no library either.
    testsupport::ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", runtime.path().c_str()};
    cp::JxSemaphore instance;
    // The test plays the first running instance: it creates the semaphore with a count of 1 and
    // takes it, so the child cannot.
    ASSERT_TRUE(instance.create(1, cp::kInstanceSemaphore));
    ASSERT_TRUE(instance.wait(0));
    cp::JxMainDialog dialog(nullptr, nullptr, 0);
    ASSERT_EQ(dialog.createModeless(true, nullptr, nullptr), 0);
    pw::processPending();
    // Hidden, as a minimised window would be without a window manager.
    GtkWidget* top = gtk_widget_get_toplevel(widget(dialog, 1));
    gdk_window_hide(gtk_widget_get_window(top));
    // The hide request may still wait in GDK's own connection. Without the sync, the separate
    // connection below could still see the window mapped.
    gdk_display_sync(gdk_display_get_default());
    const unsigned long xid = gdk_x11_window_get_xid(gtk_widget_get_window(top));
    ASSERT_EQ(mapState(xid), IsUnmapped);

    // The child is started as a control panel call: library, entry point, then applet path, index
    // and start parameter. This process only waits meanwhile and runs no event loop, so the child
    // itself has to get the window shown, and it reports that with exit code 1.
    EXPECT_EQ(runProgram({KASMO_CPL_RUNNER, "shell32.dll,Control_RunDLL", std::string(KASMO_CPL_APPLET) + ",0,16967"}), 1);
    EXPECT_EQ(mapState(xid), IsViewable) << "the running dialog is shown again";
    dialog.endDialog(2);
    pw::processPending();
}
