/*
 * Lets the user choose the model of the block under the cursor, with selectors for the groups and
 * a grid for the models of one group. The reload method reads the block and its model from the
 * unit state, then updateSelectors and showModels build the view around them. Choosing a tile
 * starts a timer; when it fires, the model is posted as an ApplyModel event, and handleAppEvent
 * has it set, inserted or removed. The block, its model and the visible selector are shared state:
 * reload sets the first two, updateSelectors the third.
 */
#include "editor/views/KaModelSelectViewController.h"

#include "KaViewSupport.h"

#include <cstring>
#include <vector>

#include "app/IKaEditorHost.h"
#include "app/JxApp.h"
#include "editor/views/KaEditorModels.h"
#include "editor/widgets/KaModelGrid.h"
#include "editor/widgets/KaSelector.h"
#include "edlib/notifications/KaUIEvent.h"
#include "edlib/presets/IJxEditorLibrarian.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGRadioWidget.h"
#include "xg/widgets/XGScrollWidget.h"
#include "xg/widgets/XGScrollablePanelWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {

using kaview::text;
using kaview::same;
using kaview::darker;

// Climbs from the model to its subcategory and on to the category. A break in that chain gives 0,
// a category whose models showModels leaves out.
int32_t categoryOf(const KaModelCatalog::ModelObj* model) {
    return model && model->owner && model->owner->parent ? model->owner->parent->id : 0;
}

// Items are matched by address, so the data must be the very catalog object given to addItem. The
// result is -1 when there is no selector, no group or no match.
int indexOfData(KaSelector* selector, const void* data) {
    XGRadioWidget* group = selector ? selector->group() : nullptr;
    if (!group) return -1;
    for (int i = 0; i < group->buttonCount(); ++i)
        if (selector->itemData(i) == data) return i;
    return -1;
}

}  // namespace

KaModelSelectViewController::KaModelSelectViewController(IKaEditorHost* host, XGWidget* root)
    : JxViewController(kaApplicationOf(host), root, false), host_(host) {
    if (!root_) return;
    // The search stops at the first widget not found. The scroll view is looked up before the
    // grid, so code that has tested grid_ may use scroll_ without a test of its own.
    if (!getWidget(scroll_, XGFourCC("mgsv")) || !getWidget(grid_, XGFourCC("mgrd")) ||
        !getWidget(irHint_, XGFourCC("irlb")) || !getWidget(fx_, XGFourCC("fxsl")) ||
        !getWidget(amp_, XGFourCC("amsl")) || !getWidget(cab_, XGFourCC("casl")))
        return;
    timer_ = std::make_unique<KaBasicTimer2>(root_, this, kTimerId, kApplyDelayMs, true);
    // The focus belongs to the selectors and the grid, so the scroll view and its bar must not
    // take it.
    scroll_->setFlags(kXGWidgetFocusable, false, false);
    if (scroll_->verticalScrollBar()) scroll_->verticalScrollBar()->setFlags(kXGWidgetFocusable, false, false);
    KaModelCatalog* cat = catalog();
    if (!cat) return;
    fx_->setShowFocusMarker(true);
    for (int i = 0; i < cat->categoryCount(); ++i) {
        KaModelCatalog::CategoryObj* c = cat->categoryAt(i);
        // Categories 0 to 9 share this selector. Categories 11 and 12 have selectors of their own,
        // filled below with their subcategories.
        if (c->id < 0 || c->id > 9) continue;
        XGRadioButtonWidget* item = fx_->addItem(c->shortName.cString(), c->image(), c->color, c);
        // Category 0 is the entry that clears the block: widgetEvent answers it by posting the
        // "None" model.
        if (item && c->id == 0) item->setProperty(KaSelector::kColourProperty, XGVariant::fromColor(XGColor{0, 0, 0, 0}));
    }
    fillSelector(amp_, 11);
    fillSelector(cab_, 12);
}

// The timer was given this controller to call and the root widget, so it goes before anything else
// is torn down.
KaModelSelectViewController::~KaModelSelectViewController() { timer_.reset(); }

// The catalog must exist, which the constructor checks before calling. Items here carry
// subcategories while those of fx_ carry categories, and the casts in enableGroups and widgetEvent
// depend on that difference.
void KaModelSelectViewController::fillSelector(KaSelector* selector, int32_t categoryId) {
    KaModelCatalog::CategoryObj* c = catalog()->findCategory(categoryId);
    selector->setShowFocusMarker(true);
    if (!c) return;
    for (KaModelCatalog::SubcategoryObj* s : c->subcategories) selector->addItem(s->shortName.cString(), s->image(), s->color, s);
}

