#include "platform/dialogs/FileChooser.h"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include "DialogOwner.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "platform/window/BusyProbes.h"

namespace platform::dialogs {

struct Chooser {
    GtkWidget* dialog = nullptr;
    GtkWidget* widget = nullptr;  // the dialog's GtkFileChooserWidget
    ChooserDone done;
    // Save: the extensions a written name may end in, lower-case, the
    // default (added to a name without one of them) first.
    std::vector<std::string> extensions;
    bool save = false;
    bool open = false;  // files to read: each must be there, a plain file
    GtkWidget* acceptButton = nullptr;
    // Return (or a double click) activated the accept button, which GTK
    // clicks only once it has shown it pressed for a while.
    bool activating = false;
    // The owner held insensitive while the chooser is open; cleared if it goes first.
    GtkWidget* ownerTop = nullptr;
    GtkWidget* ownerClient = nullptr;
};

namespace {

// UI thread only.
std::vector<Chooser*>& liveChoosers() {
    static std::vector<Chooser*> choosers;
    return choosers;
}

// GTK checks a typed or chosen file before it answers an accept: it stops the
// response, asks GIO on a worker thread and shows the busy cursor on the
// chooser, then answers (or shows an error, or opens a typed folder, and
// waits for the person again) once the check is back, with the cursor reset.
// It shows the same cursor while it reads a folder into its list, which keys
// meant for the list's files must wait for.
// Typing into its location entry arms GTK's own short timeouts: one that
// clears the list's selection so the typed path is what an accept takes, and
// the entry's completion. Keys sent before they ran would meet the chooser
// half way, so a chooser with either pending is busy too.
bool timeoutPending(Chooser* c) {
    if (c->widget && g_main_context_find_source_by_user_data(nullptr, c->widget)) return true;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(c->dialog));
    if (!focus || !GTK_IS_ENTRY(focus)) return false;
    GtkEntryCompletion* completion = gtk_entry_get_completion(GTK_ENTRY(focus));
    return completion && g_main_context_find_source_by_user_data(nullptr, completion);
}

// A question the chooser put to the person over itself (GTK's "Replace?"):
// GTK keeps its busy cursor on the chooser until it is answered, though it
// then waits for the person alone.
bool askingPerson(Chooser* c) {
    bool asking = false;
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t && !asking; t = t->next) {
        GtkWindow* w = GTK_WINDOW(t->data);
        asking = gtk_window_get_transient_for(w) == GTK_WINDOW(c->dialog) && gtk_window_get_modal(w) &&
                 gtk_widget_get_mapped(GTK_WIDGET(w));
    }
    g_list_free(tops);
    return asking;
}

bool checking() {
    for (Chooser* c : liveChoosers()) {
        if (c->activating) return true;
        GdkWindow* w = gtk_widget_get_window(c->dialog);
        if (w && gdk_window_get_cursor(w) && !askingPerson(c)) return true;
        if (timeoutPending(c)) return true;
    }
    return false;
}

