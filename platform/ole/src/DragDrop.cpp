// Drop targets, the drag loop and the drag-image service over GTK drag and
// drop (XDND). A drag of this process reaches our own targets with its own
// data object, as OLE hands it within a process; a drag of another program
// is read once, when it enters, into a data object of fixed bytes.

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "clipboard/Clipboard.h"
#include "platform/ole/DragForms.h"
#include "platform/ole/Ole.h"
#include "platform/ole/OleTesting.h"
#include "OlePrivate.h"

namespace platform::ole {

namespace win = platform::window;

namespace {

// Files travel between programs under this standard target; other formats travel under the prefix
// below, with their code in the name.
constexpr const char* kUriListTarget = "text/uri-list";
constexpr const char* kPrivatePrefix = "application/x-kasmo-drag-";

// The prefix has 25 characters, and the eight hex digits and the terminator bring the name to 34
// bytes, which fits the buffer. Code 31 ends in 0000001f. The digits must stay lower case and zero
// padded, since privateCode accepts no other form.
std::string privateTarget(uint32_t code) {
    char name[48];
    std::snprintf(name, sizeof name, "%s%08x", kPrivatePrefix, code);
    return name;
}

// The format code of a private target name, or false.
bool privateCode(const char* name, uint32_t* code) {
    const size_t n = std::strlen(kPrivatePrefix);
    // The length must match exactly, so a name with seven or nine digits is turned down before a
    // digit is read. Eight hex digits just fill the 32 bits of v, so the shift below cannot lose
    // any. On false, code keeps its old value.
    if (name == nullptr || std::strncmp(name, kPrivatePrefix, n) != 0 || std::strlen(name) != n + 8) return false;
    uint32_t v = 0;
    for (const char* p = name + n; *p; ++p) {
        const char c = *p;
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) return false;
        v = v << 4 | uint32_t(d);
    }
    *code = v;
    return true;
}

// Action bits other than copy, move and link are dropped, so a source that offers just some other
// action yields 0.
uint32_t effectsOf(GdkDragAction actions) {
    uint32_t e = 0;
    if (actions & GDK_ACTION_COPY) e |= kDropEffectCopy;
    if (actions & GDK_ACTION_MOVE) e |= kDropEffectMove;
    if (actions & GDK_ACTION_LINK) e |= kDropEffectLink;
    return e;
}

// The reverse of effectsOf, used to tell GTK what a drag of ours may do. Several bits may be set,
// unlike in answerAction, which has to settle on one.
GdkDragAction actionsOf(uint32_t effects) {
    int a = 0;
    if (effects & kDropEffectCopy) a |= GDK_ACTION_COPY;
    if (effects & kDropEffectMove) a |= GDK_ACTION_MOVE;
    if (effects & kDropEffectLink) a |= GDK_ACTION_LINK;
    return GdkDragAction(a);
}

// The one action a target's answer stands for.
GdkDragAction answerAction(uint32_t effect) {
    if (effect == kDropEffectMove) return GDK_ACTION_MOVE;
    // When the answer has several bits, copy wins over move and move over link: copy with move
    // gives GDK_ACTION_COPY, and move with link gives GDK_ACTION_MOVE. An answer of none falls
    // through to 0, which refuses the drop at this point.
    if (effect & kDropEffectCopy) return GDK_ACTION_COPY;
    if (effect & kDropEffectMove) return GDK_ACTION_MOVE;
    if (effect & kDropEffectLink) return GDK_ACTION_LINK;
    return GdkDragAction(0);
}

// GDK counts the middle button as 2 and the right one as 3, so the two are crossed here on
// purpose.
uint32_t keyStateOf(guint mask) {
    uint32_t k = 0;
    if (mask & GDK_BUTTON1_MASK) k |= kMkLButton;
    if (mask & GDK_BUTTON3_MASK) k |= kMkRButton;
    if (mask & GDK_BUTTON2_MASK) k |= kMkMButton;
    if (mask & GDK_SHIFT_MASK) k |= kMkShift;
    if (mask & GDK_CONTROL_MASK) k |= kMkControl;
    if (mask & GDK_MOD1_MASK) k |= kMkAlt;
    return k;
}

// Asks for the pointer's modifiers and buttons as they are now, not as some queued event recorded
// them. With no display, seat or pointer the answer is 0, as if nothing were held.
uint32_t currentKeyState() {
    GdkDisplay* d = gdk_display_get_default();
    GdkSeat* seat = d != nullptr ? gdk_display_get_default_seat(d) : nullptr;
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return 0;
    GdkModifierType mask = GdkModifierType(0);
    gdk_window_get_device_position(gdk_get_default_root_window(), pointer, nullptr, nullptr, &mask);
    return keyStateOf(mask);
}

// ---- the data of another program's drag ----

class RemoteData final : public IDataObject {
public:
    // Both interfaces share one pointer, since the class has a single base. A successful query
    // adds a reference that the caller must release.
    HResult queryInterface(const Guid& iid, void** out) override {
        if (out == nullptr) return kErrInvalidArg;
        *out = (iid == kIidUnknown || iid == kIidDataObject) ? this : nullptr;
        if (*out == nullptr) return kErrNoInterface;
        addRef();
        return kOk;
    }
    uint32_t addRef() override { return ++refs_; }
    uint32_t release() override {
        if (--refs_ > 0) return refs_;
        delete this;
        return 0;
    }
    // Builds a fresh block on each call, so the caller owns what it gets and the stored bytes stay
    // as they arrived. The medium is reset before the lookup, and a failure therefore leaves it
    // empty.
    HResult getData(const FormatEtc* fe, StgMedium* m) override {
        if (fe == nullptr || m == nullptr) return kErrInvalidArg;
        *m = StgMedium{};
        const Item* item = find(fe);
        if (item == nullptr) return kErrFormatEtc;
        std::vector<uint8_t> bytes = item->bytes;
        // Files are stored as the URI text that came over the wire and turned into a drop-files
        // block when asked for. A list with no usable local path counts as a format that is not
        // there, so a target does not get an empty file list.
        if (item->format.format == kCfHDrop) {
            const std::vector<std::string> paths = parseUriList(bytes.data(), bytes.size());
            if (paths.empty()) return kErrFormatEtc;
            bytes = writeDropFiles(paths);
        }
        GlobalHandle g = globalAlloc(kGmemDdeShare | kGmemZeroInit, bytes.size());
        if (g == nullptr) return kErrOutOfMemory;
        std::memcpy(globalLock(g), bytes.data(), bytes.size());
        globalUnlock(g);
        m->tymed = kTymedHGlobal;
        m->global = g;
        return kOk;
    }
    HResult getDataHere(const FormatEtc*, StgMedium*) override { return kErrFormatEtc; }
    HResult queryGetData(const FormatEtc* fe) override { return find(fe) != nullptr ? kOk : kFalse; }
    HResult getCanonicalFormatEtc(const FormatEtc*, FormatEtc* out) override {
        if (out != nullptr) out->targetDevice = nullptr;
        return kErrNotImpl;
    }
    HResult setData(const FormatEtc*, StgMedium*, bool) override { return kErrNotImpl; }
    // The list is built from what has been added so far; targets see the object after the last
    // reply is in, so for them it is complete. A set direction is known but not offered, and other
    // directions are bad arguments.
    HResult enumFormatEtc(uint32_t direction, IEnumFormatEtc** out) override {
        if (direction != kDataDirGet) return direction == kDataDirSet ? kErrNotImpl : kErrInvalidArg;
        std::vector<FormatEtc> formats;
        for (const Item& i : items_) formats.push_back(i.format);
        return createFormatEnumerator(uint32_t(formats.size()), formats.data(), out);
    }
    HResult dAdvise(const FormatEtc*, uint32_t, IAdviseSink*, uint32_t*) override { return kErrAdviseNotSupported; }
    HResult dUnadvise(uint32_t) override { return kErrAdviseNotSupported; }
    HResult enumDAdvise(IEnumStatData**) override { return kErrAdviseNotSupported; }

