/*
 * Turns loosely typed variants into the value types a parameter definition uses: 0 for int32, 1
 * for float, 2 for bool and 3 for string. coerceToValueType rewrites a variant in place and falls
 * back to zero. The coerceParamValue overloads write to a separate result instead: the one taking
 * names finds the definition and passes it to the other. In coerceAnyScalar, numbers are clamped
 * to the parameter's range, and an input that cannot be used gives the parameter's default with
 * usable set to false.
 */
#include <climits>
#include <cmath>

#include "edlib/presets/JxEdLibModelDefs.h"

namespace {

// Half away from zero in single precision, then toward zero. Out of range
// values saturate and NaN gives 0 instead of an undefined conversion.
int32_t roundToInt32(float f) {
    if (std::isnan(f)) return 0;
    // 2.5 becomes 3.0 and ends as 3, -2.5 ends as -3, and 2.4 becomes 2.9 and is cut to 2.
    float r = f < 0 ? f - 0.5f : f + 0.5f;
    // INT32_MAX has no exact float, so the bound is 2^31, the first float too large for an int32.
    if (r >= 2147483648.0f) return INT32_MAX;
    if (r <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(r);
}

float floatOf(const JxVariant& v) { return variantToFloat(v, 0.0f); }

bool isNonZeroInteger(const JxVariant& v) { return v.toInt64() != 0 || v.toUInt64() != 0; }

}  // namespace

void coerceToValueType(JxVariant& value, int32_t vt) {
    const int32_t type = value.type();
    const bool integer = value.isInteger();
    switch (vt) {
    case 0:
        // Integers of other widths are kept too, so the result need not be a kInt32.
        if (integer) return;
        if (type == JxVariant::kFloat) value = JxVariant(roundToInt32(floatOf(value)));
        else if (type == JxVariant::kBool) value = JxVariant(int32_t(value.toBool() ? 1 : 0));
        else value = JxVariant(int32_t(0));
        return;
    case 1:
        if (type == JxVariant::kFloat) return;
        if (integer) value = JxVariant(static_cast<float>(value.toInt32()));
        else if (type == JxVariant::kBool) value = JxVariant(value.toBool() ? 1.0f : 0.0f);
        else value = JxVariant(0.0f);
        return;
    // Each non-zero float is true here, however small, while coerceAnyScalar wants more than
    // 0.001: 0.0005 is true here and false there.
    case 2:
        if (type == JxVariant::kBool) return;
        if (integer) value = JxVariant(value.toInt32() != 0);
        else if (type == JxVariant::kFloat) value = JxVariant(floatOf(value) != 0.0f || std::isnan(floatOf(value)));
        else value = JxVariant(false);
        return;
    default:
        value = JxVariant(int32_t(0));
        return;
    }
}

bool JxEdLibModelDefs::coerceParamValue(const JxString& model, const JxString& param,
                                        const JxVariant& in, JxVariant& out, bool anyDevice) {
    // An unknown model or parameter leaves out null. It is cleared before in is read, so the two
    // must be different objects here, unlike in the other overload.
    out = JxVariant();
    ModelDef* def = findModel(model, anyDevice);
    ParamDef* p = def ? def->findParam(param) : nullptr;
    return p && coerceParamValue(*p, in, out);
}

bool JxEdLibModelDefs::coerceParamValue(const ParamDef& param, const JxVariant& in, JxVariant& out) {
    // Each way assigns out once; in is read in full before that, so out may be in.
    switch (param.valueType()) {
    case 0:
    case 1:
    case 2: {
        const CoercedValue c = coerceParamScalar(param, in);
        if (c.type == JxVariant::kInt32) out = JxVariant(c.i);
        else if (c.type == JxVariant::kFloat) out = JxVariant(c.f);
        else out = JxVariant(c.b);
        return c.usable;
    }
    case 3:
        if (in.type() == JxVariant::kString) {
            if (&out != &in) out = in;
        } else {
            out = JxVariant(in.toDisplayString());
        }
        return true;
    // An unknown value type gives null and still counts as success.
    default:
        out = JxVariant();
        return true;
    }
}

// The scalar types' coercion, which coerceParamValue gives as a variant.
JxEdLibModelDefs::CoercedValue JxEdLibModelDefs::coerceAnyScalar(const ParamDef& param, const JxVariant& in) {
    const ParamDef* p = &param;
    const int32_t type = in.type();
    CoercedValue out{JxVariant::kNull, 0, 0.0f, false};
    switch (p->valueType()) {
    case 0: {
        int32_t v;
        if (type == JxVariant::kInt32) {
            v = in.toInt32();
        } else if (type == JxVariant::kBool) {
            v = in.toBool() ? 1 : 0;
        } else if (in.isInteger() && !(in.toInt32() == 0 && isNonZeroInteger(in))) {
            // A 0 from toInt32 is accepted only when the 64-bit readings are 0 too; otherwise the
            // integer did not fit.
            v = in.toInt32();
        } else if (type == JxVariant::kFloat) {
            v = roundToInt32(floatOf(in));
        } else {
            // Unusable, or an integer beyond the int32 range.
            out.type = JxVariant::kInt32;
            // The default is given as it stands, without the clamping below.
            out.i = p->defaultValue().toInt32();
            out.usable = false;
            return out;
        }
        // Clamping follows the rounding: with a range of 0 to 127, 126.6 gives 127 and 200 gives
        // 127 too.
        if (v < p->minInt_) v = p->minInt_;
        else if (v > p->maxInt_) v = p->maxInt_;
        out.type = JxVariant::kInt32;
        out.i = v;
        return out;
    }
    case 1: {
        float v;
        if (type == JxVariant::kFloat) {
            v = floatOf(in);
        } else if (in.isInteger()) {
            v = static_cast<float>(in.toInt32());
        } else {
            const JxVariant& d = p->defaultValue();
            out.type = JxVariant::kFloat;
            // A default that is not a float is not converted but gives 0.
            out.f = d.type() == JxVariant::kFloat ? floatOf(d) : 0.0f;
            out.usable = false;
            return out;
        }
        if (p->minFloat_ > v) v = p->minFloat_;
        else if (v > p->maxFloat_) v = p->maxFloat_;
        out.type = JxVariant::kFloat;
        out.f = v;
        return out;
    }
    case 2:
        out.type = JxVariant::kBool;
        if (type == JxVariant::kBool) out.b = in.toBool();
        else if (in.isInteger()) out.b = isNonZeroInteger(in);
        else if (type == JxVariant::kFloat) out.b = floatOf(in) > 0.001f;
        else {
            out.b = p->defaultValue().toBool();
            out.usable = false;
        }
        return out;
    case 3:
        out.type = JxVariant::kString;
        return out;
    default:
        return out;
    }
}
