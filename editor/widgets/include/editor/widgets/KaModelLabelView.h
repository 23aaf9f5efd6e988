#pragma once

#include "editor/models/KaModelCatalog.h"
#include "xg/widgets/XGPanelWidget.h"

class XGTextWidget;

// The inspector's model label ("mlab"): the group image "mimg", the group
// name "mcat" in the group's colour and the model's name "mnam" side by
// side, dimmed while the block is bypassed. It takes its children's clicks.
class KaModelLabelView : public XGPanelWidget {
public:
    explicit KaModelLabelView(uint32_t id);
    ~KaModelLabelView() override;
    void onCommand(uint32_t command, void* argument) override;

    // Nothing without "mnam" or "mimg"; without a model only the dimming.
    void setModel(KaModelCatalog::ModelObj* model, bool dimmed);
    void setDimmed(bool dimmed, bool redraw);

    XGImageWidget* imageWidget() const { return image_; }
    XGTextWidget* groupText() const { return group_; }
    XGTextWidget* nameText() const { return name_; }

private:
    XGImageWidget* image_ = nullptr;
    XGTextWidget* group_ = nullptr;
    XGTextWidget* name_ = nullptr;
};