    // Copies the bytes, because those of a GTK selection belong to GTK and last no longer than its
    // signal handler.
    void add(const FormatEtc& format, const uint8_t* bytes, size_t size) {
        items_.push_back(Item{format, std::vector<uint8_t>(bytes, bytes + size)});
    }

private:
    struct Item {
        FormatEtc format;
        std::vector<uint8_t> bytes;
    };
    // Private, so that the object goes away through release and not by a plain delete from
    // outside.
    ~RemoteData() = default;
    const Item* find(const FormatEtc* fe) const {
        if (fe == nullptr || fe->tymed != kTymedHGlobal) return nullptr;
        // The aspect has to match as well: all private formats share kCfPrivateFirst and differ
        // just in the code kept in their aspect.
        for (const Item& i : items_)
            if (i.format.format == fe->format && i.format.aspect == fe->aspect) return &i;
        return nullptr;
    }
    // The creator holds the first reference. In begin that is the registration's remote field, and
    // it later passes to data without another addRef.
    uint32_t refs_ = 1;
    std::vector<Item> items_;
};

// ---- the drag this process runs ----

struct LocalDrag {
    // doDragDrop holds a reference on both data and source until the drag is over, so the handlers
    // can use them without taking their own.
    IDataObject* data = nullptr;
    IDropSource* source = nullptr;
    GtkWidget* widget = nullptr;  // the drag's source widget
    uint32_t allowed = 0;
    GdkDragContext* context = nullptr;
    GMainLoop* loop = nullptr;
    // Set by GTK's drag-failed signal. It separates a drag that ended nowhere from one that
    // another program accepted.
    bool failed = false;
    // Set by drag-end, which may come before the loop exists; doDragDrop looks here before it
    // starts the loop.
    bool ended = false;
    bool dropped = false;        // by one of our own targets
    uint32_t dropEffect = 0;
    bool overOwnTarget = false;  // our own target gives the feedback
    // Set once the source has asked for a cancel, after which it is not asked again.
    bool cancelled = false;
};
// Points at a local variable of doDragDrop while a drag runs and is null otherwise. It also keeps
// a second drag from starting inside the first, and the handlers must test it before use.
LocalDrag* gDrag = nullptr;

// ---- drop targets ----

struct Registration {
    win::WindowHandle window = nullptr;
    GtkWidget* area = nullptr;
    IDropTarget* target = nullptr;
    // Holds a reference while set. Null means no drag is over the window, and a different context
    // in a signal means a new drag has arrived.
    GdkDragContext* context = nullptr;  // the drag over the window
    IDataObject* data = nullptr;
    RemoteData* remote = nullptr;       // while its bytes arrive
    // Replies still to come for the data requests made in begin. The target is entered when this
    // falls to 0.
    int waiting = 0;
    // True once dragEnter has been called for this drag. dragOver, dragLeave and drop depend on
    // it, so that the target sees them in the right order.
    bool entered = false;
    bool own = false;  // the drag is this process's
    // The user let go before the bytes had arrived; onReceived does the drop after entering.
    bool dropPending = false;
    // The idle source of a postponed leave, or 0 for none. It must be removed before the
    // registration is deleted, because it carries a bare pointer to it.
    guint leaveSource = 0;
    // The last position in the client area, turned into screen coordinates when the target is
    // called.
    int x = 0, y = 0;
    guint time = 0;
};
// Owns the registrations, one per window. An entry goes away in revokeDragDrop or when the widget
// is destroyed.
std::map<win::WindowHandle, Registration*> gTargets;

PointL screenPoint(Registration* r) {
    int x = r->x, y = r->y;
    win::clientToScreen(r->window, &x, &y);
    return PointL{x, y};
}

// A target's context is not the source's; GTK names the source widget of
// a drag of this process.
bool isOwnDrag(GdkDragContext* context) {
    return gDrag != nullptr && context != nullptr && gtk_drag_get_source_widget(context) == gDrag->widget;
}

// Our own drag keeps the exact effects given to doDragDrop. For a drag of another program they are
// worked out from the actions its context offers.
uint32_t allowedFor(GdkDragContext* context) {
    return isOwnDrag(context) ? gDrag->allowed : effectsOf(gdk_drag_context_get_actions(context));
}

// Sends the target's choice back to the drag's source. For a drag of this process the source also
// gets the raw effect directly, and overOwnTarget then silences onActionChanged, so the same
// choice is not reported twice.
void answer(Registration* r, uint32_t effect) {
    gdk_drag_status(r->context, answerAction(effect), r->time);
    if (isOwnDrag(r->context)) {
        gDrag->overOwnTarget = true;
        gDrag->source->giveFeedback(effect);
    }
}

// Returns the registration to its idle state without calling the target. Each pointer is tested
// and then cleared, so a second call does no harm; revokeDragDrop relies on that after leave.
void forget(Registration* r) {
    if (r->leaveSource != 0) g_source_remove(r->leaveSource);
    r->leaveSource = 0;
    if (r->data != nullptr) r->data->release();
    if (r->remote != nullptr) r->remote->release();
    if (r->context != nullptr) g_object_unref(r->context);
    r->data = nullptr;
    r->remote = nullptr;
    r->context = nullptr;
    r->waiting = 0;
    r->entered = false;
    r->own = false;
    r->dropPending = false;
}

void leave(Registration* r) {
    // Read before forget clears it. dragLeave is owed just to a target that has had dragEnter, and
    // a drag whose bytes were still on the way was not announced.
    const bool wasEntered = r->entered;
    if (wasEntered && r->own && gDrag != nullptr) gDrag->overOwnTarget = false;
    IDropTarget* target = r->target;
    // The target's own code may revoke the window in dragLeave, which drops the registration's
    // reference. This extra one keeps the object alive until the call returns, and the
    // registration is not touched after forget.
    target->addRef();
    forget(r);
    if (wasEntered) target->dragLeave();
    target->release();
}

void enter(Registration* r) {
    uint32_t effect = allowedFor(r->context);
    r->entered = true;
    r->target->dragEnter(r->data, currentKeyState(), screenPoint(r), &effect);
    // dragEnter runs the target's code, and the drag may have been let go meanwhile; with no
    // context left there is nobody to answer.
    if (r->context != nullptr) answer(r, effect);
}

void performDrop(Registration* r) {
    // Everything the drop needs is copied or referenced here, since forget clears the registration
    // before the target is called. A target that runs a message loop inside drop then finds the
    // window ready for a new drag. No dragLeave follows a drop.
    GdkDragContext* context = r->context;
    g_object_ref(context);
    const bool own = isOwnDrag(context);
    uint32_t effect = allowedFor(context);
    IDataObject* data = r->data;
    data->addRef();
    IDropTarget* target = r->target;
    target->addRef();
    const PointL p = screenPoint(r);
    const guint time = r->time;
    forget(r);
    // The left button is masked out, so the target sees the state after the release even if the
    // pointer still reports it as held.
    target->drop(data, currentKeyState() & ~uint32_t(kMkLButton), p, &effect);
    if (own) {
        gDrag->dropped = true;
        gDrag->dropEffect = effect;
        gDrag->overOwnTarget = false;
    }
    // The third argument stays FALSE, so GTK does not ask the source to delete the data after a
    // move. An effect of none is reported as an unsuccessful drop. The time has to be that of the
    // drop message, hence the copy.
    gtk_drag_finish(context, effect != kDropEffectNone, FALSE, time);
    target->release();
    data->release();
    g_object_unref(context);
}

gboolean leaveLater(gpointer p) {
    auto* r = static_cast<Registration*>(p);
    // Cleared first, as returning G_SOURCE_REMOVE already ends this source; otherwise forget would
    // try to remove it as well.
    r->leaveSource = 0;
    leave(r);
    return G_SOURCE_REMOVE;
}

void begin(Registration* r, GdkDragContext* context) {
    // A new context can show up while the old drag is still recorded, for example with its
    // postponed leave not yet run. The old one is closed first, which also removes that idle
    // source.
    if (r->context != nullptr) leave(r);
    r->context = GDK_DRAG_CONTEXT(g_object_ref(context));
    if (isOwnDrag(context)) {
        r->own = true;
        // Our own target gets the very object passed to doDragDrop, so formats that GTK cannot
        // carry are available to it too, and nothing has to be fetched.
        r->data = gDrag->data;
        r->data->addRef();
        enter(r);
        return;
    }
    // Another program's drag: its files and our private formats are read
    // now; the target hears of the drag once they are here.
    r->remote = new RemoteData;
    for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
        gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
        uint32_t code = 0;
        if (std::strcmp(name, kUriListTarget) == 0 || privateCode(name, &code)) {
            // Counted before the request is made, so that the reply finds waiting above 0;
            // onReceived ignores replies when it is not.
            ++r->waiting;
            gtk_drag_get_data(r->area, context, GDK_POINTER_TO_ATOM(t->data), r->time);
        }
        g_free(name);
    }
    // With no target that we read, there is no reply to wait for. The window still hears of the
    // drag, with a data object that holds no formats, and may refuse it.
    if (r->waiting == 0) {
        r->data = r->remote;
        r->remote = nullptr;
        enter(r);
    } else {
        // Answers that nothing is accepted yet. The source needs some status for this motion, and
        // the real one follows from enter.
        gdk_drag_status(context, GdkDragAction(0), r->time);
    }
}

