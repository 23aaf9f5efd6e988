/*
 * Gives native dialog controls one interface of value, text and numbered commands.
 * jxCreateControlAdapter picks an adapter by a control's class and style, and the adapters work
 * through the platform::dialogs functions, keeping little state of their own. A setter that
 * changes its control clears lastError_ and calls reportChange, which passes the control's id to
 * the dialog's onControlChanged. Commands share a few argument slots, so the same pointer may
 * carry a text, a small id, item data or a result buffer, depending on the kind. PNG images come
 * from a process-wide table that registerPngResource fills.
 */
#include "app/dialogs/JxDlgCtrlAdapters.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "app/dialogs/JxDlgImplWin32.h"
#include "app/dialogs/JxDlgStatus.h"

namespace pd = platform::dialogs;

namespace {

std::mutex gPngLock;
// Keyed by module and name. The map is built on first use, so a registration made during static
// initialisation already finds it; callers hold gPngLock around each use.
std::map<std::pair<void*, std::string>, std::pair<const uint8_t*, size_t>>& pngResources() {
    static std::map<std::pair<void*, std::string>, std::pair<const uint8_t*, size_t>> map;
    return map;
}

// The lead byte gives the number n of continuation bytes: 0xC3 >> 5 is 6, so one byte of the form
// 10xxxxxx has to follow. A string cut off inside a character fails at its terminator, which is no
// continuation byte, so the scan doesn't run past the end.
bool validUtf8(const char* s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        int n = *p < 0x80 ? 0 : (*p >> 5) == 0x6 ? 1 : (*p >> 4) == 0xE ? 2 : (*p >> 3) == 0x1E ? 3 : -1;
        if (n < 0) return false;
        ++p;
        for (int i = 0; i < n; ++i, ++p)
            if ((*p & 0xC0) != 0x80) return false;
    }
    return true;
}