IJxEditorEdits* KaModelSelectViewController::edits() const {
    return host_ ? host_->edits() : nullptr;
}

IJxUnitState* KaModelSelectViewController::unitState() const {
    return host_ ? host_->unitState() : nullptr;
}

// Null when the host has no editor models. The catalog is looked up on each call and not kept
// here.
KaModelCatalog* KaModelSelectViewController::catalog() const {
    KaEditorModels* models = KaEditorModels::of(host_);
    return models ? models->catalog() : nullptr;
}

// Availability is worked out before the selectors and tiles are built, because both read the flags
// it leaves in the catalog. Both also depend on model_, so that is set first.
void KaModelSelectViewController::reload() {
    IJxUnitState* lib = unitState();
    KaModelCatalog* cat = catalog();
    if (!lib || !cat) return;
    irModel_ = false;
    JxVariant cursor;
    lib->getParamValue(JxBlockRef::global(), JxParamRef("@cursor_group"), cursor);
    const JxString shownBefore = block_;
    block_ = text(cursor);
    // A tile chosen for the block shown before is no choice for this one.
    if (timer_ && !(shownBefore == block_)) timer_->stop();
    JxVariant id;
    lib->getParamValue(JxBlockRef::fromGroup(block_), JxParamRef("@model"), id);
    JxString modelId = text(id);
    // An empty slot's insert takes the same checks as a model change, so the
    // dry run answers for it too.
    cat->updateAvailability(edits(), block_);
    // An empty slot has no model id and is shown as the catalog's "None" model.
    if (modelId.isEmpty()) modelId = JxString("None");
    KaModelCatalog::ModelObj* model = cat->findModel(modelId);
    if (!model) return;
    model_ = model;
    // Must be set before showModels, which reads it to decide on the impulse hint.
    irModel_ = model->owner && model->owner->id == 4;
    updateSelectors();
    showModels(model->owner, false);
    if (root_) root_->invalidate();
}

// Brings the flags up to date for the same block, then the buttons of the visible selector, then
// the tiles. A tile follows the same rule as in showModels: a model with status 1 stays disabled
// even when it is available.
void KaModelSelectViewController::refreshAvailability() {
    KaModelCatalog* cat = catalog();
    if (!cat || !grid_ || !model_) return;
    cat->updateAvailability(edits(), block_);
    enableGroups(current_);
    // The tiles change in place: the group a person browses stays in view.
    for (int i = 0; i < grid_->itemCount(); ++i)
        if (KaModelCatalog::ModelObj* m = grid_->modelAt(i)) grid_->setItemEnabled(i, m->status == 0 && m->available);
    if (root_) root_->invalidate();
}

// The item data is a category in fx_ and a subcategory in the other two selectors, so the selector
// decides the cast. Buttons without data keep their state.
void KaModelSelectViewController::enableGroups(KaSelector* selector) {
    XGRadioWidget* group = selector ? selector->group() : nullptr;
    if (!group) return;
    for (int i = 0; i < group->buttonCount(); ++i) {
        if (selector == fx_) {
            if (auto* c = static_cast<KaModelCatalog::CategoryObj*>(selector->itemData(i)))
                group->buttonAt(i)->setEnabled(c->available, false);
        } else if (auto* s = static_cast<KaModelCatalog::SubcategoryObj*>(selector->itemData(i))) {
            group->buttonAt(i)->setEnabled(s->available, false);
        }
    }
}

// Puts the view back on the block's own model. After a failed edit this takes the selection off
// the tile the unit did not accept.
void KaModelSelectViewController::refreshCurrent() {
    updateSelectors();
    showModels(model_ ? model_->owner : nullptr, false);
    if (root_) root_->invalidate();
}

