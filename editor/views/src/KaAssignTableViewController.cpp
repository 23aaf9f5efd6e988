/*
 * Fills and shows a popup table of the assignments held by one footswitch number and one
 * controller number. show() stores the switch, puts the root into a popup layer and calls
 * viewWillAppear, which reads the matching records from KaAssignData into rows_ and the table. The
 * table then calls back for painting (drawRow, drawCell) and order (compareRows), with each row's
 * record as user data. Those are plain pointers into the KaAssignData list, so listed() is asked
 * before one that may be out of date is read. Later changes arrive through handleAppEvent and
 * assignmentsReloaded, which close the popup once no row is left.
 */
#include "editor/views/KaAssignTableViewController.h"

#include "KaViewSupport.h"

#include <string>

#include "app/IKaEditorHost.h"
#include "app/JxApp.h"
#include "editor/views/KaEditorModels.h"
#include "editor/views/KaViewQuestions.h"
#include "editor/widgets/KaCtrlAssignTable.h"
#include "edlib/notifications/KaUIEvent.h"
#include "xg/graphics/XGDrawContext.h"
#include "xg/widgets/XGPushButtonWidget.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGTextLabel.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {

using kaview::str;

// Group "Amp" with model "Lead" gives "Amp:Lead"; with an empty model name the colon is left out
// too.
std::string firstCell(const KaAssignData::AssignObj* r) {
    std::string t = str(r->groupName());
    const std::string model = str(r->modelName());
    if (!model.empty()) t += ":" + model;
    return t;
}

// Reduced to -1, 0 or 1, by character code: "Z" sorts before "a".
int compareText(const JxString& a, const JxString& b) {
    const int c = str(a).compare(str(b));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// By index when both records have a switch number, so 2 comes before 10; as text "10" would come
// first. If either has no number, the names decide.
int compareSwitch(const KaAssignData::AssignObj* a, const KaAssignData::AssignObj* b) {
    if (a->switchNumber() && b->switchNumber()) return a->index < b->index ? -1 : a->index > b->index ? 1 : 0;
    return compareText(a->switchName(false), b->switchName(false));
}

}  // namespace

KaAssignTableViewController::KaAssignTableViewController(IKaEditorHost* host)
    : JxViewController(kaApplicationOf(host), "ctrlAssignTable.xml"), host_(host) {
    getWidget(table_, XGFourCC("catv"));
    getWidget(title_, XGFourCC("labl"));
    getWidget(clear_, XGFourCC("clra"));
    // Without a table there is nothing to style; the other methods test table_ themselves before
    // using it.
    if (!table_) return;
    XGTableStyle style = KaAssignTableStyle();
    style.background = XGColor{0x0C, 0x0C, 0x0C, 255};
    style.gridColor = XGColor{0x28, 0x28, 0x2A, 255};
    style.borderThickness = 0;
    style.borderColor = XGColor{0, 0, 0, 0};
    // Painting comes back to drawRow and drawCell, sorting to compareRows, so the table must not
    // call on them once this controller is gone.
    style.drawDelegate = this;
    table_->applyStyle(1, style);
    table_->setSortDelegate(this);
    table_->setSelectionMode(0);
    // Two equal columns: 8 is taken off and the rest rounded down to an even number before
    // halving. A root 407 wide gives 399, then 398, so 199 each.
    const int width = ((root_->getFrame().width() - 8) & ~1) / 2;
    // The column ids "bloc" and "parm" are what compareRows goes by; change them in both places.
    table_->insertColumn(-1, width, 0, XGFourCC("bloc"), app_->localizedString("assign.table.block", "Block").cString(), 17, 0);
    table_->insertColumn(-1, width, 1, XGFourCC("parm"), app_->localizedString("assign.table.param", "Parameter").cString(), 17, 0);
}

KaAssignTableViewController::~KaAssignTableViewController() {
    if (root_ && root_->getParent()) root_->getParent()->removeChild(root_, false);
}

// Looked up on each call and not kept; null while the host has no models, which callers have to
// allow for.
KaAssignData* KaAssignTableViewController::data() const {
    KaEditorModels* models = KaEditorModels::of(host_);
    return models ? models->assignData() : nullptr;
}

// Looks for the address in the current list and never reads the record, so it may be asked about
// null or a record that has since been deleted.
bool KaAssignTableViewController::listed(const KaAssignData::AssignObj* record) const {
    KaAssignData* d = data();
    return d && record && d->list().indexOf(const_cast<KaAssignData::AssignObj*>(record)) >= 0;
}