std::string lowered(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// "kap" of a filter's "*.kap"; "" for a pattern that names no one extension ("*.*", "*").
std::string patternExtension(const std::string& pattern) {
    if (pattern.size() < 3 || pattern.compare(0, 2, "*.") != 0) return "";
    const std::string ext = pattern.substr(2);
    return ext.find_first_of("*?[]./") == std::string::npos ? ext : "";
}

// Extensions are matched whatever their case, as the program reads them.
std::string caselessPattern(const std::string& pattern) {
    if (pattern.find('[') != std::string::npos) return pattern;
    std::string out;
    for (char ch : pattern) {
        const auto u = static_cast<unsigned char>(ch);
        if (std::isalpha(u)) out += std::string("[") + char(std::tolower(u)) + char(std::toupper(u)) + "]";
        else out += ch;
    }
    return out;
}

// The name a save chooser writes for a typed or offered one: kept when it
// ends in one of the extensions, else with the default added (after a dot
// the name already ends in). The folder part of a typed path is kept.
std::string completedName(const std::vector<std::string>& extensions, const std::string& name) {
    if (extensions.empty()) return name;
    const size_t slash = name.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    // GTK drops the spaces around the name's last part.
    size_t end = name.size();
    while (end > start && std::isspace(static_cast<unsigned char>(name[end - 1]))) --end;
    size_t first = start;
    while (first < end && std::isspace(static_cast<unsigned char>(name[first]))) ++first;
    if (first == end) return name;
    const size_t dot = name.rfind('.', end - 1);
    if (dot != std::string::npos && dot >= first && dot + 1 < end) {
        const std::string ext = lowered(name.substr(dot + 1, end - dot - 1));
        if (std::find(extensions.begin(), extensions.end(), ext) != extensions.end()) return name;
    }
    const std::string kept = name.substr(0, end);
    return kept.back() == '.' ? kept + extensions.front() : kept + "." + extensions.front();
}

// Completes the typed name before GTK checks it, so the file GTK asks about
// replacing is the one written. A typed folder is left for GTK to open.
void completeTypedName(Chooser* c) {
    if (!c->save || c->extensions.empty()) return;
    GtkFileChooser* fc = GTK_FILE_CHOOSER(c->dialog);
    gchar* current = gtk_file_chooser_get_current_name(fc);
    const std::string typed = current ? current : "";
    g_free(current);
    const std::string completed = completedName(c->extensions, typed);
    if (completed == typed) return;
    std::string path = typed;
    if (typed.front() != '/') {
        gchar* folder = gtk_file_chooser_get_current_folder(fc);
        path = std::string(folder ? folder : "") + "/" + typed;
        g_free(folder);
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    // A file picked in the list would be what GTK takes and asks about.
    gtk_file_chooser_unselect_all(fc);
    gtk_file_chooser_set_current_name(fc, completed.c_str());
}

GtkWidget* findChooserWidget(GtkWidget* within) {
    if (GTK_IS_FILE_CHOOSER_WIDGET(within)) return within;
    if (!GTK_IS_CONTAINER(within)) return nullptr;
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(within));
    for (GList* child = children; child && !found; child = child->next)
        found = findChooserWidget(GTK_WIDGET(child->data));
    g_list_free(children);
    return found;
}

// Sees every response asked of a dialog before any handler can stop it.
gboolean onAnyResponse(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
    if (count < 2) return TRUE;
    auto* dialog = static_cast<GtkWidget*>(g_value_get_object(&values[0]));
    if (g_value_get_int(&values[1]) != GTK_RESPONSE_ACCEPT) return TRUE;
    for (Chooser* c : liveChoosers()) {
        if (c->dialog != dialog) continue;
        c->activating = false;
        completeTypedName(c);
    }
    return TRUE;
}

void onAcceptActivate(GtkWidget*, gpointer data) { static_cast<Chooser*>(data)->activating = true; }

void watchResponses() {
    static bool watching = false;
    if (watching) return;
    watching = true;
    g_signal_add_emission_hook(g_signal_lookup("response", GTK_TYPE_DIALOG), 0, onAnyResponse, nullptr, nullptr);
    window::addBusyProbe("chooser", checking);
}

void holdOwnerOf(Chooser* c, GtkWidget* top, GtkWidget* client) {
    if (!top) return;
    c->ownerTop = top;
    c->ownerClient = client;
    g_object_add_weak_pointer(G_OBJECT(top), reinterpret_cast<gpointer*>(&c->ownerTop));
    if (client) g_object_add_weak_pointer(G_OBJECT(client), reinterpret_cast<gpointer*>(&c->ownerClient));
    holdOwner(top, client, true);
}

void releaseOwnerOf(Chooser* c) {
    if (c->ownerClient)
        g_object_remove_weak_pointer(G_OBJECT(c->ownerClient), reinterpret_cast<gpointer*>(&c->ownerClient));
    if (!c->ownerTop) return;
    g_object_remove_weak_pointer(G_OBJECT(c->ownerTop), reinterpret_cast<gpointer*>(&c->ownerTop));
    holdOwner(c->ownerTop, c->ownerClient, false);
    c->ownerTop = c->ownerClient = nullptr;
}

void finish(Chooser* c, bool ok) {
    std::vector<std::string> files;
    std::string dir;
    GtkFileChooser* fc = GTK_FILE_CHOOSER(c->dialog);
    if (ok) {
        GSList* names = gtk_file_chooser_get_filenames(fc);
        for (GSList* n = names; n; n = n->next) files.emplace_back(static_cast<char*>(n->data));
        g_slist_free_full(names, g_free);
        if (files.empty()) ok = false;
    }
    // The folder of what was chosen (a chosen folder itself): a typed path
    // leaves the chooser showing the folder it started in.
    if (!files.empty() && !c->save && !c->open) {
        dir = files.front();
    } else if (!files.empty()) {
        const size_t slash = files.front().rfind('/');
        dir = slash == 0 ? "/" : files.front().substr(0, slash);
    } else if (gchar* folder = gtk_file_chooser_get_current_folder(fc)) {
        dir = folder;
        g_free(folder);
    }
    if (!ok) files.clear();
    ChooserDone done = std::move(c->done);
    std::erase(liveChoosers(), c);
    g_signal_handlers_disconnect_by_data(c->dialog, c);
    if (c->acceptButton) g_signal_handlers_disconnect_by_data(c->acceptButton, c);
    // The owner takes input again before the answer reaches anyone, who may
    // open a box over it.
    releaseOwnerOf(c);
    gtk_widget_destroy(c->dialog);
    delete c;
    if (done) done(ok, files, dir);
}

// What is wrong with a chosen path for reading ("" when it is a file), said
// as the program says it of a file it was handed.
std::string notAFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "Could not open \"" + path + "\": there is no such file.";
    if (S_ISDIR(st.st_mode)) return "Could not open \"" + path + "\": it is a folder, not a file.";
    if (!S_ISREG(st.st_mode)) return "Could not open \"" + path + "\": it is a device or pipe, not a file.";
    return "";
}

