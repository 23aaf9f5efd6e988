#pragma once

// The widget that shows and edits one model parameter: a name label, a
// value control (slider or segment buttons, from the subclasses), the
// controller-assignment icon, two range thumbs for the controller's minimum
// and maximum, and a link button that swaps the view with a paired view. It
// holds the parameter's identity, its converters between widget position,
// DSP value and display value, and its display format, and turns gestures
// into notifications 100 to 105 for the parameter pane. UI thread only.

#include <cstdint>

#include "corelib/containers/JxArray.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"
#include "editor/models/KaWidgetDisplayFormat.h"
#include "xg/widgets/XGPanelWidget.h"

class KaMinMaxThumb;
class XGTextWidget;

enum KaParamViewNotification : int {
    kKaNotifyLinkSwap = 100,
    kKaNotifyAssignMenu = 101,  // data: XGPoint in view coordinates
    kKaNotifyAssignQuick = 102,
    kKaNotifyRangeMin = 103,
    kKaNotifyRangeMax = 104,
    kKaNotifyRangeReset = 105,
};

class KaParamView : public XGPanelWidget {
public:
    static constexpr uint32_t kNameId = 0x6E616D65;      // "name"
    static constexpr uint32_t kAssignId = 0x6374726C;    // "ctrl"
    static constexpr uint32_t kLinkId = 0x73796E63;      // "sync"
    static constexpr uint32_t kMinThumbId = 0x6D696E76;  // "minv"
    static constexpr uint32_t kMaxThumbId = 0x6D617876;  // "maxv"

    explicit KaParamView(uint32_t id);
    ~KaParamView() override;

    // ---- parameter view operations ----
    // Forgets the link, shows and enables the view, clears the assignment,
    // dimming and higher resolution. Every view handed out is reset.
    virtual void reset();
    virtual void setViewBackgroundColor(const XGColor& colour, bool redraw);
    virtual void setLabelColor(const XGColor& colour, bool redraw);
    virtual void setLabel(const char* text, bool redraw);
    virtual void setAlternateLabelColor(const XGColor& colour, bool redraw);
    virtual void setWidgetRange(int minimum, int maximum);
    // converter null: the linear one.
    virtual void setDisplayRange(float displayMin, float displayMax, float zero, float scale,
                                 const KaWidgetDisplayFormat& format, XGConverterFn converter = nullptr);
    virtual void setValueType(int32_t type, float dspMin, float dspMax, XGConverterFn converter = nullptr);
    // Sets the value from the DSP value (the view notifies 4) and keeps it as the default.
    virtual void setDefaultValue(float dspValue);
    // Null or an empty string is ignored; the value is set as DSP value, by program.
    virtual void setValueFromVariant(const JxVariant& value, bool redraw);
    // int32 (rounded), float (0 below 1e-7), bool or null by the value type.
    virtual JxVariant valueAsVariant();
    virtual void setParamId(const JxString& id) { paramId_ = id; }
    virtual JxString paramId() const { return paramId_; }
    virtual int32_t valueType() const { return valueType_; }
    virtual bool isGlobalSetting() const { return globalSetting_; }
    virtual void setGlobalSetting(bool on) { globalSetting_ = on; }
    virtual JxString controlName() const { return format_.name(); }
    virtual void setAssignable(bool on);
    virtual bool isAssignable() const { return assignable_; }
    // kind: the controller kind (0 and 11 show no range); switchIndex is kept.
    virtual void setAssignment(int32_t kind, int32_t switchIndex, bool redraw);
    virtual void setRangeMin(const JxVariant& dspValue, bool redraw);
    virtual void setRangeMax(const JxVariant& dspValue, bool redraw);
    virtual void setDimmed(bool on, bool redraw);
    virtual bool isHighlighted() const;
    // The DSP value under x (view coordinates).
    virtual float valueAtX(int x);
    virtual int xForValue(int widgetValue);
    virtual void showRangeFeedback(bool show, bool isMinimum);
    virtual void bindChildWidgets();
    virtual void setValueLabels(const JxArray<JxString>& labels);
    virtual void updateAssignIndicator(bool redraw);
    virtual void updateLabelColor(bool redraw);

    // other shares this view's place; null unlinks. The partner is moved
    // here, marked secondary and linked back; one of the two shows at a time.
    void linkView(KaParamView* other, const JxString& linkedParamId);
    // The DSP value of a thumb by the value type; null without that thumb.
    JxVariant rangeValue(bool isMinimum);

    // ---- widget operations ----
    void copyFrom(XGWidget* source, bool deep) override;
    void setFrame(const XGRect& frame, bool redraw) override;
    void drawOverlay(XGDrawContext* dc) override;
    void onMouseDown(const XGPoint& p, int button, uint32_t modifiers) override;
    void onChildNotify(int code, XGWidget* source, void* data) override;
    void onCommand(uint32_t command, void* argument) override;

    // The modifiers of a press that a child ignored, for the click that follows.
    void notePressModifiers(uint32_t modifiers) { pressModifiers_ = modifiers; }
    // The converter every view installs unless told otherwise: linear,
    // rounded half away from zero and saturated.
    static void linearConverter(int direction, int* integer, float* real, float lo, float hi, int minimum,
                                int maximum, XGWidget* widget);

    const KaWidgetDisplayFormat& displayFormat() const { return format_; }
    KaWidgetDisplayFormat& displayFormat() { return format_; }
    float defaultValue() const { return default_; }
    int32_t controllerKind() const { return kind_; }
    bool isDimmed() const { return dimmed_; }
    bool isSecondary() const { return secondary_; }
    KaParamView* linkedView() const { return linked_; }
    const JxString& linkedParamId() const { return linkedId_; }
    const XGColor& labelColor() const { return labelColour_; }
    XGTextWidget* nameLabel() const { return name_; }
    XGWidget* assignIcon() const { return assign_; }
    XGWidget* linkButton() const { return link_; }
    KaMinMaxThumb* minimumThumb() const { return minThumb_; }
    KaMinMaxThumb* maximumThumb() const { return maxThumb_; }
    XGWidget* focusChild() const { return focus_; }

protected:
    // Restores the default as a user change (D, Ctrl+click).
    void restoreDefault();
    // The label colour as shown: dimmed multiplies by 0.55.
    XGColor effectiveLabelColor() const;
    void setFocusChild(XGWidget* child) { focus_ = child; }
    static XGColor scaled(const XGColor& c, float factor);

    XGTextWidget* name_ = nullptr;
    XGWidget* assign_ = nullptr;
    XGWidget* link_ = nullptr;
    KaMinMaxThumb* minThumb_ = nullptr;
    KaMinMaxThumb* maxThumb_ = nullptr;
    XGWidget* focus_ = nullptr;
    KaWidgetDisplayFormat format_;
    JxString paramId_;
    int32_t valueType_ = 1;
    bool globalSetting_ = false;
    XGColor labelColour_{0xD0, 0xD0, 0xD0, 255};
    XGColor altLabelColour_{0xD0, 0xD0, 0xD0, 255};
    bool assignable_ = true;
    bool dimmed_ = false;
    float default_ = 0;
    int32_t kind_ = 0;
    int32_t switchIndex_ = -1;
    bool secondary_ = false;
    KaParamView* linked_ = nullptr;
    JxString linkedId_;
    uint32_t pressModifiers_ = 0;

private:
    void swapToLinked();
};