// A signed decimal number and nothing else (blanks around it allowed).
bool parseInt(const std::string& text, int32_t* out) {
    const char* s = text.c_str();
    while (*s == ' ' || *s == '\t') ++s;
    if (!*s) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    // long may be wider than 32 bits, so the range is checked besides ERANGE: 2147483648 can
    // convert without an error and is still refused. *out is left alone on failure.
    if (end == s || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

bool isClass(pd::ControlHandle c, const char* name) { return strcasecmp(pd::controlClass(c), name) == 0; }

const char* systemIconName(intptr_t id) {
    switch (id) {
    case 32513: return "dialog-error";
    case 32514: return "dialog-question";
    case 32515: return "dialog-warning";
    default: return "dialog-information";
    }
}

}  // namespace

// Keeps the pointer, not a copy, so the bytes have to stay valid while registered. Registering a
// name again replaces its entry, and null data removes it. A resource that is asked for by number
// is registered as '#' and the number; an entry under the null module serves modules that have
// none of their own.
void registerPngResource(void* moduleInstance, const char* name, const uint8_t* data, size_t size) {
    if (!name) return;
    std::lock_guard<std::mutex> lock(gPngLock);
    if (data) pngResources()[{moduleInstance, name}] = {data, size};
    else pngResources().erase({moduleInstance, name});
}

// ---- the common adapter ----

int32_t JxHWNDCtrlAdapter::getId() { return control_ ? pd::controlId(control_) : 0; }
void JxHWNDCtrlAdapter::setEnabled(bool enabled) { if (control_) pd::setControlEnabled(control_, enabled); }
bool JxHWNDCtrlAdapter::isEnabled() { return control_ && pd::isControlEnabled(control_); }
void JxHWNDCtrlAdapter::setVisible(bool visible) { if (control_) pd::setControlVisible(control_, visible); }
bool JxHWNDCtrlAdapter::isVisible() { return control_ && pd::isControlVisible(control_); }
int32_t JxHWNDCtrlAdapter::setValue(int32_t) { return fail(kJxDlgNotSupported); }
int32_t JxHWNDCtrlAdapter::getValue() {
    lastError_ = kJxDlgNotSupported;
    return 0;
}

// Call with false to save the value and later with true to put it back. Restoring is skipped when
// the value is unchanged, so the dialog gets no needless change report.
void JxHWNDCtrlAdapter::rememberValue(bool restore) {
    if (!restore) {
        saved_ = getValue();
        return;
    }
    if (getValue() != saved_) setValue(saved_);
}

// Does nothing without an owner, a dialog or a control, so setters can call it unconditionally.
void JxHWNDCtrlAdapter::reportChange() {
    if (owner_ && owner_->dialog() && control_) owner_->dialog()->onControlChanged(pd::controlId(control_), false);
}

// Line feeds become CR LF for the control, and getText drops the CR again. Null counts as empty
// text, and invalid UTF-8 is refused before the control is touched.
int32_t JxHWNDCtrlAdapter::setText(const char* utf8) {
    if (!control_) return fail(kJxDlgNoWindow);
    if (!utf8) utf8 = "";
    if (!validUtf8(utf8)) return fail(kJxDlgNoMemory);
    std::string text;
    for (const char* p = utf8; *p; ++p) {
        if (*p == '\n') text += '\r';
        text += *p;
    }
    // Marks the change as the program's own while the control is being written. The flag is
    // cleared before the result is looked at, so a failed write doesn't leave it set.
    if (owner_) owner_->setTextBeingSet(true);
    const bool ok = pd::setControlText(control_, text);
    if (owner_) owner_->setTextBeingSet(false);
    if (!ok) return fail(kJxDlgSetFailed);
    lastError_ = 0;
    reportChange();
    return 0;
}

// length goes in as the buffer's size and comes out as the size to provide. That size still counts
// the CRs dropped from the copy, so it can exceed what is written: for a, CR, LF, b it is 5
// although 4 bytes are stored. A null buffer with a length of 0 is a way to ask for the size; the
// call then fails with kJxDlgNoMemory.
int32_t JxHWNDCtrlAdapter::getText(char* buffer, int32_t* length) {
    if (!length) return fail(kJxDlgNoMemory);
    if (!control_) {
        *length = 0;
        return fail(kJxDlgNoWindow);
    }
    const std::string text = pd::controlText(control_);
    const int32_t given = *length;
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    if (buffer && given > 0) {
        // Too small a buffer still gets the part that fits and a terminator, though the call then
        // fails.
        const size_t n = std::min(out.size(), static_cast<size_t>(given - 1));
        std::memcpy(buffer, out.data(), n);
        buffer[n] = '\0';
    }
    *length = static_cast<int32_t>(text.size()) + 1;
    if (given < *length) return fail(kJxDlgNoMemory);
    lastError_ = 0;
    return 0;
}

int32_t JxHWNDCtrlAdapter::command(int32_t, intptr_t, intptr_t, intptr_t, intptr_t, const void*, void*) {
    // The answer is -1 and not the error code, because other kinds return counts and indices here;
    // the code is left in lastError_.
    lastError_ = kJxDlgNotSupported;
    return -1;
}

// ---- edit box ----

JxHWNDEditBoxAdapter::JxHWNDEditBoxAdapter(pd::ControlHandle control, JxDlgImplWin32* owner)
    : JxHWNDCtrlAdapter(control, owner) {
    // Remembers the up-down control attached to this edit box, so that enabling and showing act on
    // both and focusLost knows the allowed range. The up-down has to be in the dialog by now, as
    // the search runs only here.
    if (!owner || !owner->windowHandle()) return;
    for (pd::ControlHandle c : pd::dialogControls(owner->windowHandle())) {
        if (isClass(c, "msctls_updown32") && pd::upDownBuddy(c) == control) {
            buddy_ = c;
            break;
        }
    }
}

void JxHWNDEditBoxAdapter::setEnabled(bool enabled) {
    JxHWNDCtrlAdapter::setEnabled(enabled);
    if (buddy_) pd::setControlEnabled(buddy_, enabled);
}

void JxHWNDEditBoxAdapter::setVisible(bool visible) {
    JxHWNDCtrlAdapter::setVisible(visible);
    if (buddy_) pd::setControlVisible(buddy_, visible);
}

int32_t JxHWNDEditBoxAdapter::setValue(int32_t value) {
    if (!control_) return fail(kJxDlgNoWindow);
    int32_t current = 0;
    // Compares numbers, not texts: "007" already counts as 7 and is neither rewritten nor
    // reported. Text that is no number gets overwritten.
    if (parseInt(pd::controlText(control_), &current) && current == value) return 0;
    // Our own change: not also reported as the user's.
    if (owner_) owner_->setTextBeingSet(true);
    const bool ok = pd::setControlText(control_, std::to_string(value));
    if (owner_) owner_->setTextBeingSet(false);
    if (!ok) return fail(kJxDlgSetFailed);
    lastError_ = 0;
    reportChange();
    return 0;
}

int32_t JxHWNDEditBoxAdapter::getValue() {
    int32_t v = 0;
    if (!control_ || !parseInt(pd::controlText(control_), &v)) {
        // -1 is also a number the user can type; lastError_ tells the two apart.
        lastError_ = kJxDlgGetFailed;
        return -1;
    }
    lastError_ = 0;
    return v;
}

int32_t JxHWNDEditBoxAdapter::command(int32_t kind, intptr_t a, intptr_t, intptr_t, intptr_t, const void*, void*) {
    if (!control_) return commandFailed();
    switch (kind) {
    case 1: pd::setEditReadOnly(control_, a != 0); break;
    case 2: pd::setEditLimit(control_, static_cast<int>(a)); break;
    case 3: {
        // The current style is read first so that one bit changes and the others survive.
        const uint32_t style = pd::controlStyle(control_);
        pd::setControlStyle(control_, a ? style | 0x2000u : style & ~0x2000u);
        break;
    }
    default: return JxHWNDCtrlAdapter::command(kind, a, 0, 0, 0, nullptr, nullptr);
    }
    lastError_ = 0;
    return 0;
}

// Brings the number into the up-down's range once the field is left, so a half-typed number isn't
// corrected under the user's hands. The range may be given in reverse: for 10 to 0, lo is 0 and hi
// is 10, so 15 becomes 10. Text that is no number stays as it is.
void JxHWNDEditBoxAdapter::focusLost() {
    if (!buddy_ || !control_) return;
    int low = 0, high = 0;
    pd::upDownRange(buddy_, &low, &high);
    int32_t v = 0;
    if (!parseInt(pd::controlText(control_), &v)) return;
    const int lo = std::min(low, high), hi = std::max(low, high);
    if (v < lo) setValue(lo);
    else if (v > hi) setValue(hi);
}

// ---- buttons ----

int32_t JxHWNDButtonAdapter::command(int32_t kind, intptr_t a, intptr_t, intptr_t, intptr_t, const void*, void*) {
    if (kind != 1) return JxHWNDCtrlAdapter::command(kind, a, 0, 0, 0, nullptr, nullptr);
    if (!control_) return commandFailed();
    // One default button at a time: the others lose the mark before this one gets it. With a of 0
    // only this button is changed.
    if (a && owner_ && owner_->windowHandle()) {
        for (pd::ControlHandle c : pd::dialogControls(owner_->windowHandle()))
            if (c != control_ && pd::isDefaultButton(c)) pd::setDefaultButton(c, false);
    }
    pd::setDefaultButton(control_, a != 0);
    lastError_ = 0;
    return 0;
}

int32_t JxHWNDToggleAdapter::setValue(int32_t value) {
    if (!control_) return fail(kJxDlgNoWindow);
    // Positive values check the box; 0 and negative ones uncheck it.
    const int want = value > 0 ? 1 : 0;
    if (getValue() == want) return 0;
    pd::setCheckState(control_, want);
    lastError_ = 0;
    reportChange();
    return 0;
}

int32_t JxHWNDToggleAdapter::getValue() {
    if (!control_) {
        lastError_ = kJxDlgNoWindow;
        return 0;
    }
    lastError_ = 0;
    return pd::checkState(control_) == 1 ? 1 : 0;
}

// Collects the buttons from this one onwards until a control that starts a new group or is no
// radio button. The group test skips control_ itself, since it carries the flag and would end the
// walk at once. Positions in the result are the values getValue and setValue use: three buttons
// give 0 to 2.
std::vector<pd::ControlHandle> JxHWNDRadioAdapter::group() const {
    std::vector<pd::ControlHandle> out;
    for (pd::ControlHandle c = control_; c; c = pd::nextControl(c)) {
        if (c != control_ && (pd::controlStyle(c) & pd::kStyleGroup)) break;
        const uint32_t kind = pd::controlStyle(c) & 0xF;
        if (!isClass(c, "Button") || (kind != 4 && kind != 9)) break;
        out.push_back(c);
    }
    return out;
}

void JxHWNDRadioAdapter::setVisible(bool visible) {
    for (pd::ControlHandle c : group()) pd::setControlVisible(c, visible);
}

int32_t JxHWNDRadioAdapter::getValue() {
    const auto buttons = group();
    for (size_t i = 0; i < buttons.size(); ++i) {
        if (pd::checkState(buttons[i]) == 1) {
            lastError_ = 0;
            return static_cast<int32_t>(i);
        }
    }
    lastError_ = kJxDlgGetFailed;
    return -1;
}

int32_t JxHWNDRadioAdapter::setValue(int32_t value) {
    if (!control_) return fail(kJxDlgNoWindow);
    const auto buttons = group();
    if (value < 0 || value >= static_cast<int32_t>(buttons.size())) return fail(kJxDlgSetFailed);
    // Goes through the whole group, so the button checked before is cleared in the same pass.
    for (size_t i = 0; i < buttons.size(); ++i) pd::setCheckState(buttons[i], static_cast<int32_t>(i) == value ? 1 : 0);
    lastError_ = 0;
    reportChange();
    return 0;
}

// ---- combo box ----

JxHWNDComboBoxAdapter::JxHWNDComboBoxAdapter(pd::ControlHandle control, JxDlgImplWin32* owner)
    : JxHWNDCtrlAdapter(control, owner), listStyle_(pd::comboIsList(control)) {
    // Items stay where the program puts them.
    if (listStyle_) pd::setControlStyle(control, pd::controlStyle(control) & ~0x100u);
}

int32_t JxHWNDComboBoxAdapter::setValue(int32_t value) {
    if (!control_) return fail(kJxDlgNoWindow);
    if (listStyle_) {
        if (pd::comboSelection(control_) == value) return 0;
        if (!pd::comboSelect(control_, value)) return fail(kJxDlgSetFailed);
        lastError_ = 0;
        reportChange();
        return 0;
    }
    // With an edit field the item's text is copied into it, and setText reports the change.
    std::string text;
    if (!pd::comboItem(control_, value, &text, nullptr)) return fail(kJxDlgSetFailed);
    return setText(text.c_str());
}

int32_t JxHWNDComboBoxAdapter::getValue() {
    if (!control_) {
        lastError_ = kJxDlgNoWindow;
        return -1;
    }
    lastError_ = 0;
    if (listStyle_) return pd::comboSelection(control_);
    // The index is derived from the text, so typing an item's exact text counts as choosing it.
    // Among equal items the first wins; -1 with lastError_ at 0 means that the text matches none.
    const std::string text = pd::controlText(control_);
    for (int i = 0; i < pd::comboCount(control_); ++i) {
        std::string item;
        if (pd::comboItem(control_, i, &item, nullptr) && item == text) return i;
    }
    return -1;
}

int32_t JxHWNDComboBoxAdapter::command(int32_t kind, intptr_t a, intptr_t b, intptr_t, intptr_t,
                                       const void* pointer, void* out) {
    // The kind numbers depend on the style: 3 reads an item's text and data in a list-style box
    // but counts the items otherwise, and finding is 7 or 4. pointer is the text to use or, for
    // reading, the caller's buffer with its size in b. In a list-style box out carries the item
    // data itself for kinds 1, 5 and 7, and is an address to write to for kind 3.
    if (!control_) return commandFailed();
    auto text = [&] { return std::string(pointer ? static_cast<const char*>(pointer) : ""); };
    auto copyOut = [&](int index, intptr_t size) -> bool {
        std::string item;
        if (!pd::comboItem(control_, index, &item, nullptr) || !pointer || size <= 0) return false;
        char* buffer = static_cast<char*>(const_cast<void*>(pointer));
        // size includes the terminator: a size of 4 cuts "Apple" to "App".
        const size_t n = std::min(item.size(), static_cast<size_t>(size - 1));
        std::memcpy(buffer, item.data(), n);
        buffer[n] = '\0';
        return true;
    };
    lastError_ = 0;
    if (listStyle_) {
        switch (kind) {
        case 1:
            return pd::comboInsert(control_, static_cast<int>(a), text(), reinterpret_cast<intptr_t>(out)) >= 0
                       ? 0 : commandFailed();
        case 2: return pd::comboDelete(control_, static_cast<int>(a)) ? 0 : commandFailed();
        case 3: {
            intptr_t data = 0;
            if (!copyOut(static_cast<int>(a), b) || !pd::comboItem(control_, static_cast<int>(a), nullptr, &data))
                return commandFailed();
            if (out) *static_cast<intptr_t*>(out) = data;
            return 0;
        }
        case 4: return pd::comboSetItemText(control_, static_cast<int>(a), text()) ? 0 : commandFailed();
        case 5:
            return pd::comboSetItemData(control_, static_cast<int>(a), reinterpret_cast<intptr_t>(out)) ? 0
                                                                                                     : commandFailed();
        case 6: return pd::comboCount(control_);
        case 7:
            for (int i = 0; i < pd::comboCount(control_); ++i) {
                std::string item;
                intptr_t data = 0;
                pd::comboItem(control_, i, &item, &data);
                // A non-zero a searches by item data, 0 by text; the first match is returned.
                if (a ? data == reinterpret_cast<intptr_t>(out) : item == text()) return i;
            }
            return -1;
        default: return JxHWNDCtrlAdapter::command(kind, a, b, 0, 0, pointer, out);
        }
    }
    switch (kind) {
    case 1: return pd::comboInsert(control_, static_cast<int>(a), text(), 0) >= 0 ? 0 : commandFailed();
    case 2: return pd::comboDelete(control_, static_cast<int>(a)) ? 0 : commandFailed();
    case 3: return pd::comboCount(control_);
    case 4:
        for (int i = 0; i < pd::comboCount(control_); ++i) {
            std::string item;
            if (pd::comboItem(control_, i, &item, nullptr) && item == text()) return i;
        }
        return -1;
    case 5: return copyOut(static_cast<int>(a), b) ? 0 : commandFailed();
    default: return JxHWNDCtrlAdapter::command(kind, a, b, 0, 0, pointer, out);
    }
}

// ---- slider and progress ----

JxHWNDSliderAdapter::JxHWNDSliderAdapter(pd::ControlHandle control, JxDlgImplWin32* owner)
    : JxHWNDCtrlAdapter(control, owner) {
    // The filter holds this, so it may only be called while the adapter exists.
    pd::setSliderPointerFilter(control, [this](int kind, int x, bool ctrl) { return pointer(kind, x, ctrl); });
}

int32_t JxHWNDSliderAdapter::setValue(int32_t value) {
    if (!control_) return fail(kJxDlgNoWindow);
    if (pd::sliderPosition(control_) == value) return 0;
    pd::setSliderPosition(control_, value);
    lastError_ = 0;
    reportChange();
    return 0;
}

int32_t JxHWNDSliderAdapter::getValue() {
    if (!control_) {
        lastError_ = kJxDlgNoWindow;
        return -1;
    }
    lastError_ = 0;
    return pd::sliderPosition(control_);
}

int32_t JxHWNDSliderAdapter::command(int32_t kind, intptr_t a, intptr_t b, intptr_t, intptr_t, const void* p,
                                     void* out) {
    if (!control_) return commandFailed();
    switch (kind) {
    case 1:
        detentValue_ = static_cast<int32_t>(a);
        detentDistance_ = static_cast<int32_t>(b);
        detentStart_ = -1;
        break;
    case 2: pd::setSliderRange(control_, static_cast<int>(a), static_cast<int>(b)); break;
    default: return JxHWNDCtrlAdapter::command(kind, a, b, 0, 0, p, out);
    }
    lastError_ = 0;
    return 0;
}

// Returns true to swallow the pointer event. Kind 1 with Ctrl jumps to the detent; other kinds are
// treated as a drag that has to pull free of it. With a distance of 5 and the thumb on the detent,
// a move at x 100 sets detentStart_ to 100; 105 is still swallowed, while 106 resets it to -1 and
// is let through.
bool JxHWNDSliderAdapter::pointer(int kind, int x, bool ctrl) {
    if (kind == 1) {
        if (!ctrl) return false;
        if (detentDistance_ > 0 && owner_) {
            pd::setSliderPosition(control_, detentValue_);
            // The jump comes from the user, so it goes to the owner as a control event and not
            // through reportChange.
            pd::ControlEvent e;
            e.control = control_;
            e.id = pd::controlId(control_);
            e.kind = pd::ControlEventKind::SliderStep;
            e.code = pd::kSliderThumbPosition;
            owner_->controlEvent(e);
        }
        return true;   // a Ctrl-click never moves the thumb itself
    }
    if (detentDistance_ <= 0) return false;
    if (pd::sliderPosition(control_) == detentValue_ && detentStart_ < 0) detentStart_ = x;
    if (detentStart_ < 0) return false;
    if (std::abs(x - detentStart_) <= detentDistance_) return true;   // the thumb sticks
    detentStart_ = -1;
    return false;
}

int32_t JxHWNDProgressAdapter::setValue(int32_t value) {
    if (!control_) return fail(kJxDlgNoWindow);
    const int before = pd::progressPosition(control_);
    pd::setProgressPosition(control_, value);
    lastError_ = 0;
    // Compares the position read back, not the value asked for, so a value that leaves the bar
    // where it stood isn't reported.
    if (pd::progressPosition(control_) != before) reportChange();
    return 0;
}

int32_t JxHWNDProgressAdapter::getValue() {
    lastError_ = control_ ? 0 : kJxDlgNoWindow;
    return control_ ? pd::progressPosition(control_) : -1;
}

int32_t JxHWNDProgressAdapter::command(int32_t kind, intptr_t a, intptr_t b, intptr_t, intptr_t, const void* p,
                                       void* out) {
    if (kind != 1) return JxHWNDCtrlAdapter::command(kind, a, b, 0, 0, p, out);
    if (!control_) return commandFailed();
    pd::setProgressRange(control_, static_cast<int>(a), static_cast<int>(b));
    lastError_ = 0;
    return 0;
}

// ---- tab control ----

void JxHWNDTabAdapter::setVisible(bool visible) { JxHWNDCtrlAdapter::setVisible(visible); }

int32_t JxHWNDTabAdapter::getValue() {
    const int page = control_ ? pd::tabSelectedPage(control_) : -1;
    lastError_ = page < 0 ? kJxDlgGetFailed : 0;
    return page;
}

int32_t JxHWNDTabAdapter::setValue(int32_t value) {
    if (!control_) return fail(kJxDlgNoWindow);
    // A hidden page is refused, not revealed; command kind 1 has to show it first.
    if (!pd::tabPageShown(control_, value) || !pd::tabSelectPage(control_, value)) return fail(kJxDlgSetFailed);
    lastError_ = 0;
    reportChange();
    return 0;
}

int32_t JxHWNDTabAdapter::command(int32_t kind, intptr_t a, intptr_t b, intptr_t, intptr_t, const void* p,
                                  void* out) {
    if (!control_) return commandFailed();
    switch (kind) {
    case 1:
        if (a < 0 || a >= pd::tabPageCount(control_)) return fail(kJxDlgOutOfRange);
        pd::setTabPageShown(control_, static_cast<int>(a), b != 0);
        lastError_ = 0;
        return 0;
    case 2: lastError_ = 0; return pd::tabPageShown(control_, static_cast<int>(a)) ? 1 : 0;
    default: return JxHWNDCtrlAdapter::command(kind, a, b, 0, 0, p, out);
    }
}

// ---- static image ----

int32_t JxHWNDStaticImageAdapter::setValue(int32_t value) {
    if (!control_) return fail(kJxDlgNoWindow);
    pd::setImageFrame(control_, value);
    lastError_ = 0;
    reportChange();
    return 0;
}

int32_t JxHWNDStaticImageAdapter::getValue() {
    lastError_ = control_ ? 0 : kJxDlgNoWindow;
    return control_ ? pd::imageFrame(control_) : -1;
}

int32_t JxHWNDStaticImageAdapter::command(int32_t kind, intptr_t a, intptr_t b, intptr_t, intptr_t,
                                          const void* pointer, void* out) {
    if (!control_) return commandFailed();
    // A name, or a small integer standing for a resource id.
    const auto name = [&]() -> std::string {
        // Ids below 0x10000 become names, 101 giving "#101", so both forms share one lookup. Null
        // comes out as "#0".
        const auto v = reinterpret_cast<uintptr_t>(pointer);
        if (v < 0x10000) return '#' + std::to_string(v);
        return static_cast<const char*>(pointer);
    };
    if (kind == 1) {
        std::pair<const uint8_t*, size_t> bytes{nullptr, 0};
        {
            // Only the lookup is locked. The image is loaded from the bytes afterwards, so they
            // must not be freed while that runs.
            std::lock_guard<std::mutex> lock(gPngLock);
            auto it = pngResources().find({out, name()});
            // out is the module here; its own entry wins over one registered for the null module.
            if (it == pngResources().end()) it = pngResources().find({nullptr, name()});
            if (it != pngResources().end()) bytes = it->second;
        }
        if (!bytes.first || !pd::imageLoadPng(control_, bytes.first, bytes.second, static_cast<int>(a),
                                              static_cast<int>(b)))
            return commandFailed();
        lastError_ = 0;
        return 0;
    }
    if (kind == 2) {
        const auto v = reinterpret_cast<uintptr_t>(pointer);
        // Ids from 32001 to 65535 are taken as system icons; 32000 still goes through name() and
        // becomes "#32000".
        const std::string icon = v > 32000 && v < 0x10000 ? systemIconName(static_cast<intptr_t>(v)) : name();
        if (!pd::imageLoadIcon(control_, icon.c_str())) return commandFailed();
        lastError_ = 0;
        return 0;
    }
    return JxHWNDCtrlAdapter::command(kind, a, b, 0, 0, pointer, out);
}

// ---- list view ----

int32_t JxHWNDListViewAdapter::command(int32_t kind, intptr_t a, intptr_t b, intptr_t c, intptr_t,
                                       const void* pointer, void* out) {
    // a is a row or column index and, for cells, b is the column. out has two uses: kinds 5, 8 and
    // 9 take it as the row data itself, while 7 and 15 write through it.
    if (!control_) return commandFailed();
    // Small integers stand for resource ids, not texts.
    const bool isText = reinterpret_cast<uintptr_t>(pointer) >= 0x10000;
    const std::string text = isText ? static_cast<const char*>(pointer) : "";
    const int ia = static_cast<int>(a), ib = static_cast<int>(b);
    lastError_ = 0;
    switch (kind) {
    case 1: {
        // b packs two things: its second byte picks the alignment and its low byte a flag passed
        // on to listInsertColumn. 513 is 512 + 1, so the column is right-aligned with the flag
        // set.
        const pd::ColumnAlign align = (b & 0xff00) == 256 ? pd::kAlignCentre
                                      : (b & 0xff00) == 512 ? pd::kAlignRight : pd::kAlignLeft;
        return pd::listInsertColumn(control_, ia, text, static_cast<int>(c), align, (b & 0xff) == 1) >= 0
                   ? 0 : commandFailed();
    }
    case 2: return pd::listDeleteColumn(control_, ia) ? 0 : commandFailed();
    case 3: return pd::listSetColumnWidth(control_, ia, static_cast<int>(c)) ? 0 : commandFailed();
    case 4: return pd::listSetColumnTitle(control_, ia, text) ? 0 : commandFailed();
    case 5: return pd::listInsertRow(control_, ia, reinterpret_cast<intptr_t>(out)) >= 0 ? 0 : commandFailed();
    case 6: return pd::listDeleteRow(control_, ia) ? 0 : commandFailed();
    case 7: {
        intptr_t data = 0;
        if (!out || !pd::listRowData(control_, ia, &data)) {
            lastError_ = kJxDlgGetFailed;
            return -1;
        }
        *static_cast<intptr_t*>(out) = data;
        return 0;
    }
    case 8:
        if (!pd::listSetRowData(control_, ia, reinterpret_cast<intptr_t>(out))) {
            lastError_ = kJxDlgSetFailed;
            return -1;
        }
        return 0;
    case 9:
        for (int i = 0; i < pd::listRowCount(control_); ++i) {
            intptr_t data = 0;
            // The first row with this data wins; -1 with lastError_ at 0 means that none has it,
            // which doesn't count as a failure.
            if (pd::listRowData(control_, i, &data) && data == reinterpret_cast<intptr_t>(out)) return i;
        }
        return -1;
    case 10: {
        // The column's kind decides how pointer is read. Kind 1 takes an icon name or a system
        // icon id above 32000 and fails on smaller ids; kind 0 takes text, and an id there gives
        // an empty cell. Other kinds fail.
        const int kindOfColumn = pd::listColumnKind(control_, ib);
        bool ok = false;
        if (kindOfColumn == 1) {
            const auto v = reinterpret_cast<uintptr_t>(pointer);
            ok = isText ? pd::listSetCellIcon(control_, ia, ib, static_cast<const char*>(pointer))
                 : v > 32000 ? pd::listSetCellIcon(control_, ia, ib, systemIconName(static_cast<intptr_t>(v)))
                             : false;
        } else if (kindOfColumn == 0) {
            ok = pd::listSetCellText(control_, ia, ib, text);
        }
        if (!ok) {
            lastError_ = kJxDlgSetFailed;
            return -1;
        }
        return 0;
    }
    case 11: return pd::listRowCount(control_);
    case 12: return pd::listColumnCount(control_);
    case 13: {
        const int k = pd::listColumnKind(control_, ia);
        return k < 0 ? commandFailed() : k;
    }
    case 14: return static_cast<int32_t>(pd::listSelectedRows(control_).size());
    case 15: {
        if (!out) return commandFailed();
        const std::vector<int> rows = pd::listSelectedRows(control_);
        // No size is passed in: the caller has to provide room for as many int32_t as kind 14
        // returns, with no change of selection in between.
        auto* dest = static_cast<int32_t*>(out);
        for (size_t i = 0; i < rows.size(); ++i) dest[i] = rows[i];
        return 0;
    }
    default: return JxHWNDCtrlAdapter::command(kind, a, b, c, 0, pointer, out);
    }
}

// ---- choosing an adapter ----

IJxDlgCtrl* jxCreateControlAdapter(pd::ControlHandle c, JxDlgImplWin32* owner) {
    // The result is a new adapter that the caller owns, or null for a class that has none, so it
    // has to be checked.
    const uint32_t style = pd::controlStyle(c);
    if (isClass(c, "Static")) {
        // The second test catches 0xE, which the first misses because 0xE & 3 is 2.
        if ((style & 0x3) == 0x3 || (style & 0xE) == 0xE) return new JxHWNDStaticImageAdapter(c, owner);
        return new JxHWNDCtrlAdapter(c, owner);
    }
    if (isClass(c, "Button")) {
        const uint32_t kind = style & 0xF;
        // The group flag marks the first radio button of a group; its adapter reaches the rest
        // through group().
        if ((kind == 4 || kind == 9) && (style & pd::kStyleGroup)) return new JxHWNDRadioAdapter(c, owner);
        // Tested before the low bits below: 7 & 3 is 3, so this kind would otherwise get a toggle
        // adapter.
        if (kind == 7) return new JxHWNDCtrlAdapter(c, owner);
        if ((style & 0x3) != 0) return new JxHWNDToggleAdapter(c, owner);
        return new JxHWNDButtonAdapter(c, owner);
    }
    if (isClass(c, "ComboBox")) return new JxHWNDComboBoxAdapter(c, owner);
    if (isClass(c, "Edit")) return new JxHWNDEditBoxAdapter(c, owner);
    if (isClass(c, "SysTabControl32")) return new JxHWNDTabAdapter(c, owner);
    if (isClass(c, "SysListView32")) return new JxHWNDListViewAdapter(c, owner);
    if (isClass(c, "msctls_progress32")) return new JxHWNDProgressAdapter(c, owner);
    if (isClass(c, "msctls_trackbar32")) return new JxHWNDSliderAdapter(c, owner);
    return nullptr;
}
