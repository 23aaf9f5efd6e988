#pragma once

// The parameter view for parameters with few values: a row of segment
// buttons, one per value, labelled through the display format. UI thread only.

#include "editor/widgets/KaParamView.h"

class KaParamSegmentWidget;

class KaSegmentedParamView : public KaParamView {
public:
    static constexpr uint32_t kRowId = 0x72616469;  // "radi"

    explicit KaSegmentedParamView(uint32_t id);

    KaParamSegmentWidget* buttonRow() const { return row_; }
    // The labels from the format for every value of the row.
    void rebuildLabels();

    void setViewBackgroundColor(const XGColor& colour, bool redraw) override;
    void setLabelColor(const XGColor& colour, bool redraw) override;
    void setLabel(const char* text, bool redraw) override;
    void setWidgetRange(int minimum, int maximum) override;
    void setDisplayRange(float displayMin, float displayMax, float zero, float scale,
                         const KaWidgetDisplayFormat& format, XGConverterFn converter = nullptr) override;
    void setValueType(int32_t type, float dspMin, float dspMax, XGConverterFn converter = nullptr) override;
    void setRangeMin(const JxVariant& dspValue, bool redraw) override;
    void setRangeMax(const JxVariant& dspValue, bool redraw) override;
    void setDimmed(bool on, bool redraw) override;
    float valueAtX(int x) override;
    int xForValue(int index) override;
    void bindChildWidgets() override;
    void setValueLabels(const JxArray<JxString>& labels) override;

    XGWidget* clone(bool deep) override;
    void copyFrom(XGWidget* source, bool deep) override;
    void setValue(int value, int code, bool redraw) override;
    void onChildNotify(int code, XGWidget* source, void* data) override;
    void onCommand(uint32_t command, void* argument) override;

private:
    void refreshButtonColors();
    void markAllDirty();

    KaParamSegmentWidget* row_ = nullptr;
};