void onResponse(GtkDialog*, gint response, gpointer data) {
    auto* c = static_cast<Chooser*>(data);
    if (response == GTK_RESPONSE_ACCEPT && c->open) {
        // A typed name of nothing (or of a folder) is told here, and the
        // chooser waits for another choice: no caller asks about a file
        // that is not there.
        std::string problem;
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(c->dialog));
        for (GSList* n = names; n && problem.empty(); n = n->next) problem = notAFile(static_cast<char*>(n->data));
        g_slist_free_full(names, g_free);
        if (!problem.empty()) {
            GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(c->dialog), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                                    GTK_BUTTONS_OK, "%s", problem.c_str());
            g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
            gtk_widget_show_all(box);
            return;
        }
    }
    finish(c, response == GTK_RESPONSE_ACCEPT);
}

}  // namespace

ChooserHandle openChooser(const ChooserSpec& spec, ChooserDone done) {
    if (!window::initialize() || !gdk_display_get_default()) return nullptr;
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* accept = "_Open";
    if (spec.mode == ChooserMode::Save) {
        action = GTK_FILE_CHOOSER_ACTION_SAVE;
        accept = "_Save";
    } else if (spec.mode == ChooserMode::Folder) {
        action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
        accept = "_Select";
    }
    GtkWidget* top = ownerToplevel(spec.owner);
    GtkWidget* dialog = gtk_file_chooser_dialog_new(spec.title.c_str(), top ? GTK_WINDOW(top) : nullptr, action,
                                                    "_Cancel", GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT,
                                                    nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(fc, TRUE);
    if (spec.mode == ChooserMode::Open) gtk_file_chooser_set_select_multiple(fc, spec.allowMultiple);
    std::vector<std::string> extensions;
    std::string defaultExtension = spec.defaultExtension;
    while (!defaultExtension.empty() && defaultExtension.front() == '.') defaultExtension.erase(0, 1);
    if (!defaultExtension.empty()) extensions.push_back(lowered(defaultExtension));
    if (spec.mode != ChooserMode::Folder) {
        for (const auto& [text, patterns] : spec.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, text.c_str());
            size_t start = 0;
            for (;;) {
                const size_t semi = patterns.find(';', start);
                const std::string one = patterns.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
                if (!one.empty()) gtk_file_filter_add_pattern(filter, caselessPattern(one).c_str());
                const std::string ext = lowered(patternExtension(one));
                if (!ext.empty() && std::find(extensions.begin(), extensions.end(), ext) == extensions.end())
                    extensions.push_back(ext);
                if (semi == std::string::npos) break;
                start = semi + 1;
            }
            gtk_file_chooser_add_filter(fc, filter);
        }
    }
    // Without a default, no name is completed.
    if (defaultExtension.empty()) extensions.clear();
    if (spec.mode == ChooserMode::Save) {
        gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
        // Offered as it will be written.
        if (!spec.fileName.empty())
            gtk_file_chooser_set_current_name(fc, completedName(extensions, spec.fileName).c_str());
    }
    if (!spec.initialFolder.empty()) gtk_file_chooser_set_current_folder(fc, spec.initialFolder.c_str());
    auto* c = new Chooser;
    c->dialog = dialog;
    c->widget = findChooserWidget(dialog);
    c->done = std::move(done);
    c->extensions = std::move(extensions);
    c->save = spec.mode == ChooserMode::Save;
    c->open = spec.mode == ChooserMode::Open;
    watchResponses();
    liveChoosers().push_back(c);
    g_signal_connect(dialog, "response", G_CALLBACK(onResponse), c);
    c->acceptButton = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    if (c->acceptButton) g_signal_connect(c->acceptButton, "activate", G_CALLBACK(onAcceptActivate), c);
    // As an owned common dialog: the owner takes no keys or clicks while it is open.
    holdOwnerOf(c, top, top ? static_cast<GtkWidget*>(window::clientWidget(spec.owner)) : nullptr);
    showForOwner(dialog, spec.owner);
    return c;
}

void cancelChooser(ChooserHandle chooser) {
    if (chooser) finish(chooser, false);
}

void* chooserWindow(ChooserHandle chooser) { return chooser ? chooser->dialog : nullptr; }

void postToUiThread(std::function<void()> work) {
    auto* job = new std::function<void()>(std::move(work));
    // A source, never an invoke: an invoke from a thread that can take the
    // idle context would run the work on that thread.
    g_idle_add_full(G_PRIORITY_DEFAULT,
                    +[](gpointer data) -> gboolean {
                        (*static_cast<std::function<void()>*>(data))();
                        return G_SOURCE_REMOVE;
                    },
                    job, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace platform::dialogs
