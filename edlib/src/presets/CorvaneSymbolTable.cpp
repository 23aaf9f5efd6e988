/*
 * Reads a JSON array of models and translates between symbols and indexes in both directions.
 * Arrays own the entries and give index to symbol; hash tables point at the same entries and give
 * symbol to index. An entry's index is its array position, so entries must not be removed or
 * reordered.
 */
#include "edlib/presets/CorvaneSymbolTable.h"

#include <memory>

#include "corelib/containers/JxVariant.h"
#include "corelib/serialization/JxJson.h"

namespace {

// A missing or non-text symbol becomes empty text, so its entry still takes up an index.
JxString textOf(const JxVariant& v) {
    return v.type() == JxVariant::kString ? v.toString() : JxString("");
}

}  // namespace

CorvaneSymbolTable::ModelEntry::~ModelEntry() {
    paramsByName.clear();
    for (uint32_t i = 0; i < params.count(); ++i) delete params.at(i);
}

CorvaneSymbolTable::CorvaneSymbolTable() : models_(8), modelsByName_(1031) {}

CorvaneSymbolTable::~CorvaneSymbolTable() {
    modelsByName_.clear();
    for (uint32_t i = 0; i < models_.count(); ++i) delete models_.at(i);
}

// Returns -1 and adds nothing when the text is not a JSON array, otherwise 0, even for an empty
// array. An element that is no dictionary still gets an entry: in a first load, the third element
// has index 2 whatever the second was.
int32_t CorvaneSymbolTable::load(const JxBuffer& text) {
    JxVariant root;
    if (!readJson(text, root) || root.type() != JxVariant::kArray) return -1;
    const JxVariant& models = root;
    for (uint32_t n = 0; n < models.count(); ++n) {
        const JxVariant& element = models.at(n);
        auto model = std::make_unique<ModelEntry>();
        // Numbering continues after what an earlier load added.
        model->index = static_cast<int32_t>(models_.count());
        if (element.type() == JxVariant::kDictionary) {
            model->symbol = textOf(element["symbol"]);
            const JxVariant& params = element["parameters"];
            if (params.type() == JxVariant::kArray) {
                for (uint32_t k = 0; k < params.count(); ++k) {
                    auto param = std::make_unique<ParamEntry>(ParamEntry{static_cast<int32_t>(k), textOf(params.at(k))});
                    // The array takes the pointer before release(), so a failed append still frees
                    // the entry.
                    if (!model->params.append(param.get())) throw kJxExceptionNoMemory;
                    ParamEntry* p = param.release();
                    model->paramsByName.insert(p->symbol, p);  // a repeated symbol keeps the first
                }
            }
        }
        if (!models_.append(model.get())) throw kJxExceptionNoMemory;
        ModelEntry* m = model.release();
        modelsByName_.insert(m->symbol, m);  // a repeated symbol keeps the first
    }
    return 0;
}

int32_t CorvaneSymbolTable::findModelIndex(const char* symbol) const {
    ModelEntry* m = nullptr;
    return modelsByName_.findText(symbol, m) ? m->index : -1;
}

const char* CorvaneSymbolTable::getModelSymbol(int32_t modelIndex) const {
    // The cast turns a negative index into a huge one (-1 becomes 4294967295), so one comparison
    // covers both ends.
    if (static_cast<uint32_t>(modelIndex) >= models_.count()) return nullptr;
    return models_.at(static_cast<uint32_t>(modelIndex))->symbol.cString();
}

// With parameters A, B, A this gives 0 for A, while getParamSymbol() still answers A for index 2.
int32_t CorvaneSymbolTable::findParamIndex(int32_t modelIndex, const char* symbol) const {
    if (static_cast<uint32_t>(modelIndex) >= models_.count()) return -1;
    ParamEntry* p = nullptr;
    const ModelEntry* m = models_.at(static_cast<uint32_t>(modelIndex));
    return m->paramsByName.findText(symbol, p) ? p->index : -1;
}

const char* CorvaneSymbolTable::getParamSymbol(int32_t modelIndex, int32_t paramIndex) const {
    if (static_cast<uint32_t>(modelIndex) >= models_.count()) return nullptr;
    const ModelEntry* m = models_.at(static_cast<uint32_t>(modelIndex));
    if (static_cast<uint32_t>(paramIndex) >= m->params.count()) return nullptr;
    return m->params.at(static_cast<uint32_t>(paramIndex))->symbol.cString();
}

// Like getParamSymbol(), but hands out the stored string itself, still owned by the table.
const JxString* CorvaneSymbolTable::paramSymbolAt(int32_t modelIndex, int32_t paramIndex) const {
    if (static_cast<uint32_t>(modelIndex) >= models_.count()) return nullptr;
    const ModelEntry* m = models_.at(static_cast<uint32_t>(modelIndex));
    if (static_cast<uint32_t>(paramIndex) >= m->params.count()) return nullptr;
    return &m->params.at(static_cast<uint32_t>(paramIndex))->symbol;
}
