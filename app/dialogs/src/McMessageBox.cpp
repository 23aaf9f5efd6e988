/*
 * Holds the rules for message boxes, meaning their buttons, layout and result codes, and keeps the
 * list of open ones, leaving the windows themselves to host_. show closes the owner's earlier box,
 * has the new one created from the computed layout and records it. Button commands and close
 * requests are turned into a result and end in finish, the one place where an entry is removed.
 * close ends there too, but without telling the delegate. A separate parser splits file filter
 * strings into pairs.
 */
#include "app/dialogs/McMessageBox.h"

#include <algorithm>

namespace McDialog {

namespace {

constexpr int32_t kIdOK = 1, kIdCancel = 2, kIdAbort = 3, kIdRetry = 4, kIdIgnore = 5, kIdYes = 6,
                  kIdNo = 7, kIdTryAgain = 10, kIdContinue = 11;

}  // namespace

// The order is the left-to-right order in the layout. A set outside 0 to 5 falls back to OK alone.
const std::vector<int32_t>& buttonIds(int32_t buttonSet) {
    static const std::vector<int32_t> sets[] = {
        {kIdOK},
        {kIdOK, kIdCancel},
        {kIdYes, kIdNo},
        {kIdYes, kIdNo, kIdCancel},
        {kIdRetry, kIdCancel},
        {kIdCancel, kIdRetry, kIdContinue},
    };
    return buttonSet >= 0 && buttonSet <= 5 ? sets[buttonSet] : sets[0];
}

// The ampersand marks the access key, so "C&ontinue" answers to O. Ids that occur in no button set
// get an empty label.
const char* buttonLabel(int32_t controlId) {
    switch (controlId) {
    case kIdOK: return "&OK";
    case kIdCancel: return "&Cancel";
    case kIdRetry: return "&Try Again";
    case kIdYes: return "&Yes";
    case kIdNo: return "&No";
    case kIdContinue: return "C&ontinue";
    default: return "";
    }
}

// Indexed like the rows of buttonIds, so a new set needs an entry here and in escapeControl too.
int32_t enterControl(int32_t buttonSet) {
    static const int32_t ids[] = {kIdOK, kIdOK, kIdYes, kIdYes, kIdRetry, kIdContinue};
    return buttonSet >= 0 && buttonSet <= 5 ? ids[buttonSet] : kIdOK;
}

// Set 2 has no Cancel button, so No takes its place.
int32_t escapeControl(int32_t buttonSet) {
    static const int32_t ids[] = {kIdOK, kIdCancel, kIdNo, kIdCancel, kIdCancel, kIdCancel};
    return buttonSet >= 0 && buttonSet <= 5 ? ids[buttonSet] : kIdOK;
}

int32_t resultForControl(int32_t controlId, int32_t buttonSet) {
    switch (controlId) {
    // Set 4 has no OK button, so an OK command there counts as its default, trying again.
    case kIdOK: return buttonSet == 4 ? kResultTryAgain : kResultOK;
    case kIdCancel:
    // With OK as the only button, cancelling means the same as OK.
    case kIdIgnore: return buttonSet == 0 ? kResultOK : kResultCancel;
    case kIdRetry:
    case kIdTryAgain: return kResultTryAgain;
    case kIdYes: return kResultYes;
    case kIdNo: return kResultNo;
    case kIdContinue: return kResultContinue;
    default: return kResultCancel;
    }
}

int32_t resultForClose(int32_t buttonSet) {
    // The negative value tells closeRequested to leave the box open.
    if (buttonSet == 2) return -1;
    return buttonSet == 0 ? kResultOK : kResultCancel;
}

int32_t iconId(int32_t iconKind) {
    switch (iconKind) {
    case 1: return 32515;
    case 2: return 32513;
    case 3: return 32514;
    default: return 32516;
    }
}

MessageBoxLayout layoutMessageBox(const MessageBoxRequest& request, const TextMeasure& text) {
    MessageBoxLayout l;
    const auto& ids = buttonIds(request.buttonSet);
    const int32_t n = static_cast<int32_t>(ids.size());
    // The minimum width makes room for the buttons, which are 44 wide with gaps of 5. Two buttons
    // need 2 * 49 - 29 = 69, which gives a box 114 wide and buttons at 17 and 66.
    const int32_t tw = std::max(text.widestLine, n * 49 - 29);
    const int32_t th = text.lines * text.lineHeight;
    l.icon = {13, 13, 16, 16};
    // Text lower than the icon's 16 is centred beside it: a height of 8 starts at 13 + (16 - 8) /
    // 2 = 17.
    l.text = {32, th < 16 ? 13 + (16 - th) / 2 : 13, tw, th};
    // The icon ends at 13 + 16 = 29, so short text cannot pull the white area up over it.
    const int32_t contentBottom = std::max(29, l.text.y + th);
    int32_t whiteHeight = contentBottom + 13;
    l.hasCheckBox = request.withCheckBox;
    if (l.hasCheckBox) {
        // Sits one text line below the content. With one line of height 8 the content ends at 29,
        // the check box spans 37 to 53, and the white area is 59 high.
        l.checkBox = {32, contentBottom + text.lineHeight, tw, 2 * text.lineHeight};
        whiteHeight = l.checkBox.y + l.checkBox.height + 6;
    }
    l.width = tw + 45;
    l.height = whiteHeight + 25;
    l.white = {0, 0, l.width, whiteHeight};
    int32_t x = l.width - 48 - (n - 1) * 49;
    for (int32_t id : ids) {
        l.buttons.push_back({id, DialogRect{x, whiteHeight + 6, 44, 13}});
        x += 49;
    }
    return l;
}

// Each close removes the front entry through finish, so the loop ends, and no delegate is called.
MessageBoxRegistry::~MessageBoxRegistry() {
    while (!entries_.empty()) close(entries_.front().owner, nullptr);
}

MessageBoxRegistry::Entry* MessageBoxRegistry::find(void* box) {
    for (Entry& e : entries_)
        if (e.box == box) return &e;
    return nullptr;
}

bool MessageBoxRegistry::show(const MessageBoxRequest& request, const TextMeasure& text, int32_t messageId,
                              IMsgBoxCompletionDelegate* delegate, void* userData) {
    // Keeps one box per owner. The earlier box goes without a report, even if the new one then
    // cannot be created.
    close(request.owner, nullptr);
    void* box = host_->createBox(request, layoutMessageBox(request, text));
    if (!box) return false;
    entries_.push_back(Entry{request.owner, box, messageId, delegate, userData, request.buttonSet, request.text});
    return true;
}

void MessageBoxRegistry::finish(void* box, int32_t result, bool report) {
    Entry* e = find(box);
    // A second attempt to end the same box stops here, so its delegate hears at most once.
    if (!e) return;
    // A copy, because the erase below invalidates the pointer.
    const Entry entry = *e;
    // Must be read while the box still exists.
    const bool checked = host_->isCheckBoxChecked(box);
    // Only this box's own entry goes, before anyone hears of it, so a
    // delegate may open the next box for the same owner.
    entries_.erase(entries_.begin() + (e - entries_.data()));
    host_->enableOwner(entry.owner);
    host_->destroyBox(box);
    if (report && entry.delegate) entry.delegate->msgBoxCompleted(entry.messageId, result, checked, entry.userData);
}

void MessageBoxRegistry::command(void* box, int32_t controlId) {
    Entry* e = find(box);
    if (!e) return;
    // Lets through 1, 2, 4 to 7, 10 and 11; other ids leave the box open.
    if (controlId < 1 || controlId > 11 || controlId == 3 || controlId == 8 || controlId == 9) return;
    if (e->buttonSet == 2 && controlId == kIdCancel) return;
    finish(box, resultForControl(controlId, e->buttonSet), true);
}

void MessageBoxRegistry::closeRequested(void* box) {
    Entry* e = find(box);
    if (!e) return;
    const int32_t result = resultForClose(e->buttonSet);
    if (result < 0) return;   // a Yes/No box wants an answer
    finish(box, result, true);
}

void MessageBoxRegistry::close(OwnerWindow owner, const std::function<void()>& callback) {
    for (Entry& e : entries_) {
        if (e.owner == owner) {
            finish(e.box, 0, false);
            // finish erases from the vector being walked, so the loop must stop here and not
            // advance.
            break;
        }
    }
    if (callback) callback();
}

bool MessageBoxRegistry::isOpen(OwnerWindow owner) const { return boxOf(owner) != nullptr; }

void* MessageBoxRegistry::boxOf(OwnerWindow owner) const {
    for (const Entry& e : entries_)
        if (e.owner == owner) return e.box;
    return nullptr;
}

std::vector<std::pair<std::string, int32_t>> MessageBoxRegistry::openBoxes() const {
    std::vector<std::pair<std::string, int32_t>> out;
    for (const Entry& e : entries_) out.emplace_back(e.text, e.buttonSet);
    return out;
}

// For example, "Text|*.txt|All|*.*||" gives the pairs (Text, *.txt) and (All, *.*). A null or
// empty filter gives an empty list.
std::vector<std::pair<std::string, std::string>> parseFileFilter(const char* filter) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!filter) return out;
    std::vector<std::string> parts;
    const char* p = filter;
    while (*p) {
        const char* bar = p;
        while (*bar && *bar != '|') ++bar;
        if (bar == p) break;   // "||": the end of the list
        parts.emplace_back(p, bar);
        if (!*bar) break;
        p = bar + 1;
    }
    // Parts are taken in twos, so a last name without a pattern is dropped.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) out.emplace_back(parts[i], parts[i + 1]);
    return out;
}

}  // namespace McDialog