// The anchor must be in a window, otherwise nothing happens. The switch numbers and name are
// stored before viewWillAppear, because reloadRows and the clear question read them.
void KaAssignTableViewController::show(XGWidget* anchor, const JxString& switchName, uint8_t footswitchIndex,
                                       uint8_t controllerIndex) {
    XGRootWidget* window = anchor ? anchor->getRoot() : nullptr;
    if (!window || !root_) return;
    if (title_) title_->setText((str(switchName) + " Assignments").c_str(), false);
    footswitch_ = footswitchIndex;
    controller_ = controllerIndex;
    name_ = switchName;
    const XGRect a = anchor->getFrameInRoot();
    const XGRect w = window->getFrame();
    const int width = root_->getFrame().width(), height = root_->getFrame().height();
    // Right of the anchor by choice, left of it where the window ends too soon, and moved up by
    // whatever hangs over the foot. In a 1000 x 700 window, an anchor from 800 to 900 at top 600
    // with a 200 x 300 popup gives x = 800 - 200 = 600 and y = 600 - 200 = 400.
    XGPoint at{a.right, a.top};
    if (at.x + width > w.width()) at.x = a.left - width;
    if (at.y + height > w.height()) at.y -= at.y + height - w.height();
    root_->moveTo(at, false);
    // An open layer, which may hold this same root, is closed before the root goes into the new
    // one.
    window->closeModalLayer(true);
    XGModalLayer* layer = window->openPopupLayer();
    if (!layer) return;
    layer->addChild(root_, false);
    // Called once the root is in the layer, so that the table is part of a window when it is given
    // the focus.
    viewWillAppear();
    layer->invalidate();
}

void KaAssignTableViewController::viewWillAppear() {
    reloadRows();
    if (table_) {
        table_->setFlags(kXGWidgetFocusable, true, false);
        table_->setFocus(true, true);
    }
}

// No record pointers are kept while the popup is closed; the next viewWillAppear reads them
// afresh.
void KaAssignTableViewController::viewWillDisappear() {
    if (table_) table_->removeAllRows(true);
    rows_.removeAll();
}

void KaAssignTableViewController::reloadRows() {
    KaAssignData* d = data();
    if (!table_ || !d) return;
    rows_.removeAll();
    // Both lookups add to the same array, so the list mixes footswitch and controller records.
    d->findBySwitch(KaAssignData::kFootswitch, footswitch_, rows_);
    d->findBySwitch(KaAssignData::kController, controller_, rows_);
    if (clear_) clear_->setEnabled(rows_.count() > 0, true);
    table_->removeAllRows(true);
    // The index from insertRow is used at once for the second cell; sorting waits until the loop
    // is done, since it can move rows.
    for (uint32_t i = 0; i < rows_.count(); ++i) {
        const KaAssignData::AssignObj* r = rows_.at(i);
        const int row = table_->insertRow(-1, const_cast<KaAssignData::AssignObj*>(r), firstCell(r).c_str(), 0x10, false);
        table_->setCellText(row, 1, str(r->paramName()).c_str());
    }
    table_->sort(true);
}

// A record that is listed and has a row gets new texts in place. A null or deleted record, or one
// without a row yet, leads to a full reload, which drops or adds rows as needed.
void KaAssignTableViewController::updateRow(const KaAssignData::AssignObj* record) {
    if (!table_) return;
    const int row = listed(record) ? table_->rowOfUserData(const_cast<KaAssignData::AssignObj*>(record)) : -1;
    if (row < 0) {
        reloadRows();
        return;
    }
    table_->setCellText(row, 0, firstCell(record).c_str());
    table_->setCellText(row, 1, str(record->paramName()).c_str());
    table_->sort(true);
}

bool KaAssignTableViewController::drawRow(XGTableContentWidget*, XGDrawContext* dc, const XGRect& rowRect, int, void* userData,
                                          int state, XGColor* rowColour) {
    auto* r = static_cast<const KaAssignData::AssignObj*>(userData);
    XGColor fill = rowColour ? *rowColour : XGColor{0x0C, 0x0C, 0x0C, 255};
    // The record is checked before its colour is read, as a row can still be painted after its
    // record has gone.
    if ((state & 2) && !(state & 1) && listed(r)) {
        const XGColor c = r->modelColor();
        auto f = [](uint8_t x) {
            // Keeps 30 percent of a channel, rounded: 200 becomes int(200 - 140 + 0.5) = 60.
            const int v = int(x - x * 0.7 + 0.5);
            return uint8_t(v < 0 ? 0 : v);
        };
        fill = XGColor{f(c.r), f(c.g), f(c.b), c.a};
    }
    if (dc) dc->fillRect(rowRect, fill);
    return true;
}

bool KaAssignTableViewController::drawCell(XGTableContentWidget*, XGDrawContext* dc, const XGRect& cellRect, int, int column,
                                           void* userData, int, XGTextLabel* label) {
    auto* r = static_cast<const KaAssignData::AssignObj*>(userData);
    if (!label || !dc) return true;
    label->setOffset(column == 0 ? 16 : 0, 0, false);
    // White stands in where the record is gone and has no colour to give.
    label->setColor(listed(r) ? r->modelColor() : XGColor{255, 255, 255, 255}, false);
    label->draw(dc, cellRect, true);
    return true;
}