gboolean onMotion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer p) {
    auto* r = static_cast<Registration*>(p);
    r->x = x;
    r->y = y;
    r->time = time;
    // A motion of the same drag shows that it is still here, so the postponed leave is dropped.
    // For another context begin deals with it.
    if (r->leaveSource != 0 && r->context == context) {
        g_source_remove(r->leaveSource);
        r->leaveSource = 0;
    }
    if (r->context != context) {
        begin(r, context);
        return TRUE;
    }
    // The bytes are still on their way. The target must not get dragOver before dragEnter, so the
    // drag is refused for the moment.
    if (!r->entered) {
        gdk_drag_status(context, GdkDragAction(0), time);
        return TRUE;
    }
    // effect goes in as what the source allows and comes out as what the target picks.
    uint32_t effect = allowedFor(context);
    r->target->dragOver(currentKeyState(), screenPoint(r), &effect);
    answer(r, effect);
    return TRUE;
}

void onLeave(GtkWidget*, GdkDragContext* context, guint, gpointer p) {
    auto* r = static_cast<Registration*>(p);
    // GTK says leave before each drop too: the leave waits for an idle
    // moment, and a drop in between takes its place.
    if (context != r->context || r->leaveSource != 0) return;
    r->leaveSource = g_idle_add_full(G_PRIORITY_HIGH, leaveLater, r, nullptr);
}