// Shows the one selector that fits the block's model and marks the model's group in it. Without a
// model or without fx_, no selector is current, and selectorKeyDown then ignores the letter keys.
void KaModelSelectViewController::updateSelectors() {
    current_ = nullptr;
    if (!model_ || !fx_) return;
    const int32_t categoryId = categoryOf(model_);
    KaSelector* chosen = nullptr;
    if (categoryId > 9) {
        // Category 12 picks cab_, for example, and the subcategory is marked in it. Category 10
        // picks nothing, so all three selectors end up hidden.
        chosen = categoryId == 11 ? amp_ : categoryId == 12 ? cab_ : nullptr;
        if (chosen && chosen->group()) {
            enableGroups(chosen);
            const int index = indexOfData(chosen, model_->owner);
            if (index >= 0) {
                chosen->markValueDirty();
                chosen->setValueNotify(index, false, false);
            }
        }
    } else {
        chosen = fx_;
        enableGroups(fx_);
        const int index = indexOfData(fx_, model_->owner ? model_->owner->parent : nullptr);
        if (index >= 0) {
            fx_->markValueDirty();
            fx_->setValueNotify(index, false, false);
        }
    }
    for (KaSelector* s : {fx_, amp_, cab_}) s->setVisible(s == chosen, false);
    current_ = chosen;
    // The scroll view begins at the lower edge of the visible selector, or at 0 without one. The
    // layout pass has to follow the new anchor.
    scroll_->setAnchor(0, chosen ? chosen->getFrame().bottom : 0, false);
    root_->layoutChildren(false);
}

// Rebuilds the grid for one group, which need not be the group of the block's model while the user
// browses. A null group just leaves the grid empty.
void KaModelSelectViewController::showModels(KaModelCatalog::SubcategoryObj* group, bool redraw) {
    if (!grid_) return;
    grid_->clear();
    if (!group) return;
    const int32_t categoryId = group->parent ? group->parent->id : 0;
    // Groups of categories 16 and 17 get no tiles. In the others, hidden models and those with
    // status 2 are left out, while a model with status 1 is listed but disabled.
    if (categoryId != 16 && categoryId != 17) {
        std::vector<KaModelCatalog::ModelObj*> shown;
        for (KaModelCatalog::ModelObj* m : group->models)
            if (!m->hidden && m->status != 2 && categoryOf(m) != 0) shown.push_back(m);
        uint32_t tile = 1;
        for (KaModelCatalog::ModelObj* m : shown)
            grid_->addItem(tile++, m->name.cString(), m->image(), m, m->status == 0 && m->available, m == model_);
    }
    const XGColor background = darker(group->color);
    scroll_->setBackgroundColor(background, true);
    XGScrollWidget* bar = scroll_->verticalScrollBar();
    if (bar) bar->setBackgroundColor(background, true);
    // A group without tiles hides the scroll view as well.
    scroll_->setVisible(grid_->cellCount() >= 1, false);
    // The grid leaves room for the bar and one unit more: with a scroll view 300 wide and a bar of
    // 16, it becomes 283 wide. The anchor below keeps the same gap of 17.
    const int barWidth = bar ? bar->getFrame().width() : 0;
    const XGRect g = grid_->getFrame();
    grid_->setFrame(XGRect{g.left, g.top, g.left + scroll_->getFrame().width() - barWidth - 1, g.bottom}, false);
    // One scroll step is a tile's height plus 2, so tiles 60 high give steps of 62. An empty grid
    // falls back to a height of 1 and a step of 3.
    XGGridView::GRIDITEM* first = grid_->itemAt(0);
    const int cellHeight = first && first->widget ? first->widget->getFrame().height() : 1;
    scroll_->setVerticalStep(cellHeight + 2, cellHeight + 2);
    grid_->setAnchor(3, 0, false);
    grid_->setAnchor(1, barWidth + 1, false);
    // Brings the block's own model into view if this group holds it. An offset below 20 is then
    // set to 0, so 12 goes back to the top while 20 stays.
    if (XGGridView::GRIDITEM* selected = grid_->singleSelectedItem(); selected && selected->widget) {
        scroll_->scrollRectToVisible(selected->widget->getFrame(), false);
        if (bar && bar->getValue() < 20) scroll_->setVerticalScroll(0, true);
    }
    if (redraw) scroll_->invalidate();
    // The hint needs both the block's model and the group on show to be in subcategory 4; browsing
    // to that group with another model loaded does not bring it up.
    const bool hint = irModel_ && group->id == 4;
    // The list is asked for once as the hint appears: the block's model is
    // announced again once the unit filled in its parameters.
    const bool shown = irHint_ && irHint_->isVisible(false);
    // The old visibility was read above, before this call changes it. Read afterwards it would
    // equal the new one, and the event would never be posted.
    if (irHint_) irHint_->setVisible(hint, true);
    if (hint && !shown && app_) app_->postUIEvent(uiEvent(KaUIEvent::ShowImpulseList));
}

// The event carries the bare pointer and comes back through handleAppEvent, so the model object
// must still exist then. A null model is posted too, and applyModel ignores it.
void KaModelSelectViewController::postModel(KaModelCatalog::ModelObj* model) {
    if (!app_) return;
    app_->postUIEvent(uiEvent(KaUIEvent::ApplyModel, jxPointerVariant(model)));
}

