/*
 * Builds the views of parameter controls from a JSON table of definitions and three widget
 * templates, and keeps them for reuse. init loads the templates and then the definitions;
 * createParamView turns a request into a ControlDef key, looks it up and hands out a cached view
 * whose widget has no parent, a clone of a live view, or a new one built from computeSetup.
 * Entries with an equal key form a chain that hangs from table_, while entries_ lists all of them
 * for cleanup. A view deleted elsewhere is reported through viewDestroyed, which empties its entry
 * but leaves the chain intact.
 */
#include "editor/models/KaSliderFactory.h"

#include <vector>

#include <algorithm>

#include <climits>
#include <cmath>
#include <cstring>

#include "app/JxApp.h"
#include "app/JxXGWidgetFactory.h"
#include "corelib/containers/JxBuffer.h"
#include "corelib/files/JxFile.h"
#include "corelib/serialization/JxJson.h"
#include "editor/models/KaControlValues.h"
#include "xg/widgets/XGWidget.h"

namespace {

// The position is the template kind: loadTemplates uses one index for this array, acceptsTemplate
// and templates_, while the create methods index templates_ with the IKaParamViewKit constants. A
// changed order here must match those constants.
const char* const kTemplateLayouts[3] = {"sliderWidget.xml", "sliderWidget_GEQ.xml", "segmentedWidget.xml"};

// Casting NaN or an out-of-range double to int32_t is undefined in C++, so NaN gives 0 and both
// ends saturate: 3e9 becomes INT32_MAX, while -2.7 becomes -2.
int32_t truncated(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

uint32_t fnv(const JxString& s) { return jxFnv1a(s.cString(), s.byteLength()); }

// An integer value as it is, a float (or anything else) as 0.
int64_t asInteger(const JxVariant& v) { return v.isInteger() ? v.toInt64() : 0; }

// The length is tested first because the comparison starts four bytes before the end, which for a
// shorter name would lie in front of the string.
bool isGlobalEQ(const JxString& name) {
    return name.byteLength() >= 4 && std::strcmp(name.cString() + name.byteLength() - 4, "_GEQ") == 0;
}

// The template a key's views are cloned from.
int templateKindOf(const KaSliderFactory::ControlDef& key) {
    if (key.controlType == "segmented") return IKaParamViewKit::kSegmentedTemplate;
    return isGlobalEQ(key.name) ? IKaParamViewKit::kGlobalEQTemplate : IKaParamViewKit::kSliderTemplate;
}

}  // namespace

bool KaSliderFactory::ControlDef::operator==(const ControlDef& other) const {
    return name == other.name && valueType == other.valueType && minimum.compare(other.minimum) == 0 &&
           maximum.compare(other.maximum) == 0 && controlType == other.controlType;
}

// Bounds enter as whole numbers, so maxima of 0.2 and 0.7 hash alike and operator== has to tell
// them apart. The unsigned sum may wrap, which is well defined.
uint32_t KaSliderFactory::ControlDef::hash() const {
    uint32_t h = fnv(name);
    h += fnv(controlType);
    h += static_cast<uint32_t>(valueType);
    h += static_cast<uint32_t>(truncated(variantToFloat(minimum, 0.0f)));
    h += static_cast<uint32_t>(truncated(variantToFloat(maximum, 0.0f)));
    return h;
}

namespace {
// The live factories, for views deleted by their owners (UI thread only).
std::vector<KaSliderFactory*>& liveFactories() {
    static std::vector<KaSliderFactory*> factories;
    return factories;
}
}  // namespace

KaSliderFactory::KaSliderFactory(IKaParamViewKit* kit) : kit_(kit) { liveFactories().push_back(this); }

// The caller need not know which factory cached the view, so all live ones are searched. The entry
// itself stays, as other entries may be linked behind it; createParamView skips entries without a
// view.
void KaSliderFactory::viewDestroyed(KaParamView* view) {
    for (KaSliderFactory* f : liveFactories())
        for (uint32_t i = 0; i < f->entries_.count(); ++i)
            if (f->entries_.at(i)->view == view) f->entries_.at(i)->view = nullptr;
}

// The factory leaves the live list before its entries are freed, so a viewDestroyed call during
// the deletes below can't walk them.
KaSliderFactory::~KaSliderFactory() {
    auto& live = liveFactories();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    for (uint32_t i = 0; i < entries_.count(); ++i) delete entries_.at(i);
    for (XGWidget*& t : templates_) {
        delete t;
        t = nullptr;
    }
}

bool KaSliderFactory::init(JxApp* app) {
    if (!app) return true;
    return init(app->widgetFactory(), app->resourceFolder());
}

// A missing or unreadable KaControls.json still counts as success: controls_ stays null and
// resolve then refuses each request. False means that the file was read but didn't parse.
bool KaSliderFactory::init(JxXGWidgetFactory* widgets, const JxString& resourceFolder) {
    loadTemplates(widgets);
    controls_.setNull();
    JxFile file(pathJoin(resourceFolder, JxString("KaControls.json")));
    JxBuffer text;
    if (file.readAll(text) != 0) return true;
    return parseControls(text);
}

void KaSliderFactory::loadTemplates(JxXGWidgetFactory* widgets) {
    for (int kind = 0; kind < 3; ++kind) {
        // The old template goes first and its slot is nulled, so a second init replaces it, and a
        // skipped or refused layout leaves null rather than a dangling pointer.
        delete templates_[kind];
        templates_[kind] = nullptr;
        if (!widgets || !kit_) continue;
        int32_t status = 0;
        XGWidget* root = widgets->loadLayout(kTemplateLayouts[kind], nullptr, &status);
        if (root && !kit_->acceptsTemplate(kind, root)) {
            delete root;
            root = nullptr;
        }
        templates_[kind] = root;
    }
}

bool KaSliderFactory::parseControls(const JxBuffer& text) {
    controls_.setNull();
    // Parsed into a local, so that a failure leaves controls_ null and not half filled.
    JxVariant parsed;
    if (!readJson(text, parsed)) return false;
    controls_ = parsed;
    return true;
}

bool KaSliderFactory::resolve(const JxString& name, int32_t valueType, const JxVariant& minimum,
                              const JxVariant& maximum, bool forceSlider, ControlDef& key) const {
    if (controls_.isNull()) return false;
    JxString used = name;
    // The alias is followed one step only. The key takes the alias name, so parameters that share
    // a definition, value type, bounds and control type also share cached views.
    const JxString alias = kaDefText(controls_[name.cString()], "alias");
    if (!alias.isEmpty()) used = alias;
    const JxVariant& definition = controls_[used.cString()];
    JxString type = kaDefText(definition, "controlType");
    if (forceSlider || type == "slider") {
        type = "slider";
    } else if (type.isEmpty()) {
        // Without a controlType the span decides: value type 0 with bounds 0 to 8 gives 8 and
        // becomes segmented, 0 to 9 becomes a slider. Bounds that aren't integers count as 0 here.
        const bool few = valueType == 0 && asInteger(maximum) - asInteger(minimum) < 9;
        type = few ? "segmented" : "slider";
    }
    key.name = used;
    key.valueType = valueType;
    key.minimum = minimum;
    key.maximum = maximum;
    key.controlType = type;
    return true;
}

bool KaSliderFactory::computeSetup(const ControlDef& key, KaParamViewSetup& s) const {
    const JxVariant& def = controls_[key.name.cString()];
    if (!def.asDictionary()) return false;
    s.key = key.name;
    s.valueType = key.valueType;
    s.dspMin = variantToFloat(key.minimum, 0.0f);
    s.dspMax = variantToFloat(key.maximum, 0.0f);
    s.globalEQ = isGlobalEQ(key.name);
    s.discrete = key.valueType != 1;
    // The definition must agree with the value type, where 1 is continuous and anything else
    // discrete; on a mismatch no view is made.
    if (kaDefBool(def, "isDiscrete") != s.discrete) return false;
    s.allowStates = kaDefBool(def, "allowDiscreteStates");
    s.format.load(key.name, def);
    s.scale = kaDefNumber(def, "dspToDisplayScale", 1.0f);
    if (s.discrete) {
        // Labels are indexed from 0, so the offset cancels the minimum: bounds 1 to 4 give offset
        // -1 and display values 0 to 3. It needs s.format, which is why the format is loaded
        // earlier.
        const int32_t offset = s.format.isDiscrete() && s.format.hasLabels()
                                   ? truncated(-static_cast<double>(s.dspMin))
                                   : truncated(kaDefNumber(def, "dspToDisplayIntegerOffset", 0.0f));
        s.displayMin = static_cast<float>(offset) + s.dspMin;
        s.displayMax = static_cast<float>(offset) + s.dspMax;
        s.zero = s.displayMin;
    } else {
        s.displayMin = s.zero = s.scale * s.dspMin;
        s.displayMax = s.scale * s.dspMax;
        // These override the displayed range alone. zero keeps the scaled minimum unless the
        // definition has its own zeroValue.
        if (kaDefHas(def, "minimumValue")) s.displayMin = kaDefNumber(def, "minimumValue", 0.0f);
        if (kaDefHas(def, "maximumValue")) s.displayMax = kaDefNumber(def, "maximumValue", 0.0f);
    }
    if (kaDefHas(def, "zeroValue")) s.zero = kaDefNumber(def, "zeroValue", 0.0f);
    // Widget positions are integers, so this scale sets their resolution: a display range of 0 to
    // 10 with scale 10 gives positions 0 to 100.
    const double w = kaDefNumber(def, "displayToWidgetScale", 1.0f);
    s.widgetMin = kaRound(w * s.displayMin);
    s.widgetMax = kaRound(w * s.displayMax);

    s.bands.removeAll();
    const JxVariant& step = def["step"];
    // Bounds arrive in widget units already, the steps are scaled here. A band whose fine step
    // comes out at 0 or below is dropped.
    auto addBand = [&](int32_t lower, int32_t upper, const JxVariant& band) {
        KaParamViewSetup::StepBand b;
        b.lower = lower;
        b.upper = upper;
        b.fine = kaRound(w * kaDefNumber(band, "fine", 0.0f));
        b.coarse = kaRound(w * kaDefNumber(band, "coarse", 0.0f));
        if (b.fine > 0) s.bands.append(b);
    };
    if (const JxVariantArray* list = step.asArray()) {
        for (uint32_t i = 0; i < list->count(); ++i) {
            const JxVariant& band = list->at(i);
            if (!band.asDictionary()) continue;
            addBand(kaRound(w * kaDefNumber(band, "lowerBound", 0.0f)), kaRound(w * kaDefNumber(band, "upperBound", 0.0f)),
                    band);
        }
    } else {
        // A step that isn't a list applies to the whole widget range.
        addBand(INT32_MIN, INT32_MAX, step);
    }
    return true;
}

KaParamView* KaSliderFactory::createSliderView(const ControlDef& key) {
    KaParamViewSetup setup;
    if (!kit_ || !computeSetup(key, setup)) return nullptr;
    XGWidget* templ = templates_[setup.globalEQ ? IKaParamViewKit::kGlobalEQTemplate : IKaParamViewKit::kSliderTemplate];
    if (!templ) return nullptr;
    return kit_->buildView(templ, setup, false);
}

KaParamView* KaSliderFactory::createSegmentedView(const ControlDef& key) {
    KaParamViewSetup setup;
    if (!kit_ || !computeSetup(key, setup)) return nullptr;
    XGWidget* templ = templates_[IKaParamViewKit::kSegmentedTemplate];
    if (!templ) return nullptr;
    return kit_->buildView(templ, setup, true);
}

KaParamView* KaSliderFactory::createParamView(const JxString& name, int32_t valueType, const JxVariant& minimum,
                                              const JxVariant& maximum, bool forceSlider) {
    ControlDef key;
    if (!kit_ || !resolve(name, valueType, minimum, maximum, forceSlider, key)) return nullptr;
    KaParamView* view = nullptr;
    ParamViewEntry* head = nullptr;
    if (table_.find(key, head)) {
        KaParamView* model = nullptr;
        // A widget without a parent is not in use and can be handed out again. If all are in use,
        // the last live view seen serves as the model to clone.
        for (ParamViewEntry* e = head; e; e = e->next) {
            if (!e->view) continue;
            model = e->view;
            if (!kit_->widgetOf(e->view)->getParent()) {
                view = e->view;
                break;
            }
        }
        if (!view) {
            if (model) view = kit_->cloneView(model);
            else view = key.controlType == "segmented" ? createSegmentedView(key) : createSliderView(key);
            if (!view) return nullptr;
            auto* entry = new ParamViewEntry{view, head->next};
            // Linked in behind the head, because table_ stores the head pointer and would
            // otherwise need updating.
            head->next = entry;
            entries_.append(entry);
        }
    } else {
        if (key.controlType == "segmented") {
            view = createSegmentedView(key);
        } else if (key.controlType == "slider") {
            view = createSliderView(key);
        }
        // Nothing is cached on failure, so a later request with the same key tries again.
        if (!view) return nullptr;
        auto* entry = new ParamViewEntry{view, nullptr};
        table_.insert(key, entry);
        entries_.append(entry);
    }
    // Runs for new and reused views alike, since a reused one may still carry the state of its
    // last user.
    kit_->resetView(view);
    // At its template's size again, whoever narrowed it last.
    XGWidget* widget = kit_->widgetOf(view);
    const XGWidget* templ = templates_[templateKindOf(key)];
    const XGRect size = templ ? templ->getFrame() : widget->getFrame();
    widget->setFrame(XGRect{0, 0, size.width(), size.height()}, false);
    return view;
}

void KaSliderFactory::releaseViews() {
    // The cache is emptied first: a view's destructor asks it about itself.
    std::vector<XGWidget*> unowned;
    for (uint32_t i = 0; i < entries_.count(); ++i) {
        ParamViewEntry* e = entries_.at(i);
        if (kit_ && e->view) {
            XGWidget* w = kit_->widgetOf(e->view);
            // Only parentless widgets are deleted at the end; one with a parent is left to that
            // parent.
            if (w && !w->getParent()) unowned.push_back(w);
        }
        delete e;
    }
    entries_.removeAll();
    table_.clear();
    for (XGWidget* w : unowned) delete w;
}
