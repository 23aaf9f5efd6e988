#pragma once

// Turns one model parameter into a ready parameter view: reads the control
// catalogue "KaControls.json", keeps the three view templates, chooses a
// slider or a row of segment buttons, computes the value ranges, step bands
// and display format, and hands views out from a cache of 199 buckets so a
// parameter pane is rebuilt quickly. One per application; UI thread only.
//
// The views themselves are editor widgets; the factory reaches them only
// through IKaParamViewKit, which the widgets library supplies.

#include <cstdint>

#include "corelib/containers/JxArray.h"
#include "corelib/containers/JxHashTable.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"
#include "editor/models/KaWidgetDisplayFormat.h"

class JxApp;
class JxBuffer;
class JxXGWidgetFactory;
class KaParamView;
class XGWidget;

// What the factory computed for one view: ranges in display and widget
// units, the converters' DSP range, the step bands and the format.
struct KaParamViewSetup {
    struct StepBand {
        int32_t lower = 0, upper = 0, fine = 0, coarse = 0;
    };
    JxString key;
    int32_t valueType = 1;
    float dspMin = 0, dspMax = 0;
    bool discrete = false;
    bool allowStates = false;
    bool globalEQ = false;  // the key ends "_GEQ": the global EQ template
    KaWidgetDisplayFormat format;
    float scale = 1.0f;
    float displayMin = 0, displayMax = 0, zero = 0;
    int32_t widgetMin = 0, widgetMax = 0;
    JxArray<StepBand> bands{8};
};

// The widgets library's side of the factory.
class IKaParamViewKit {
public:
    enum TemplateKind : int { kSliderTemplate = 0, kGlobalEQTemplate = 1, kSegmentedTemplate = 2 };
    virtual ~IKaParamViewKit() = default;
    // True when root is of the class the kind of template needs.
    virtual bool acceptsTemplate(int kind, XGWidget* root) = 0;
    // A deep clone of the template configured from setup; null when it cannot be made.
    virtual KaParamView* buildView(XGWidget* templateRoot, const KaParamViewSetup& setup, bool segmented) = 0;
    virtual KaParamView* cloneView(KaParamView* view) = 0;
    virtual void resetView(KaParamView* view) = 0;
    virtual XGWidget* widgetOf(KaParamView* view) = 0;
};

class KaSliderFactory {
public:
    struct ControlDef {
        JxString name;  // after alias resolution
        int32_t valueType = 0;
        JxVariant minimum, maximum;
        JxString controlType;  // "slider" or "segmented"
        bool operator==(const ControlDef& other) const;
        uint32_t hash() const;
    };
    struct ParamViewEntry {
        KaParamView* view = nullptr;
        ParamViewEntry* next = nullptr;
    };

    // kit is borrowed and outlives the factory.
    explicit KaSliderFactory(IKaParamViewKit* kit);
    // Deletes no view that was handed out (see releaseViews); the templates go.
    ~KaSliderFactory();
    KaSliderFactory(const KaSliderFactory&) = delete;
    KaSliderFactory& operator=(const KaSliderFactory&) = delete;

    // The application's widget factory and resources folder.
    bool init(JxApp* app);
    // Loads the templates through widgets (may be null: none), then reads
    // "KaControls.json" from the folder. False only when the file was read
    // and does not parse; a missing file leaves no control defined.
    bool init(JxXGWidgetFactory* widgets, const JxString& resourceFolder);
    // The two halves of init: the templates (none without widgets), and the
    // catalogue from its text (false when it does not parse; controls null).
    void loadTemplates(JxXGWidgetFactory* widgets);
    bool parseControls(const JxBuffer& text);

    // A reset view at (0, 0) without parent, or null (unknown control,
    // unusable definition, "isDiscrete" against the value type, unknown
    // "controlType", missing template). minimum and maximum in DSP units.
    KaParamView* createParamView(const JxString& name, int32_t valueType, const JxVariant& minimum,
                                 const JxVariant& maximum, bool forceSlider);
    KaParamView* createSliderView(const ControlDef& key);
    KaParamView* createSegmentedView(const ControlDef& key);
    // Deletes every cached view without a parent and forgets the others,
    // which their parents own from now on; the cache is emptied.
    void releaseViews();
    // A view's destructor tells every factory: a view deleted with its
    // parent's widgets is never handed out or touched again.
    static void viewDestroyed(KaParamView* view);

    // The choice and computation of a view for a key: false when the
    // definition gives no view.
    bool computeSetup(const ControlDef& key, KaParamViewSetup& setup) const;
    // The key for a request: alias resolved and control type chosen; false
    // when there are no controls.
    bool resolve(const JxString& name, int32_t valueType, const JxVariant& minimum, const JxVariant& maximum,
                 bool forceSlider, ControlDef& key) const;

    const JxVariant& controls() const { return controls_; }
    XGWidget* templateView(int kind) const { return templates_[kind]; }
    uint32_t cachedKeyCount() const { return table_.count(); }
    uint32_t cachedViewCount() const { return entries_.count(); }
    static constexpr uint32_t kBuckets = 199;

private:
    IKaParamViewKit* kit_;
    JxVariant controls_;
    XGWidget* templates_[3] = {nullptr, nullptr, nullptr};
    JxHashTable<ControlDef, ParamViewEntry*> table_{kBuckets};
    JxArray<ParamViewEntry*> entries_{8};
};

template <>
struct JxHashTraits<KaSliderFactory::ControlDef> {
    static uint32_t hash(const KaSliderFactory::ControlDef& key) { return key.hash(); }
    static bool equal(const KaSliderFactory::ControlDef& a, const KaSliderFactory::ControlDef& b) { return a == b; }
};