void KaModelSelectViewController::postError(const char* message, int32_t status) {
    if (!app_) return;
    JxUIEvent e;
    e.code = toCode(KaUIEvent::OperationFailed);
    e.value.makeDictionary();
    e.value["text"] = JxVariant(message);
    e.value["error"] = JxVariant(status);
    app_->postUIEvent(e);
}

// Asks the unit state what the block holds now and does not rely on model_, since the edit depends
// on it: a filled block has its model changed, an empty one gets an insert, and "None" removes the
// block.
void KaModelSelectViewController::applyModel(KaModelCatalog::ModelObj* model) {
    IJxUnitState* state = unitState();
    IJxEditorEdits* lib = edits();
    if (!state || !lib || !model) return;
    JxVariant now;
    state->getParamValue(JxBlockRef::fromGroup(block_), JxParamRef("@model"), now);
    const JxString current = text(now);
    if (!same(model->id, "None")) {
        if (block_.isEmpty()) return;
        int32_t result = 0;
        if (!current.isEmpty())
            result = lib->setParamValue(
                JxParamEdit::byUser(JxBlockRef::fromGroup(block_), JxParamRef("@model"), JxVariant(model->id.cString())));
        else
            result = lib->insertBlock(model->id, JxBlockRef::fromGroup(block_), JxEditOrigin::User);
        // Negative results are failures. The view goes back to the block's model before the error
        // is posted; on success it is left alone here.
        if (result < 0) {
            refreshCurrent();
            postError("Failed to load model.", result);
        }
        return;
    }
    // "None" on a block that is already empty needs no edit, only the selection put back.
    if (!current.isEmpty() && !block_.isEmpty()) {
        const int32_t result = lib->removeBlock(JxBlockRef::fromGroup(block_), JxEditOrigin::User);
        if (result < 0) {
            refreshCurrent();
            postError("Failed to clear model.", result);
        }
    } else if (current.isEmpty()) {
        refreshCurrent();
    }
}

// Reads the selection when the timer fires, not when it was started, so the tile selected last is
// the one applied.
void KaModelSelectViewController::onTimer(KaBasicTimer2* timer) {
    if (timer != timer_.get() || !grid_) return;
    XGGridView::GRIDITEM* item = grid_->singleSelectedItem();
    auto* chosen = item ? static_cast<KaModelCatalog::ModelObj*>(item->userData) : nullptr;
    // The block's own model chosen again changes nothing.
    if (chosen && chosen == model_) return;
    postModel(chosen);
}

// Down moves the focus into the grid whatever the modifiers. The letter shortcuts need Shift and
// act on the selector in view only.
void KaModelSelectViewController::selectorKeyDown(int key, uint32_t modifiers) {
    if (key == kXGKeyDown) {
        if (grid_ && grid_->isVisible(true)) grid_->setFocus(true, true);
        return;
    }
    if (!(modifiers & kXGModShift) || !current_) return;
    KaModelCatalog* cat = catalog();
    if (!cat) return;
    const void* group = nullptr;
    // Letters are turned into key codes by their distance from A, which relies on consecutive
    // codes: D is kXGKeyA + 3 and finds category 1.
    if (current_ == fx_) {
        static const struct {
            int key;
            int32_t id;
        } letters[] = {{'D', 1}, {'Y', 2}, {'E', 3}, {'M', 4}, {'L', 5}, {'R', 6},
                       {'P', 7}, {'F', 8}, {'O', 9}, {'W', 10}, {'N', 0}};
        for (const auto& l : letters)
            if (key == kXGKeyA + (l.key - 'A')) group = cat->findCategory(l.id);
    } else if (current_ == amp_ || current_ == cab_) {
        KaModelCatalog::CategoryObj* c = cat->findCategory(current_ == amp_ ? 11 : 12);
        int32_t sub = -1;
        if (current_ == amp_ && key == kXGKeyA + ('A' - 'A')) sub = 1;
        if (current_ == amp_ && key == kXGKeyA + ('P' - 'A')) sub = 2;
        if (current_ == cab_ && key == kXGKeyA + ('C' - 'A')) sub = 3;
        if (current_ == cab_ && key == kXGKeyA + ('I' - 'A')) sub = 4;
        if (c && sub >= 0) group = c->findSubcategory(sub);
    }
    // A group that is not among the selector's items gives -1, and the selection stays as it was.
    const int index = group ? indexOfData(current_, group) : -1;
    if (index < 0) return;
    current_->markValueDirty();
    // No models are shown from here. The change is announced as if made by the user, and
    // widgetEvent then fills the grid.
    current_->setValueNotify(index, true, true);
}