gboolean onDrop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer p) {
    auto* r = static_cast<Registration*>(p);
    r->x = x;
    r->y = y;
    r->time = time;
    if (r->leaveSource != 0) {
        g_source_remove(r->leaveSource);
        r->leaveSource = 0;
    }
    // A drop may come with a context that no motion has announced. Our own drag is entered at once
    // here; another program's drag may first need its data.
    if (r->context != context) begin(r, context);
    if (!r->entered) {
        // TRUE accepts the drop without finishing it. The source then waits until performDrop
        // calls gtk_drag_finish, once the last reply is in.
        r->dropPending = true;
        return TRUE;
    }
    performDrop(r);
    return TRUE;
}

void onReceived(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint,
                gpointer p) {
    auto* r = static_cast<Registration*>(p);
    // Drops replies that belong to an earlier drag, or that come when nothing is being waited for;
    // counting them would enter the target too early.
    if (context != r->context || r->remote == nullptr || r->waiting <= 0) return;
    gchar* name = gdk_atom_name(gtk_selection_data_get_target(selection));
    const gint length = gtk_selection_data_get_length(selection);
    const guchar* bytes = gtk_selection_data_get_data(selection);
    uint32_t code = 0;
    // An empty or failed reply adds no format but is still counted below. Otherwise one refused
    // target would keep the window waiting.
    if (length > 0 && bytes != nullptr) {
        FormatEtc fe;
        if (std::strcmp(name, kUriListTarget) == 0) {
            fe.format = kCfHDrop;
            r->remote->add(fe, bytes, size_t(length));
        } else if (privateCode(name, &code)) {
            fe.format = kCfPrivateFirst;
            fe.aspect = code;
            r->remote->add(fe, bytes, size_t(length));
        }
    }
    g_free(name);
    if (--r->waiting > 0) return;
    // The reference moves from remote to data, so the count stays as it is. From here on the set
    // of formats is fixed.
    r->data = r->remote;
    r->remote = nullptr;
    // Taken before enter, because the target's code may cause the registration to be reset.
    const bool dropNow = r->dropPending;
    enter(r);
    if (dropNow && r->context != nullptr) performDrop(r);
}

