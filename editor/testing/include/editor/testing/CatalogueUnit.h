#pragma once

// A simulated unit that knows the program's model catalogue, as a real unit
// knows its models: a block placed or given a model holds every parameter of
// the model and its block attribute at their defaults, in the unit's order,
// and takes the block type the editor places the model in. Header only: the
// test runner uses it as well as the bench.

#include <string>
#include <utility>
#include <vector>

#include "corelib/containers/JxVariant.h"
#include "edlib/presets/CorvaneSymbolTable.h"
#include "edlib/presets/JxEdLibModelDefs.h"
#include "servicemaps/KasmoBlockMaps.h"
#include "simunit/EditorUnit.h"

namespace kabench {

inline simunit::EditorUnit::Value unitValue(const JxVariant& v) {
    using V = simunit::EditorUnit::Value;
    if (v.type() == JxVariant::kBool) return V::boolean(v.toBool());
    if (v.type() == JxVariant::kFloat) return V::real(variantToFloat(v, 0.0f));
    return V::integer(v.toInt32());
}

inline void describeCatalogue(simunit::EditorUnit& editor, JxEdLibModelDefs& defs, const CorvaneSymbolTable& symbols) {
    using V = simunit::EditorUnit::Value;
    for (uint32_t m = 0; m < symbols.modelCount(); ++m) {
        const char* symbol = symbols.getModelSymbol(int32_t(m));
        JxEdLibModelDefs::ModelDef* def = symbol && *symbol ? defs.findModel(JxString(symbol)) : nullptr;
        if (!def) continue;
        std::vector<V> params, attributes;
        for (int32_t i = 0; const char* p = symbols.getParamSymbol(int32_t(m), i); ++i) {
            const JxEdLibModelDefs::ParamDef* param = def->findParam(JxString(p));
            params.push_back(param ? unitValue(param->defaultValue()) : V());
        }
        const JxEdLibModelDefs::ParamDef* trails = def->findParam(JxString("@trails"));
        const int32_t type = presetBlockTypeForCategory(def->getProperty("category").toInt32(), trails != nullptr);
        // The attribute after the model's parameters: a cabinet's microphone, a trails switch.
        if (const char* name = type >= 0 ? attributeNameForIndex(0, type) : nullptr)
            if (const JxEdLibModelDefs::ParamDef* a = def->findParam(JxString(name)))
                attributes.push_back(unitValue(a->defaultValue()));
        editor.setModelDefaults(m, std::move(params), std::move(attributes));
        if (type >= 0) editor.setModelType(m, uint32_t(blockTypeForCategory(type, JxString(symbol))));
    }
}

}  // namespace kabench