// The order of the tests matters: keys from the visible selector are taken before the space bar is
// looked at, so space toggles the block only when pressed elsewhere.
void KaModelSelectViewController::widgetEvent(int code, XGWidget* source, void* data, void* context) {
    if (!source || !grid_) {
        JxViewController::widgetEvent(code, source, data, context);
        return;
    }
    // For anything but a key press this is 0, because the data then need not point to a packed
    // key.
    const uint32_t packed = (code == kXGNotifyKeyDown && data) ? *static_cast<uint32_t*>(data) : 0;
    const int key = int(packed & 0xFFFF);
    const uint32_t modifiers = packed >> 16;
    if (source == fx_ && code == kXGNotifyValueByUser) {
        auto* c = static_cast<KaModelCatalog::CategoryObj*>(fx_->selectedItemData());
        if (!c) return;
        // A category opens with its first subcategory and changes nothing in the unit yet.
        // Category 0 has nothing to browse, so "None" is posted at once, without the timer.
        if (c->id != 0) showModels(c->subcategoryAt(0), true);
        else if (KaModelCatalog* cat = catalog()) postModel(cat->findModel(JxString("None")));
        return;
    }
    if ((source == amp_ || source == cab_) && code == kXGNotifyValueByUser) {
        showModels(static_cast<KaModelCatalog::SubcategoryObj*>(static_cast<KaSelector*>(source)->selectedItemData()), true);
        return;
    }
    // Selecting a tile does not touch the unit; onTimer posts the choice after the delay.
    if (source == grid_ && code == kXGNotifyGridSelection) {
        if (timer_) timer_->start();
        return;
    }
    // Key presses may come from a button inside the selector, so its descendants count as well.
    if (code == kXGNotifyKeyDown && current_ && (source == current_ || current_->isAncestorOf(source))) {
        selectorKeyDown(key, modifiers);
        return;
    }
    // Writes back the opposite of the enabled state just read. If the read fails nothing is
    // written, but the key still counts as handled.
    if (code == kXGNotifyKeyDown && key == kXGKeySpace && modifiers == 0) {
        IJxUnitState* state = unitState();
        IJxEditorEdits* lib = edits();
        JxVariant enabled;
        if (state && lib && state->getParamValue(JxBlockRef::fromGroup(block_), JxParamRef("@enabled"), enabled) >= 0)
            lib->setParamValue(
                JxParamEdit::byUser(JxBlockRef::fromGroup(block_), JxParamRef("@enabled"), JxVariant(!enabled.toBool())));
        return;
    }
    // The way back from the grid, matching the Down key in selectorKeyDown.
    if (source == grid_ && code == kXGNotifyKeyDown && key == kXGKeyUp && (modifiers & kXGModShift)) {
        if (current_) current_->setFocus(true, true);
        return;
    }
    JxViewController::widgetEvent(code, source, data, context);
}

// With the grid out of sight, the focus goes to the visible selector, if there is one.
void KaModelSelectViewController::focusContent() {
    if (grid_ && grid_->isVisible(true)) grid_->setFocus(true, true);
    else if (current_) current_->setFocus(true, true);
}

// Takes the focus only if it already lies within the parent's view, so appearing does not pull it
// away from another part of the window.
void KaModelSelectViewController::viewDidAppear() {
    if (!parent_ || !parent_->rootWidget()) return;
    XGRootWidget* window = parent_->rootWidget()->getRoot();
    XGWidget* focus = window ? window->getFocusWidget() : nullptr;
    if (focus && parent_->rootWidget()->isAncestorOf(focus)) focusContent();
}

// Each event also goes on to the base class, including those acted on here.
void KaModelSelectViewController::handleAppEvent(const JxUIEvent& event) {
    if (kindOf(event) == KaUIEvent::ApplyModel)
        applyModel(static_cast<KaModelCatalog::ModelObj*>(const_cast<void*>(jxVariantPointer(event.value))));
    else if ((kindOf(event) == KaUIEvent::DeviceClosed || kindOf(event) == KaUIEvent::UnitNotReady) && timer_)
        timer_->stop();  // a tile chosen for the unit that left is nothing for the next
    else if (kindOf(event) == KaUIEvent::MoveFocus)
        focusContent();
    JxViewController::handleAppEvent(event);
}