// The widget is going away by itself, so the target just loses its reference and gets no
// dragLeave. The map entry is erased before the memory is freed.
void onAreaDestroyed(GtkWidget*, gpointer p) {
    auto* r = static_cast<Registration*>(p);
    forget(r);
    r->target->release();
    gTargets.erase(r->window);
    delete r;
}

}  // namespace

HResult registerDragDrop(win::WindowHandle window, IDropTarget* target) {
    if (target == nullptr) return kErrInvalidArg;
    if (oleInitCount() == 0) return kErrNotInitialized;
    auto* area = static_cast<GtkWidget*>(win::clientWidget(window));
    if (area == nullptr || !win::isUiThread()) return kErrInvalidWindow;
    if (gTargets.count(window)) return kErrAlreadyRegistered;
    auto* r = new Registration;
    r->window = window;
    r->area = area;
    r->target = target;
    target->addRef();
    // No default behaviour and no target list: our handlers do the status replies, the data
    // requests and the finish themselves. The three actions are what the window may accept at all.
    gtk_drag_dest_set(area, GtkDestDefaults(0), nullptr, 0,
                      GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
    g_signal_connect(area, "drag-motion", G_CALLBACK(onMotion), r);
    g_signal_connect(area, "drag-leave", G_CALLBACK(onLeave), r);
    g_signal_connect(area, "drag-drop", G_CALLBACK(onDrop), r);
    g_signal_connect(area, "drag-data-received", G_CALLBACK(onReceived), r);
    g_signal_connect(area, "destroy", G_CALLBACK(onAreaDestroyed), r);
    gTargets[window] = r;
    return kOk;
}

HResult revokeDragDrop(win::WindowHandle window) {
    auto it = gTargets.find(window);
    if (it == gTargets.end()) return kErrNotRegistered;
    Registration* r = it->second;
    // Erased before the target is called, so that a dragLeave that revokes the same window again
    // gets kErrNotRegistered.
    gTargets.erase(it);
    if (r->entered) leave(r);
    forget(r);
    // The handlers hold a bare pointer to the registration and must be gone before it is deleted.
    g_signal_handlers_disconnect_by_data(r->area, r);
    gtk_drag_dest_unset(r->area);
    r->target->release();
    delete r;
    return kOk;
}

// ---- the drag loop ----

namespace {

void onDragEnd(GtkWidget*, GdkDragContext*, gpointer) {
    if (gDrag == nullptr) return;
    gDrag->ended = true;
    // The loop is missing when the drag ends before doDragDrop has started it; ended alone then
    // tells the story.
    if (gDrag->loop != nullptr) g_main_loop_quit(gDrag->loop);
}

gboolean onDragFailed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer) {
    if (gDrag != nullptr) gDrag->failed = true;
    return TRUE;  // no animation back to the source
}

void onActionChanged(GdkDragContext*, GdkDragAction action, gpointer) {
    // Our own targets give their feedback themselves.
    if (gDrag != nullptr && !gDrag->overOwnTarget) gDrag->source->giveFeedback(effectsOf(action));
}

// Serves a request for the data, mostly from another program. The target name is turned back into
// the format and code that targetsOf made it from, and the data object is asked for it then, not
// when the drag starts. If it has none, the selection stays unset.
void onDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer) {
    if (gDrag == nullptr) return;
    gchar* name = gdk_atom_name(gtk_selection_data_get_target(selection));
    FormatEtc fe;
    uint32_t code = 0;
    bool known = true;
    if (std::strcmp(name, kUriListTarget) == 0) {
        fe.format = kCfHDrop;
    } else if (privateCode(name, &code)) {
        fe.format = kCfPrivateFirst;
        fe.aspect = code;
    } else {
        known = false;
    }
    StgMedium m;
    if (known && gDrag->data->getData(&fe, &m) == kOk && m.tymed == kTymedHGlobal) {
        const auto* bytes = static_cast<const uint8_t*>(globalLock(m.global));
        const size_t size = globalSize(m.global);
        if (bytes != nullptr) {
            if (fe.format == kCfHDrop) {
                // The object's drop-files block becomes URI text, since programs outside know
                // nothing of the block's layout. GTK copies the bytes, so the string may go out of
                // scope.
                const std::string list = encodeUriList(readDropFiles(bytes, size));
                gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                                       reinterpret_cast<const guchar*>(list.data()), gint(list.size()));
            } else {
                // The block pack goes as it is.
                gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8, bytes, gint(size));
            }
            globalUnlock(m.global);
        }
    }
    // The medium is released whatever its kind, also when getData gave something other than global
    // memory.
    if (m.tymed != kTymedNull) releaseStgMedium(&m);
    g_free(name);
}

