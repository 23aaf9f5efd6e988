// A save chooser under the test's own Xvfb, used by keys: the file it
// answers with ends in an extension its filters accept, GTK asks before
// replacing that very file, and the chooser counts as settled while the
// question waits for the person.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dialogs/FileChooser.h"
#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"
#include "testsupport/Command.h"
#include "testsupport/TempFolder.h"

// Last: X11's macros clash with names above.
#include <gdk/gdkx.h>

namespace {

namespace pd = platform::dialogs;
namespace pw = platform::window;

// GTK's question over a chooser, once shown.
GtkWidget* shownQuestion(void* chooser) {
    GtkWidget* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t && !found; t = t->next) {
        GtkWindow* w = GTK_WINDOW(t->data);
        if (GTK_IS_MESSAGE_DIALOG(w) && gtk_window_get_transient_for(w) == chooser && gtk_widget_get_mapped(GTK_WIDGET(w)))
            found = GTK_WIDGET(w);
    }
    g_list_free(tops);
    return found;
}

// Answers GTK's question from inside the loop it runs while it shows, once
// the UI has settled (or after many tries, noting what kept it busy).
struct QuestionAnswer {
    void* chooser = nullptr;
    int response = GTK_RESPONSE_CANCEL;
    bool answered = false;
    std::string text;
    std::string busyWhileShown;
    int tries = 0;
    guint source = 0;

    void arm(void* dialog, int answer) {
        *this = QuestionAnswer{};
        chooser = dialog;
        response = answer;
        source = g_timeout_add(5, &QuestionAnswer::poll, this);
    }
    void disarm() {
        if (source) g_source_remove(source);
        source = 0;
    }
    static gboolean poll(gpointer data) {
        auto* a = static_cast<QuestionAnswer*>(data);
        GtkWidget* box = shownQuestion(a->chooser);
        if (!box) return G_SOURCE_CONTINUE;
        const std::string busy = pw::testing::uiBusy();
        if (!busy.empty() && ++a->tries < 1000) return G_SOURCE_CONTINUE;
        a->busyWhileShown = busy;
        gchar* text = nullptr;
        g_object_get(box, "text", &text, nullptr);
        a->text = text ? text : "";
        g_free(text);
        a->answered = true;
        a->source = 0;
        gtk_dialog_response(GTK_DIALOG(box), a->response);
        return G_SOURCE_REMOVE;
    }
};

class SaveChooser : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pw::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
        if (testsupport::runCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool missing";
        owner_ = pw::createWindow({.title = "owner", .clientWidth = 300, .clientHeight = 200, .x = 40, .y = 40});
        ASSERT_NE(owner_, nullptr);
        pw::showWindow(owner_, true);
        ASSERT_TRUE(pw::testing::settle());
    }
    void TearDown() override {
        question_.disarm();
        if (chooser_) pd::cancelChooser(chooser_);
        if (owner_ && pw::isWindow(owner_)) pw::destroyWindow(owner_);
    }

    // The preset export's chooser, offering name.
    GtkFileChooser* open(const std::string& name) {
        pd::ChooserSpec spec;
        spec.owner = owner_;
        spec.mode = pd::ChooserMode::Save;
        spec.title = "Export Preset File";
        spec.initialFolder = folder_.path();
        spec.filters = {{"Kasmo Preset Files (*.kap)", "*.kap"}, {"All Files (*.*)", "*.*"}};
        spec.fileName = name;
        spec.defaultExtension = "kap";
        answered_ = false;
        files_.clear();
        chooser_ = pd::openChooser(spec, [this](bool ok, const std::vector<std::string>& files, const std::string&) {
            answered_ = true;
            chooser_ = nullptr;
            if (ok) files_ = files;
        });
        if (!chooser_) return nullptr;
        EXPECT_TRUE(pw::testing::settle());
        return GTK_FILE_CHOOSER(pd::chooserWindow(chooser_));
    }
    std::string shownName(GtkFileChooser* fc) {
        gchar* name = gtk_file_chooser_get_current_name(fc);
        const std::string shown = name ? name : "";
        g_free(name);
        return shown;
    }
    // Keys a person sends the chooser (its name entry has the focus).
    void keys(GtkFileChooser* fc, const std::string& what) {
        const unsigned long xid = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(fc)));
        const auto r = testsupport::runCommand("xdotool windowfocus --sync " + std::to_string(xid) + " " + what);
        ASSERT_EQ(r.status, 0) << r.output;
    }
    void typeAndSave(GtkFileChooser* fc, const std::string& name) {
        keys(fc, "key ctrl+a type --delay 5 " + testsupport::shellQuote(name));
        keys(fc, "key Return");
    }
    // Whether the chooser's "Kasmo Preset Files" filter lists a file of that name.
    static bool listed(GtkFileChooser* fc, const std::string& name) {
        GSList* filters = gtk_file_chooser_list_filters(fc);
        GtkFileFilter* presets = filters ? GTK_FILE_FILTER(filters->data) : nullptr;
        g_slist_free(filters);
        GtkFileFilterInfo info{};
        info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
        info.display_name = name.c_str();
        return presets && gtk_file_filter_filter(presets, &info);
    }
    std::vector<std::string> in(const std::string& name) const { return {folder_.path() + "/" + name}; }

    pw::WindowHandle owner_ = nullptr;
    testsupport::TempFolder folder_{"savechooser"};
    pd::ChooserHandle chooser_ = nullptr;
    bool answered_ = false;
    std::vector<std::string> files_;
    QuestionAnswer question_;
};

