// Tab controls and their pages.
#include "NativeControl.h"

namespace platform::dialogs {

using namespace native;

// Keeps the tab row of a GTK notebook in step with the control's list of pages. The notebook holds
// only empty boxes, each tagged with a page id, while the contents are separate windows in
// c->pages that are shown and hidden here. A page id is an index into c->pages and stays fixed,
// but tab positions shift as pages are hidden, so tabStub and tabOrder translate between the two.
// c->selected holds a page id, or -1 for none.
int tabPageCount(ControlHandle c) { return c ? static_cast<int>(c->pages.size()) : 0; }
int tabSelectedPage(ControlHandle c) { return c ? c->selected : -1; }

namespace {
// Finds a page's box by its tag. With page 1 of three hidden, page 2 sits at tab position 1; a
// page without a tab gives null.
GtkWidget* tabStub(ControlHandle c, int page) {
    const int n = gtk_notebook_get_n_pages(GTK_NOTEBOOK(c->widget));
    for (int i = 0; i < n; ++i) {
        GtkWidget* child = gtk_notebook_get_nth_page(GTK_NOTEBOOK(c->widget), i);
        if (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(child), "kasmo-page")) == page) return child;
    }
    return nullptr;
}
}  // namespace

bool tabSelectPage(ControlHandle c, int page) {
    if (!c || page < 0 || page >= static_cast<int>(c->pages.size()) || !c->pages[page].shown) return false;
    GtkWidget* stub = tabStub(c, page);
    if (!stub) return false;
    c->suppress = true;
    gtk_notebook_set_current_page(GTK_NOTEBOOK(c->widget), gtk_notebook_page_num(GTK_NOTEBOOK(c->widget), stub));
    c->suppress = false;
    // The switch handler hides and shows the pages; selecting the current
    // page again changes nothing there.
    if (c->selected != page) {
        if (c->selected >= 0) gtk_widget_hide(c->pages[c->selected].window);
        c->selected = page;
        // While the holder is hidden only the selection is recorded and the page's window stays
        // hidden.
        if (gtk_widget_get_visible(c->holder)) gtk_widget_show(c->pages[page].window);
    }
    return true;
}

bool tabPageShown(ControlHandle c, int page) {
    return c && page >= 0 && page < static_cast<int>(c->pages.size()) && c->pages[page].shown;
}

bool setTabPageShown(ControlHandle c, int page, bool shown) {
    if (!c || page < 0 || page >= static_cast<int>(c->pages.size())) return false;
    // Returning early here keeps a page from getting a second tab with the same id.
    if (c->pages[page].shown == shown) return true;
    c->pages[page].shown = shown;
    c->suppress = true;
    if (shown) {
        GtkWidget* stub = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        g_object_set_data(G_OBJECT(stub), "kasmo-page", GINT_TO_POINTER(page));
        GtkWidget* label = gtk_label_new(c->pages[page].name.c_str());
        gtk_widget_show(stub);
        gtk_widget_show(label);
        // Before the first present tab with a greater page id.
        int position = -1;
        const std::vector<int> order = tabOrder(c);
        // With tabs 0 and 3 present, page 2 goes in at position 1; for page 4 nothing is greater,
        // and -1 makes GTK append it.
        for (size_t i = 0; i < order.size(); ++i)
            if (order[i] > page) { position = static_cast<int>(i); break; }
        gtk_notebook_insert_page(GTK_NOTEBOOK(c->widget), stub, label, position);
        // Puts the notebook back on the selected page's tab, should the insert have moved it.
        if (c->selected >= 0 && c->selected < static_cast<int>(c->pages.size()))
            gtk_notebook_set_current_page(GTK_NOTEBOOK(c->widget),
                                          gtk_notebook_page_num(GTK_NOTEBOOK(c->widget), tabStub(c, c->selected)));
    } else {
        const bool wasSelected = c->selected == page;
        GtkWidget* stub = tabStub(c, page);
        if (stub) gtk_notebook_remove_page(GTK_NOTEBOOK(c->widget), gtk_notebook_page_num(GTK_NOTEBOOK(c->widget), stub));
        if (wasSelected) {
            if (c->selected >= 0) gtk_widget_hide(c->pages[c->selected].window);
            gtk_widget_hide(c->pages[page].window);
            // Cleared first, so tabSelectPage sees no old page to hide; it stays -1 when no page
            // is left to show.
            c->selected = -1;
            // The first shown page by id takes over, whichever tab GTK itself moved to on the
            // removal.
            for (size_t i = 0; i < c->pages.size(); ++i) {
                if (c->pages[i].shown) {
                    c->suppress = false;
                    tabSelectPage(c, static_cast<int>(i));
                    // tabSelectPage lowers the flag as it ends, so it is raised again for the rest
                    // of this call.
                    c->suppress = true;
                    break;
                }
            }
        } else if (c->selected >= 0) {
            gtk_notebook_set_current_page(GTK_NOTEBOOK(c->widget),
                                          gtk_notebook_page_num(GTK_NOTEBOOK(c->widget), tabStub(c, c->selected)));
        }
    }
    c->suppress = false;
    return true;
}

// Tells whether the page's window is visible, which differs from tabPageShown: a page can have a
// tab and still not be the selected one.
bool tabPageVisible(ControlHandle c, int page) {
    return c && page >= 0 && page < static_cast<int>(c->pages.size()) && gtk_widget_get_visible(c->pages[page].window);
}

std::string tabPageName(ControlHandle c, int page) {
    return c && page >= 0 && page < static_cast<int>(c->pages.size()) ? c->pages[page].name : std::string();
}

// Gives page ids from the first tab to the last, leaving out hidden pages: with page 1 of three
// hidden the result is 0, 2.
std::vector<int> tabOrder(ControlHandle c) {
    std::vector<int> out;
    if (!c || !GTK_IS_NOTEBOOK(c->widget)) return out;
    const int n = gtk_notebook_get_n_pages(GTK_NOTEBOOK(c->widget));
    for (int i = 0; i < n; ++i)
        out.push_back(GPOINTER_TO_INT(
            g_object_get_data(G_OBJECT(gtk_notebook_get_nth_page(GTK_NOTEBOOK(c->widget), i)), "kasmo-page")));
    return out;
}

}  // namespace platform::dialogs
