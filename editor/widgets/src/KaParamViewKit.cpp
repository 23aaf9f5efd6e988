/*
 * Turns template widgets into configured parameter views. A caller can test a template's type
 * first; building then clones the template, so the template itself is not changed by the setup.
 * The clone gets its ranges before its value type, and a slider view also gets its step bands
 * before its value is applied again, because the steps are worked out from them. A missing or
 * wrongly typed template gives null instead of a view.
 */
#include "editor/widgets/KaParamViewKit.h"

#include <algorithm>
#include <climits>

#include "editor/widgets/KaParamSlider.h"
#include "editor/widgets/KaSegmentedParamView.h"
#include "editor/widgets/KaSliderParamView.h"

bool KaParamViewKit::acceptsTemplate(int kind, XGWidget* root) {
    if (kind == kSegmentedTemplate) return dynamic_cast<KaSegmentedParamView*>(root) != nullptr;
    return dynamic_cast<KaSliderParamView*>(root) != nullptr;
}

KaParamView* KaParamViewKit::buildView(XGWidget* templateRoot, const KaParamViewSetup& s, bool segmented) {
    if (!templateRoot) return nullptr;
    if (segmented) {
        auto* t = dynamic_cast<KaSegmentedParamView*>(templateRoot);
        if (!t) return nullptr;
        auto* view = static_cast<KaSegmentedParamView*>(t->clone(true));
        // A segmented view counts from 0, so widgetMin 2 and widgetMax 5 become the range 0 to 3.
        // The subtraction is done in 64 bits because the span can exceed an int: -1 to 2147483647
        // would be 2147483648 and is clamped to 2147483647.
        const int span = static_cast<int>(std::clamp<int64_t>(int64_t(s.widgetMax) - s.widgetMin, INT32_MIN, INT32_MAX));
        view->setWidgetRange(0, span);
        view->setDisplayRange(s.displayMin, s.displayMax, s.zero, s.scale, s.format);
        view->setValueType(s.valueType, s.dspMin, s.dspMax);
        return view;
    }
    auto* t = dynamic_cast<KaSliderParamView*>(templateRoot);
    if (!t) return nullptr;
    auto* view = static_cast<KaSliderParamView*>(t->clone(true));
    view->setWidgetRange(s.widgetMin, s.widgetMax);
    view->setDisplayRange(s.displayMin, s.displayMax, s.zero, s.scale, s.format);
    view->setValueType(s.valueType, s.dspMin, s.dspMax);
    JxArray<KaSliderParamView::StepInfo> bands;
    for (uint32_t i = 0; i < s.bands.count(); ++i) {
        const KaParamViewSetup::StepBand& b = s.bands.at(i);
        bands.append(KaSliderParamView::StepInfo{b.lower, b.upper, b.fine, b.coarse});
    }
    view->setStepBands(bands);
    if (s.discrete && s.allowStates) view->buildDiscreteStates();
    if (KaParamSlider* slider = view->slider()) {
        slider->setTrackBand(XGRect{0, 18, 0, s.globalEQ ? 30 : 40});
        // Steps for the value shown now, from the bands just given.
        view->markValueDirty();
        view->setValue(view->getValue(), 0, false);
    }
    return view;
}

KaParamView* KaParamViewKit::cloneView(KaParamView* view) {
    return view ? dynamic_cast<KaParamView*>(view->clone(true)) : nullptr;
}

void KaParamViewKit::resetView(KaParamView* view) {
    if (view) view->reset();
}

XGWidget* KaParamViewKit::widgetOf(KaParamView* view) { return view; }

KaParamViewKit& kaParamViewKit() {
    // Built on the first call and shared by every caller after that.
    static KaParamViewKit kit;
    return kit;
}