// Sorts by the column's own text first, then by the remaining keys. The block column goes by model
// name, not by the group name its cell starts with. Two rows with the same model and parameter
// fall back to the switch, so index 3 comes before index 7.
int32_t KaAssignTableViewController::compareRows(XGTableContentWidget*, void* ua, void* ub, uint32_t columnId, int32_t) {
    auto* a = static_cast<const KaAssignData::AssignObj*>(ua);
    auto* b = static_cast<const KaAssignData::AssignObj*>(ub);
    if (a == b || !listed(a) || !listed(b)) return 0;
    int c = 0;
    if (columnId == XGFourCC("bloc")) {
        c = compareText(a->modelName(), b->modelName());
        if (!c) c = compareText(a->paramName(), b->paramName());
        if (!c) c = compareSwitch(a, b);
    } else if (columnId == XGFourCC("parm")) {
        c = compareText(a->paramName(), b->paramName());
        if (!c) c = compareSwitch(a, b);
        if (!c) c = compareText(a->modelName(), b->modelName());
    }
    if (c) return c;
    // Address order as the last resort: two different listed records never compare as equal, so
    // their order is settled.
    return reinterpret_cast<uintptr_t>(a) >= reinterpret_cast<uintptr_t>(b) ? 1 : -1;
}

void KaAssignTableViewController::closePopup() {
    XGRootWidget* window = root_ ? root_->getRoot() : nullptr;
    if (window) window->closeModalLayer(false);
}

void KaAssignTableViewController::widgetEvent(int code, XGWidget* source, void* data, void* context) {
    // The low 16 bits hold the key. A key press ends here whichever key it is and does not reach
    // the base class.
    if (code == kXGNotifyKeyDown && data) {
        const int key = int(*static_cast<uint32_t*>(data) & 0xFFFF);
        if (key == kXGKeyReturn || key == kXGKeyEscape) closePopup();
        return;
    }
    if (source && code == kXGNotifyClicked) {
        if (source->getId() == XGFourCC("clos")) {
            closePopup();
            return;
        }
        if (source->getId() == XGFourCC("catd")) {
            auto* button = dynamic_cast<KaCtrlAssignTableDeleteButton*>(source);
            auto* r = button && table_ ? static_cast<const KaAssignData::AssignObj*>(table_->rowUserData(button->row)) : nullptr;
            // Written this->data() because the parameter of the same name hides the method. The
            // table itself is not touched here; its rows change through updateRow or a reload.
            if (listed(r)) this->data()->unassign(r, false);
            return;
        }
        if (source == clear_) {
            const JxString text = app_ ? app_->localizedFormat("assign.clearQ", "", name_.cString()) : JxString();
            // Nothing is cleared yet: message id 0 is what msgBoxCompleted looks for when the
            // answer comes.
            kaAskQuestion(this, 0, 2, text.cString(), nullptr);
            return;
        }
    }
    JxViewController::widgetEvent(code, source, data, context);
}

void KaAssignTableViewController::msgBoxCompleted(int32_t messageId, int32_t result, bool, void*) {
    if (messageId != 0 || result != 2) return;
    KaAssignData* d = data();
    // Missing data counts as a failure too: -5 takes the same path as a negative status from the
    // write, and the user gets the message.
    const int32_t status = d ? d->unassignSwitches(footswitch_, controller_) : -5;
    if (status >= 0 || !app_) return;
    JxUIEvent e;
    e.code = toCode(KaUIEvent::OperationFailed);
    e.value.makeDictionary();
    e.value["text"] = JxVariant(app_->localizedString("assign.err.clear_asns", "Failed to clear assignment(s).").cString());
    e.value["error"] = JxVariant(status);
    app_->postUIEvent(e);
}

void KaAssignTableViewController::assignmentsReloaded() {
    // The old records are gone with the reload: the rows are read again.
    if (!root_ || !root_->isVisible(true) || !root_->getRoot()) return;
    // A hidden popup has already been turned away above, as it reads its rows when it next opens.
    reloadRows();
    if (rows_.count() == 0) closePopup();
}

void KaAssignTableViewController::handleAppEvent(const JxUIEvent& event) {
    if (kindOf(event) == KaUIEvent::AssignmentChanged && root_ && root_->isVisible(true) && root_->getRoot()) {
        if (event.value["onDevice"].toBool()) dismissTransientUI(30);
        // The pointer in the event may belong to a record already removed; updateRow checks it
        // against the list before reading it.
        updateRow(static_cast<const KaAssignData::AssignObj*>(jxVariantPointer(event.value["object"])));
        if (rows_.count() == 0) closePopup();
    }
    JxViewController::handleAppEvent(event);
}
