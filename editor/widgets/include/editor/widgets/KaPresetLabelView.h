#pragma once

#include "xg/widgets/XGPanelWidget.h"

class XGTextEditWidget;
class XGTextWidget;
class IJxUnitState;

// The header's preset label ("pnvw"): the preset's number "pidx" and its
// name "pnam" (at most 16 characters, italic while modified), each as wide
// as its text, the view as wide as both.
class KaPresetLabelView : public XGPanelWidget {
public:
    static constexpr unsigned kNameLimit = 16;

    explicit KaPresetLabelView(uint32_t id);
    ~KaPresetLabelView() override;
    void onCommand(uint32_t command, void* argument) override;

    // A negative index shows no number. The librarian is not used.
    void setPreset(int index, const char* name, bool modified, IJxUnitState* librarian);
    void setName(const char* name, bool redraw);
    void layoutLabels(bool redraw);

    XGTextWidget* numberText() const { return number_; }
    XGTextEditWidget* nameEdit() const { return name_; }

private:
    XGTextWidget* number_ = nullptr;
    XGTextEditWidget* name_ = nullptr;
    XGFont normalFont_;
    int normalSize_ = 0;
    XGFont editedFont_;
    int editedSize_ = 0;
};
