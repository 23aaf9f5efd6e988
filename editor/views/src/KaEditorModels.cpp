/*
 * Builds and owns the model catalogue, the assignments and the slider factory that belong to one
 * host. The constructor makes the catalogue first, then checks it against the unit state, then
 * hands it to the assignments as a plain pointer. The host gives the object back as its assignment
 * data, and of() casts it to this type again.
 */
#include "editor/views/KaEditorModels.h"

#include "app/IKaEditorHost.h"
#include "app/JxApp.h"
#include "editor/widgets/KaParamViewKit.h"
#include "edlib/presets/IJxEditorLibrarian.h"

KaEditorModels::KaEditorModels(IKaEditorHost* host) : host_(host) {
    JxApp* app = kaApplicationOf(host);
    catalog_.reset(KaModelCatalog::create(app ? app->resourceFolder() : JxString()));
    IJxUnitState* state = host ? host->unitState() : nullptr;
    // The librarian holds every model definition from its start, so the
    // statuses are known before the first unit arrives.
    if (state) catalog_->validateModels(state);
    assign_ = std::make_unique<KaAssignData>(host ? host->edits() : nullptr, state, catalog_.get());
}

KaEditorModels::~KaEditorModels() {
    // Views handed out belong to their panels by now; the cached rest goes here.
    if (sliders_) sliders_->releaseViews();
}

KaEditorModels* KaEditorModels::of(IKaEditorHost* host) {
    return host ? dynamic_cast<KaEditorModels*>(host->assignData()) : nullptr;
}

void KaEditorModels::reload() { assign_->reload(); }

// The changed record is passed out as an untyped pointer, whatever the result, and is null when
// assign_ names none.
bool KaEditorModels::applyFootswitchSetting(const JxString& key, const JxVariant& value, void** record,
                                            JxString* attribute) {
    KaAssignData::AssignObj* changed = nullptr;
    const bool result = assign_->applyFootswitchSetting(key, value, &changed, attribute);
    if (record) *record = changed;
    return result;
}

bool KaEditorModels::applyControllerSetting(const JxString& key, const JxVariant& value, void** record,
                                            JxString* attribute) {
    KaAssignData::AssignObj* changed = nullptr;
    const bool result = assign_->applyControllerSetting(key, value, &changed, attribute);
    if (record) *record = changed;
    return result;
}

// Made on first use: until the application has a widget factory this returns null, and a later
// call tries again.
KaSliderFactory* KaEditorModels::sliderFactory() {
    JxApp* app = kaApplicationOf(host_);
    if (!sliders_ && app && app->widgetFactory()) {
        sliders_ = std::make_unique<KaSliderFactory>(&kaParamViewKit());
        sliders_->init(app);
    }
    return sliders_.get();
}