// The source is asked on every key and pointer event of the drag, and
// now and then between them (a cancel asked for by the program).
void askSource(bool escape, uint32_t keys) {
    if (gDrag == nullptr || gDrag->ended || gDrag->cancelled || gDrag->context == nullptr) return;
    if (gDrag->source->queryContinueDrag(escape, keys) == kDragCancel) {
        // Set before the cancel, because GTK may end the drag within that call and the handlers
        // must already see it as cancelled.
        gDrag->cancelled = true;
        gtk_drag_cancel(gDrag->context);
        // GTK ungrabs with the time of the event being handled, which is
        // the one that started the drag when the cancel comes from the
        // program: the server ignores that, so ungrab again now.
        gdk_seat_ungrab(gdk_display_get_default_seat(gdk_display_get_default()));
    }
}

void filterEvent(GdkEvent* event, gpointer) {
    if (gDrag != nullptr && !gDrag->ended && !gDrag->cancelled) {
        // The source is asked before GTK handles the event, so it can stop the drag before GTK
        // acts on the same key. Just a key press of Escape counts as escape; its release does not.
        switch (event->type) {
        case GDK_KEY_PRESS:
        case GDK_KEY_RELEASE: {
            const bool escape = event->type == GDK_KEY_PRESS && event->key.keyval == GDK_KEY_Escape;
            askSource(escape, keyStateOf(event->key.state));
            // A drag cancelled here takes its key with it.
            if (gDrag->cancelled) return;
            break;
        }
        case GDK_MOTION_NOTIFY:
            askSource(false, keyStateOf(event->motion.state));
            break;
        default:
            break;
        }
    }
    gtk_main_do_event(event);
}

// Puts GTK's normal dispatch back after the drag. It must be installed before the next event is
// handled, as filterEvent belongs to a running drag.
void mainDoEvent(GdkEvent* event, gpointer) { gtk_main_do_event(event); }

gboolean pollSource(gpointer) {
    askSource(false, currentKeyState());
    return G_SOURCE_CONTINUE;
}

GtkTargetList* targetsOf(IDataObject* data) {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    IEnumFormatEtc* e = nullptr;
    if (data->enumFormatEtc(kDataDirGet, &e) != kOk || e == nullptr) return list;
    FormatEtc fe;
    uint32_t fetched = 0;
    while (e->next(1, &fe, &fetched) == kOk && fetched == 1) {
        // The enumerator hands this memory to its caller, so it is freed here even for formats
        // that are then skipped.
        if (fe.targetDevice != nullptr) coTaskMemFree(fe.targetDevice);
        // Just global memory can be sent as bytes. Formats of other kinds stay available to our
        // own targets, which use the data object itself.
        if (fe.tymed != kTymedHGlobal) continue;
        if (fe.format == kCfHDrop && fe.aspect == kAspectContent)
            gtk_target_list_add(list, gdk_atom_intern(kUriListTarget, FALSE), 0, 0);
        else if (fe.format == kCfPrivateFirst)
            gtk_target_list_add(list, gdk_atom_intern(privateTarget(fe.aspect).c_str(), FALSE), 0, 0);
    }
    e->release();
    return list;
}

