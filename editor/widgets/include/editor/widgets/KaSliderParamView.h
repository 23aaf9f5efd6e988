#pragma once

// The parameter view for continuous parameters and discrete ones with many
// values: a slider, a number box with units that takes typed values, a
// value menu in place of the number box for labelled values (with colour
// swatches for the LED and cabinet colours) and a range label shown while a
// range thumb is dragged. User changes are quantised to the step bands;
// keys, wheel and number box step by the band the value lies in. Notifies
// kXGNotifyDragBegin, then kXGNotifyValueByUser for each change, then
// kXGNotifyDragEnd. UI thread only.

#include <cstdint>
#include <functional>
#include <vector>

#include "corelib/containers/JxArray.h"
#include "editor/widgets/KaParamView.h"
#include "xg/widgets/XGPopupMenuWidget.h"

class IJxLibraryItems;
class KaParamSlider;
class XGNumberTextEditWidget;
class XGTextMenuWidget;

class KaSliderParamView : public KaParamView, public XGPopupMenuWidget::IDrawItemDelegate {
public:
    static constexpr uint32_t kSliderId = 0x736C6472;  // "sldr"
    static constexpr uint32_t kEditId = 0x65646974;    // "edit"
    static constexpr uint32_t kMenuId = 0x6D656E75;    // "menu"
    static constexpr uint32_t kRangeLabelId = 0x6D6D6C62;  // "mmlb"
    // Discrete-state tables and value menus stop at this many entries.
    static constexpr int kMaxListed = 4096;

    struct StepInfo {
        int32_t lower = 0, upper = 0, fine = 0, coarse = 0;
    };
    struct DiscreteState {
        int32_t index = 0;
        float displayValue = 0;
        float dspValue = 0;
        int32_t selectable = 1;
    };

    explicit KaSliderParamView(uint32_t id);
    ~KaSliderParamView() override;

    void setStepBands(const JxArray<StepInfo>& bands) { bands_.assign(bands); }
    const JxArray<StepInfo>& stepBands() const { return bands_; }
    // Only when the state count is not 0 and the value type is not float.
    void buildDiscreteStates();
    // Labels "%d: %s" of the unit's impulse responses of the model, "<EMPTY>"
    // where the librarian has no name.
    void setIRNames(IJxLibraryItems* items, uint32_t modelId);
    // The same through any name look-up (0 and the name, or a failure).
    using ItemNameFn = std::function<int32_t(const JxString& locator, JxString& name)>;
    void setIRNames(const ItemNameFn& itemName, uint32_t modelId);
    void beginValueEntry();

    KaParamSlider* slider() const { return slider_; }
    XGNumberTextEditWidget* numberBox() const { return edit_; }
    XGTextMenuWidget* valueMenu() const { return menu_; }
    XGWidget* rangeLabel() const { return rangeLabel_; }
    int stateCount() const { return stateCount_; }
    const std::vector<DiscreteState>& states() const { return states_; }
    int controllerRangeMinimum() const { return ctrlMin_; }
    int controllerRangeMaximum() const { return ctrlMax_; }
    float dspToDisplayScale() const { return scale_; }
    // The colour of a value of "footswitchLED" or "tembrel_color"; false for others.
    static bool swatchColor(const JxString& control, int value, XGColor* colour);

    // ---- parameter view ----
    void reset() override;
    void setViewBackgroundColor(const XGColor& colour, bool redraw) override;
    void setLabelColor(const XGColor& colour, bool redraw) override;
    void setLabel(const char* text, bool redraw) override;
    void setWidgetRange(int minimum, int maximum) override;
    void setDisplayRange(float displayMin, float displayMax, float zero, float scale,
                         const KaWidgetDisplayFormat& format, XGConverterFn converter = nullptr) override;
    void setValueType(int32_t type, float dspMin, float dspMax, XGConverterFn converter = nullptr) override;
    void setDefaultValue(float dspValue) override;
    void setValueFromVariant(const JxVariant& value, bool redraw) override;
    void setAssignment(int32_t kind, int32_t switchIndex, bool redraw) override;
    void setRangeMin(const JxVariant& dspValue, bool redraw) override;
    void setRangeMax(const JxVariant& dspValue, bool redraw) override;
    void setDimmed(bool on, bool redraw) override;
    float valueAtX(int x) override;
    int xForValue(int widgetValue) override;
    void showRangeFeedback(bool show, bool isMinimum) override;
    void bindChildWidgets() override;
    void setValueLabels(const JxArray<JxString>& labels) override;

    // ---- widget ----
    XGWidget* clone(bool deep) override;
    void copyFrom(XGWidget* source, bool deep) override;
    void setValue(int value, int code, bool redraw) override;
    void onMouseWheel(const XGPoint& p, int notches, uint32_t modifiers) override;
    void onCommand(uint32_t command, void* argument) override;
    void onChildNotify(int code, XGWidget* source, void* data) override;
    bool drawItem(XGPopupMenuWidget* menu, XGPopupMenuWidget::DRAWITEMINFO* info) override;

    // The converters over the discrete-state table (linear while there is none).
    static void stateNormalizer(int direction, int* integer, float* real, float lo, float hi, int minimum,
                                int maximum, XGWidget* widget);
    static void stateDisplayConverter(int direction, int* integer, float* real, float lo, float hi, int minimum,
                                      int maximum, XGWidget* widget);

private:
    int snapped(int value) const;
    void applySteps(int value);
    void rebuildMenu();
    void resizeMenuToText();
    void refreshChildColors(bool redraw);
    void refreshRangeLabel(bool isMinimum);
    void dropStates();
    void markAllDirty();
    void setChildRanges(int minimum, int maximum);
    bool isColourControl() const;

    KaParamSlider* slider_ = nullptr;
    XGNumberTextEditWidget* edit_ = nullptr;
    XGTextMenuWidget* menu_ = nullptr;
    XGWidget* rangeLabel_ = nullptr;
    JxArray<StepInfo> bands_{8};
    std::vector<DiscreteState> states_;
    int stateCount_ = 0;
    int ctrlMin_ = INT32_MIN;
    int ctrlMax_ = INT32_MAX;
    float scale_ = 1.0f;
};
