#pragma once

// The text of a parameter's display value: a printf format with and without
// units, ranges with their own formats and unit multipliers, or value labels
// for discrete parameters. Loaded from a control definition of
// "KaControls.json"; every parameter view embeds one. UI thread only.

#include <cstddef>
#include <cstdint>

#include "corelib/containers/JxArray.h"
#include "corelib/text/JxString.h"

class JxVariant;

class KaWidgetDisplayFormat {
public:
    struct FormatForRange {
        float lowerBound = 0;
        float upperBound = 0;
        float unitsMultiplier = 1.0f;
        JxString format;
        JxString formatUnits;
    };

    KaWidgetDisplayFormat();
    KaWidgetDisplayFormat(const KaWidgetDisplayFormat& other);
    KaWidgetDisplayFormat& operator=(const KaWidgetDisplayFormat& other);
    virtual ~KaWidgetDisplayFormat();

    // Fills the format from a definition object (a non-object reads as empty).
    // A printf format that does not fit the value kind (anything but at most
    // one integer conversion for discrete values, one floating conversion
    // otherwise) is refused with a line on stderr and the kind's default used.
    void load(const JxString& key, const JxVariant& definition);
    // Writes the NUL-terminated text into buffer, cut to fit; nothing for size 0.
    void format(float displayValue, bool withUnits, char* buffer, size_t size) const;
    JxString text(float displayValue, bool withUnits) const;
    // Also empties both plain formats, resets the multiplier and drops the labels.
    void addRange(float lower, float upper, float multiplier, const JxString& format, const JxString& formatUnits);
    // The format becomes discrete, its formats and ranges are dropped, the labels replaced.
    // keepRanges: the ranges stay for the values no label covers (below 0 or past the last).
    void setValueLabels(const JxArray<JxString>& labels, bool keepRanges = false);

    // A value that prints as zero never carries a sign. The format must hold
    // one integer (formatInt) or floating (formatFloat) conversion at most.
    static JxString formatInt(const JxString& format, int32_t n);
    static JxString formatFloat(const JxString& format, float x);
    // True when the format holds at most one conversion and it is of the kind
    // (integer when discrete, floating otherwise), with no "*", "%s" or "%n".
    static bool isSafeFormat(const char* format, bool discrete);

    const JxString& name() const { return name_; }
    bool isDiscrete() const { return discrete_; }
    const JxString& plainFormat() const { return format_; }
    const JxString& unitsFormat() const { return formatUnits_; }
    float unitsMultiplier() const { return multiplier_; }
    const JxArray<FormatForRange>& ranges() const { return ranges_; }
    const JxArray<JxString>& valueLabels() const { return labels_; }
    bool hasLabels() const { return labels_.count() > 0; }

    void setBracketed(bool on) { bracketed_ = on; }
    bool isBracketed() const { return bracketed_; }
    bool canDisplayHigherRes() const { return canHigherRes_; }
    // Received values shown at their own resolution around reference.
    void setHigherRes(bool active, float reference) {
        higherResActive_ = active;
        reference_ = reference;
    }
    bool isHigherResActive() const { return higherResActive_; }
    float referenceValue() const { return reference_; }
    // While set, neither brackets nor the higher resolution apply.
    void setPlain(bool on) { plain_ = on; }
    bool isPlain() const { return plain_; }

private:
    JxString name_;
    bool discrete_ = false;
    JxString format_{"0.2f"};
    JxString formatUnits_{"0.2f"};
    float multiplier_ = 1.0f;
    JxArray<FormatForRange> ranges_{8};
    JxArray<JxString> labels_{8};
    bool bracketed_ = false;
    bool canHigherRes_ = false;
    bool higherResActive_ = false;
    float reference_ = 0;
    bool plain_ = false;
};