void setDragIcon(GdkDragContext* context, IDataObject* data) {
    FormatEtc fe;
    fe.format = dragImageFormat();
    StgMedium m;
    if (fe.format == 0 || data->getData(&fe, &m) != kOk) return;
    const auto* p = static_cast<const uint8_t*>(globalLock(m.global));
    const size_t size = globalSize(m.global);
    // Five 32-bit values lead the block, as initializeFromBitmap writes them: width, height, the
    // two offsets and the colour key. They stay zero if the block is too short, and the test below
    // then fails.
    int32_t head[5] = {};
    if (p != nullptr && size >= sizeof head) std::memcpy(head, p, sizeof head);
    const int w = head[0], h = head[1];
    // The block comes from the data object, so its sizes are checked against its real length. A
    // picture of 2 by 3 needs 20 + 2 * 3 * 4 = 44 bytes. The limit of 4096 also keeps the product
    // small.
    if (p != nullptr && w > 0 && h > 0 && w <= 4096 && h <= 4096 &&
        size >= sizeof head + size_t(w) * size_t(h) * 4) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        auto* dst = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        const uint32_t key = uint32_t(head[4]);
        // The key has red in its low byte while the pixels have it in bits 16 to 23, so the two
        // ends are swapped: 0x000000FF becomes 0x00FF0000.
        const uint32_t keyRgb = (key & 0xFF) << 16 | (key & 0xFF00) | (key >> 16 & 0xFF);
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(dst + y * stride);
            for (int x = 0; x < w; ++x) {
                uint32_t px;
                std::memcpy(&px, p + sizeof head + (size_t(y) * w + x) * 4, 4);
                // Pixels of the key colour become fully transparent and others fully opaque. With
                // those two alphas the premultiplied values cairo expects equal the plain ones.
                row[x] = (px & 0xFFFFFF) == keyRgb ? 0 : (0xFF000000u | (px & 0xFFFFFF));
            }
        }
        cairo_surface_mark_dirty(s);
        // The negative offset puts the picture's grab point under the pointer instead of its top
        // left corner.
        cairo_surface_set_device_offset(s, -head[2], -head[3]);
        gtk_drag_set_icon_surface(context, s);
        cairo_surface_destroy(s);
    }
    if (p != nullptr) globalUnlock(m.global);
    releaseStgMedium(&m);
}

}  // namespace

HResult doDragDrop(IDataObject* data, IDropSource* source, uint32_t allowedEffects, uint32_t* effect) {
    if (data == nullptr || source == nullptr || effect == nullptr) return kErrInvalidArg;
    *effect = kDropEffectNone;
    if (oleInitCount() == 0) return kErrNotInitialized;
    // GTK is used from the UI thread alone, and gDrag has room for one drag.
    if (!win::isUiThread() || gDrag != nullptr) return kErrFail;
    GtkTargetList* targets = targetsOf(data);
    // An invisible widget of our own is the drag's source: the windows keep
    // their own event handling.
    GtkWidget* widget = gtk_invisible_new();
    g_object_ref_sink(widget);
    LocalDrag drag;
    drag.data = data;
    drag.source = source;
    drag.allowed = allowedEffects;
    drag.widget = widget;
    data->addRef();
    source->addRef();
    g_signal_connect(widget, "drag-end", G_CALLBACK(onDragEnd), nullptr);
    g_signal_connect(widget, "drag-failed", G_CALLBACK(onDragFailed), nullptr);
    g_signal_connect(widget, "drag-data-get", G_CALLBACK(onDataGet), nullptr);
    // Set before the drag begins, since GTK may raise signals from within that call and the
    // handlers look here.
    gDrag = &drag;
    GdkEvent* current = gtk_get_current_event();
    drag.context = gtk_drag_begin_with_coordinates(widget, targets, actionsOf(allowedEffects), 1, current, -1, -1);
    if (current != nullptr) gdk_event_free(current);
    gtk_target_list_unref(targets);
    HResult result = kDragCancel;
    if (drag.context != nullptr) {
        g_object_ref(drag.context);
        g_signal_connect(drag.context, "action-changed", G_CALLBACK(onActionChanged), nullptr);
        setDragIcon(drag.context, data);
        gdk_event_handler_set(filterEvent, nullptr, nullptr);
        // Asks the source every 50 milliseconds too, so a cancel wanted by the program takes
        // effect while the mouse and keyboard are still.
        const guint poll = g_timeout_add(50, pollSource, nullptr);
        if (!drag.ended) {
            drag.loop = g_main_loop_new(nullptr, FALSE);
            g_main_loop_run(drag.loop);
            g_main_loop_unref(drag.loop);
            drag.loop = nullptr;
        }
        g_source_remove(poll);
        gdk_event_handler_set(mainDoEvent, nullptr, nullptr);
        // Our own windows leave the drag before it is over for the source,
        // as they would within one process.
        std::vector<Registration*> over;
        // Collected first and left afterwards, because dragLeave runs the target's code, which may
        // revoke a window and change the map under the loop.
        for (auto& [w, r] : gTargets)
            if (r->own) over.push_back(r);
        for (Registration* r : over) leave(r);
        // Our own target's effect comes first, even if GTK also flagged a failure: a target that
        // answers none gives kDragDrop with no effect. Without a failure or cancel, another
        // program took the drop and the selected action tells the effect. Otherwise the result
        // stays kDragCancel.
        if (drag.dropped) {
            result = kDragDrop;
            *effect = drag.dropEffect;
        } else if (!drag.failed && !drag.cancelled) {
            result = kDragDrop;
            *effect = effectsOf(gdk_drag_context_get_selected_action(drag.context));
        }
        g_signal_handlers_disconnect_by_func(drag.context, reinterpret_cast<gpointer>(onActionChanged), nullptr);
        g_object_unref(drag.context);
    }
    // Cleared while drag still exists, so a signal raised by destroying the widget finds null and
    // not a dead local.
    gDrag = nullptr;
    gtk_widget_destroy(widget);
    g_object_unref(widget);
    source->release();
    data->release();
    return result;
}

