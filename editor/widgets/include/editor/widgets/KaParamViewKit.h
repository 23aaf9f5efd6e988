#pragma once

// The widgets' side of the slider factory: template classes, building a
// configured view from a template, cloning and resetting views.

#include "editor/models/KaSliderFactory.h"

class KaParamViewKit final : public IKaParamViewKit {
public:
    bool acceptsTemplate(int kind, XGWidget* root) override;
    KaParamView* buildView(XGWidget* templateRoot, const KaParamViewSetup& setup, bool segmented) override;
    KaParamView* cloneView(KaParamView* view) override;
    void resetView(KaParamView* view) override;
    XGWidget* widgetOf(KaParamView* view) override;
};

// The process's kit (stateless); the application hands it to its factory.
KaParamViewKit& kaParamViewKit();
