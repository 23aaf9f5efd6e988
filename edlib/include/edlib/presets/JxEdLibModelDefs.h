#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "corelib/containers/JxArray.h"
#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxHashTable.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"
#include "corelib/threads/JxLock.h"
#include "edlib/presets/JxEdLibParamGroup.h"

// The catalogue of processing models and their parameters ("symbolicID",
// "params", "devices", "exclude_devices"; every other key is kept and read
// through getProperty). Filled by load/build at start, before other threads
// use it; then setDevice, findModel, coerceParamValue and getParamDefault may
// be called from any thread (the lock guards the lists and the table).
// Definitions do not change after loading, so the ModelDef and ParamDef
// pointers handed out stay valid for the catalogue's life.
class JxEdLibModelDefs {
public:
    class ParamDef {
    public:
        // Takes the definition as it stands: "symbolicID", "valueType", "min",
        // "max" and "default" are read once here, since a preset's conversion
        // asks for them per value.
        explicit ParamDef(JxVariant* definition);
        virtual ~ParamDef() = default;
        // The key's value, or a shared null (never modified by callers).
        const JxVariant& getProperty(const char* key) const;
        const JxVariant* definition() const { return definition_; }
        const JxVariant& id() const { return id_; }
        int32_t valueType() const { return valueType_; }
        const JxVariant& minimum() const { return min_; }
        const JxVariant& maximum() const { return max_; }
        const JxVariant& defaultValue() const { return default_; }
        // Its place in its model's definition order (paramAt's index).
        uint32_t index() const { return index_; }

    private:
        friend class JxEdLibModelDefs;
        JxVariant* definition_;  // inside a loaded root, borrowed
        JxVariant id_;
        int32_t valueType_ = 0;
        JxVariant min_, max_, default_;
        // The range as coerceParamValue clamps to, read once.
        int32_t minInt_ = 0, maxInt_ = 0;
        float minFloat_ = 0.0f, maxFloat_ = 0.0f;
        uint32_t index_ = 0;
    };

    class ModelDef {
    public:
        explicit ModelDef(JxVariant* definition);
        virtual ~ModelDef();
        ModelDef(const ModelDef&) = delete;
        ModelDef& operator=(const ModelDef&) = delete;

        const JxVariant& getProperty(const char* key) const;
        ParamDef* findParam(const JxString& id) const;  // null when absent
        // The same for text the caller holds (null reads as ""), without a string.
        ParamDef* findParam(const char* id) const;
        // False when the identifier is already there.
        bool addParam(const JxString& id, JxVariant* definition);
        uint32_t paramCount() const { return params_.count(); }
        ParamDef* paramAt(uint32_t index) const;  // definition order; null past the end
        const JxVariant* definition() const { return definition_; }
        // A version-6 group of every parameter's default, each added in
        // definition order as addParam takes it: made at the first call (from
        // any thread), then shared. Null when parameters were added since.
        const JxEdLibParamGroup* defaultGroup() const;

    private:
        JxVariant* definition_;  // inside a loaded root, borrowed
        JxArray<ParamDef*> params_;  // owned
        mutable std::once_flag defaultsMade_;
        mutable std::unique_ptr<JxEdLibParamGroup> defaults_;
        mutable uint32_t defaultsCount_ = 0;   // the parameters defaults_ holds
        JxHashTable<JxString, ParamDef*> paramsById_;  // 31 buckets
    };

    JxEdLibModelDefs();
    virtual ~JxEdLibModelDefs();
    JxEdLibModelDefs(const JxEdLibModelDefs&) = delete;
    JxEdLibModelDefs& operator=(const JxEdLibModelDefs&) = delete;

    // Parses the document (MessagePack with raws as strings, or JSON) and
    // builds it; false when it yields no array of models.
    bool load(const JxBuffer& document, bool messagePack);
    // Takes ownership of root; false (root deleted) unless a non-empty array.
    // Models already known keep their first definition.
    bool build(JxVariant* root);
    // Re-sorts models into applicable and excluded; id -1 means no device.
    void setDevice(int32_t deviceId, uint32_t deviceVersion);
    int32_t deviceId() const { return deviceId_; }
    uint32_t deviceVersion() const { return deviceVersion_; }

    // Applicable models only, or every known model with anyDevice; the
    // device filter itself is never changed for such a look-up.
    ModelDef* findModel(const JxString& id, bool anyDevice = false);
    // The value converted to the parameter's type and clamped to its range.
    // False when the model or parameter is unknown, or the input was unusable
    // and the default was taken.
    bool coerceParamValue(const JxString& model, const JxString& param, const JxVariant& in,
                          JxVariant& out, bool anyDevice = false);
    // The same for a parameter the caller found; out may be in itself.
    static bool coerceParamValue(const ParamDef& param, const JxVariant& in, JxVariant& out);
    // The value that coerceParamValue gives, without making it: type is out's
    // type (kInt32, kFloat, kBool, kString or kNull) and i, f or b its number.
    // Text is not made. For writers that take numbers only, value by value.
    struct CoercedValue {
        int32_t type;
        int32_t i;
        float f;
        bool b;
        bool usable = true;   // false: the input was unusable and the default taken
    };
    static CoercedValue coerceParamScalar(const ParamDef& param, const JxVariant& in) {
        // A float for a float parameter, nearly every value a preset holds, without a call.
        if (param.valueType_ == 1 && in.type() == JxVariant::kFloat) {
            float v = variantToFloat(in, 0.0f);
            if (param.minFloat_ > v) v = param.minFloat_;
            else if (v > param.maxFloat_) v = param.maxFloat_;
            return CoercedValue{JxVariant::kFloat, 0, v, false};
        }
        return coerceAnyScalar(param, in);
    }
    // out = the parameter's "default" (null when unknown); true when not null.
    bool getParamDefault(const JxString& model, const JxString& param, JxVariant& out,
                         bool anyDevice = false);
    // Null when the identifier is already known.
    ModelDef* addModel(const JxString& id, JxVariant* definition);
    bool isModelApplicable(const ModelDef* model) const;

    // The applicable models, in no particular order (under the lock).
    uint32_t modelCount() const;
    ModelDef* modelAt(uint32_t index) const;

private:
    // coerceParamScalar for every type and value.
    static CoercedValue coerceAnyScalar(const ParamDef& param, const JxVariant& in);
    ModelDef* findLocked(const JxString& id) const;
    ModelDef* findExcludedLocked(const JxString& id) const;

    mutable JxLock lock_;
    JxArray<ModelDef*> applicable_;
    JxHashTable<JxString, ModelDef*> byId_;  // 1031 buckets
    JxArray<ModelDef*> excluded_;
    JxArray<JxVariant*> roots_;
    int32_t deviceId_ = -1;
    uint32_t deviceVersion_ = 0;
};

// Converts a "min", "max" or "default" in place to value type vt (0 integer,
// 1 float, 2 bool, any other: int32 0).
void coerceToValueType(JxVariant& value, int32_t vt);
// Firmware version text: optional sign, "0x" hexadecimal, leading "0" octal,
// or decimal; stops at the first other character; saturates to int32.
int32_t parseVersionText(const char* text);