bool primaryButtonHeld() { return win::isUiThread() && (currentKeyState() & kMkLButton) != 0; }

// ---- the drag-image service ----

namespace {

// Tests turn this off to make coCreateInstance report the class as not registered.
bool gImageServiceAvailable = true;

class DragImageService final : public IDragSourceHelper, public IDropTargetHelper {
public:
    HResult queryInterface(const Guid& iid, void** out) override {
        if (out == nullptr) return kErrInvalidArg;
        // The class has two bases and so two possible IUnknown pointers. The source helper's is
        // used for it each time, which keeps the object's identity the same for all callers.
        if (iid == kIidUnknown || iid == kIidDragSourceHelper) *out = static_cast<IDragSourceHelper*>(this);
        else if (iid == kIidDropTargetHelper) *out = static_cast<IDropTargetHelper*>(this);
        else *out = nullptr;
        if (*out == nullptr) return kErrNoInterface;
        ++refs_;
        return kOk;
    }
    uint32_t addRef() override { return ++refs_; }
    uint32_t release() override {
        if (--refs_ > 0) return refs_;
        delete this;
        return 0;
    }
    // Packs the picture into one global block and stores it in the data object, from where
    // setDragIcon reads it when the drag starts. It must therefore be called before doDragDrop.
    // The caller keeps the bitmap on failure and loses it on success.
    HResult initializeFromBitmap(DragImage* image, IDataObject* data) override {
        if (image == nullptr || data == nullptr || image->bitmap == nullptr) return kErrInvalidArg;
        const BitmapObject* b = image->bitmap;
        // The smaller of the stated and the real size is used, so that the copy stays within the
        // bitmap's pixels.
        const int w = std::min(image->width, b->width), h = std::min(image->height, b->height);
        if (w <= 0 || h <= 0 || dragImageFormat() == 0) return kErrInvalidArg;
        const size_t size = 20 + size_t(w) * size_t(h) * 4;
        GlobalHandle g = globalAlloc(kGmemFixed, size);
        if (g == nullptr) return kErrOutOfMemory;
        auto* p = static_cast<uint8_t*>(globalLock(g));
        const int32_t head[5] = {w, h, image->offset.x, image->offset.y, int32_t(image->colorKey)};
        std::memcpy(p, head, sizeof head);
        for (int y = 0; y < h; ++y)
            std::memcpy(p + 20 + size_t(y) * w * 4, b->pixels.data() + size_t(y) * b->width, size_t(w) * 4);
        globalUnlock(g);
        FormatEtc fe;
        fe.format = dragImageFormat();
        StgMedium m;
        m.tymed = kTymedHGlobal;
        m.global = g;
        // The last argument hands the memory to the data object. If it refuses, the block is still
        // ours and is released here.
        const HResult r = data->setData(&fe, &m, true);
        if (r != kOk) {
            releaseStgMedium(&m);
            return r;
        }
        deleteBitmap(image->bitmap);
        image->bitmap = nullptr;
        return kOk;
    }
    HResult initializeFromWindow(win::WindowHandle, PointL*, IDataObject*) override { return kErrNotImpl; }
    // GTK draws the picture of a drag itself wherever it goes.
    HResult dragEnter(win::WindowHandle, IDataObject*, PointL*, uint32_t) override { return kOk; }
    HResult dragLeave() override { return kOk; }
    HResult dragOver(PointL*, uint32_t) override { return kOk; }
    HResult drop(IDataObject*, PointL*, uint32_t) override { return kOk; }
    HResult show(bool) override { return kOk; }

private:
    ~DragImageService() = default;
    uint32_t refs_ = 1;
};

}  // namespace

// Registered on first use and kept. Both the writer and the reader of the picture take 0 to mean
// that the format could not be had.
uint16_t dragImageFormat() {
    static const uint16_t format = uint16_t(clipboard::registerClipboardFormat("DragImageBits"));
    return format;
}

HResult coCreateInstance(const Guid& clsid, IUnknown* outer, uint32_t, const Guid& iid, void** out) {
    if (out == nullptr) return kErrInvalidArg;
    *out = nullptr;
    if (clsid != kClsidDragDropHelper || !gImageServiceAvailable) return kErrClassNotRegistered;
    if (outer != nullptr) return kErrInvalidArg;
    auto* s = new (std::nothrow) DragImageService;
    if (s == nullptr) return kErrOutOfMemory;
    // The new object starts with one reference. A successful query adds the caller's, and the
    // release below drops the first; after a failed query that release destroys the object.
    const HResult r = static_cast<IDragSourceHelper*>(s)->queryInterface(iid, out);
    static_cast<IDragSourceHelper*>(s)->release();
    return r;
}

namespace testing {
void setDragImageServiceAvailable(bool available) { gImageServiceAvailable = available; }
}  // namespace testing

}  // namespace platform::ole
