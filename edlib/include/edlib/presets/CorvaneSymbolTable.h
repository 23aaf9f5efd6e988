#pragma once

#include <cstdint>

#include "corelib/containers/JxArray.h"
#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxHashTable.h"
#include "corelib/text/JxString.h"

// The unit's numbering of models and of each model's parameters, from the
// symbol file (a JSON array; element n is model n: {"symbol", "parameters"}).
// Filled once at start; read-only and lock-free afterwards, so any thread may
// look up. Returned texts point into the table and live as long as it does.
// Indexes are compared unsigned: a negative index is out of range.
class CorvaneSymbolTable {
public:
    struct ParamEntry {
        int32_t index;
        JxString symbol;
    };
    struct ModelEntry {
        ModelEntry() : params(8), paramsByName(19) {}
        ~ModelEntry();
        int32_t index = 0;
        JxString symbol;
        JxArray<ParamEntry*> params;                          // owned, file order
        JxHashTable<JxString, ParamEntry*> paramsByName;  // 19 buckets, first wins
    };

    CorvaneSymbolTable();
    virtual ~CorvaneSymbolTable();
    CorvaneSymbolTable(const CorvaneSymbolTable&) = delete;
    CorvaneSymbolTable& operator=(const CorvaneSymbolTable&) = delete;

    // 0; -1 (table unchanged) when the text is not JSON or not an array.
    // Adds to what is there; the librarian loads once.
    int32_t load(const JxBuffer& text);

    int32_t findModelIndex(const char* symbol) const;             // -1 when unknown
    const char* getModelSymbol(int32_t modelIndex) const;        // null out of range
    int32_t findParamIndex(int32_t modelIndex, const char* symbol) const;  // -1
    const char* getParamSymbol(int32_t modelIndex, int32_t paramIndex) const;  // null
    // The same symbol as held, its length known: null out of range.
    const JxString* paramSymbolAt(int32_t modelIndex, int32_t paramIndex) const;
    uint32_t modelCount() const { return models_.count(); }

private:
    JxArray<ModelEntry*> models_;                              // owned, file order
    JxHashTable<JxString, ModelEntry*> modelsByName_;  // 1031 buckets, first wins
};