TEST_F(SaveChooser, OfferedAndTypedNamesAreSavedWithAnExtensionItsFiltersAccept) {
    struct Case {
        const char* given;
        const char* written;
    };
    const Case cases[] = {
        {"S1P7", "S1P7.kap"},
        {"v1.2 Crunch", "v1.2 Crunch.kap"},          // a dot inside a preset's name
        {"______ _x____.", "______ _x____.kap"},     // a name ending in a dot
        {"S1P7.kap", "S1P7.kap"},
        {"S1P7.KAP", "S1P7.KAP"},
        {"Song.kas", "Song.kas.kap"},                // an extension the filters do not name
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.given);
        // Offered by the program, saved as offered.
        GtkFileChooser* fc = open(k.given);
        ASSERT_NE(fc, nullptr);
        EXPECT_EQ(shownName(fc), k.written);
        EXPECT_TRUE(listed(fc, k.written)) << "an import would not list it";
        keys(fc, "key Return");
        pw::testing::waitUntil([&] { return answered_; });
        EXPECT_EQ(files_, in(k.written));

        // Typed over another offer.
        fc = open("Offered");
        ASSERT_NE(fc, nullptr);
        typeAndSave(fc, k.given);
        pw::testing::waitUntil([&] { return answered_; });
        EXPECT_EQ(files_, in(k.written));
    }
}

TEST_F(SaveChooser, TheFileToBeReplacedIsAskedAboutWhileTheChooserCountsAsSettled) {
    {
        std::ofstream(folder_.path() + "/S1P7.kap") << "old";
    }
    GtkFileChooser* fc = open("Offered");
    ASSERT_NE(fc, nullptr);

    // Cancel: the chooser answers nothing (no one writes the file) and waits.
    question_.arm(fc, GTK_RESPONSE_CANCEL);
    typeAndSave(fc, "S1P7");
    pw::testing::waitUntil([&] { return answered_ || question_.answered; });
    ASSERT_TRUE(question_.answered) << "saved over S1P7.kap unasked";
    EXPECT_NE(question_.text.find("S1P7.kap"), std::string::npos) << question_.text;
    EXPECT_EQ(question_.busyWhileShown, "") << "the question for the person left the UI busy";
    ASSERT_TRUE(pw::testing::settle());
    EXPECT_FALSE(answered_);
    EXPECT_EQ(shownName(fc), "S1P7.kap");

    // Replace answers with that file.
    question_.arm(fc, GTK_RESPONSE_ACCEPT);
    keys(fc, "key Return");
    pw::testing::waitUntil([&] { return answered_; });
    EXPECT_TRUE(question_.answered);
    EXPECT_EQ(question_.busyWhileShown, "");
    EXPECT_EQ(files_, in("S1P7.kap"));
}

// A typed name of a folder opens it, as GTK does, rather than becoming a
// file: the name typed next is saved there.
TEST_F(SaveChooser, ATypedFolderIsOpenedNotCompleted) {
    ASSERT_TRUE(std::filesystem::create_directory(folder_.path() + "/Sub"));
    GtkFileChooser* fc = open("Offered");
    ASSERT_NE(fc, nullptr);
    typeAndSave(fc, "Sub");
    ASSERT_TRUE(pw::testing::settle());
    EXPECT_FALSE(answered_);
    keys(fc, "key ctrl+a type --delay 5 Lead");
    ASSERT_TRUE(pw::testing::settle());
    // Save, as its button takes it.
    gtk_dialog_response(GTK_DIALOG(fc), GTK_RESPONSE_ACCEPT);
    pw::testing::waitUntil([&] { return answered_; });
    EXPECT_EQ(files_, (std::vector<std::string>{folder_.path() + "/Sub/Lead.kap"}));
}

}  // namespace
