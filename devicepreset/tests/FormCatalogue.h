/*
 * Builds two JSON texts for the tests: a symbol table, which gives each model index a symbol and
 * an ordered parameter list, and a catalogue, which gives models their parameters with types,
 * ranges and defaults. The symbol table is generated from kSymbols, while the catalogue is written
 * out by hand apart from the runs that floats makes. The two meet only through the symbol and
 * parameter names, so a rename in one must be repeated in the other.
 */
#pragma once

// The small catalogue and symbol table of the form tests, the form fuzzer and
// nothing else: the symbol table has 480 models so that the built-in default
// form's model indexes (41, 54, 119, 224, 239, 472) resolve; the catalogue
// defines the models the tests use.

#include <string>

namespace formtest {

// Model index -> {symbol, parameter symbols}.
struct SymbolModel {
    // The place in the array that symbolFile writes, which must lie between 0 and 479: a row
    // outside that range never gets into the text. If two rows share an index, the later one wins.
    int index;
    const char* symbol;
    // Pasted into the symbol file unchanged, so it must be valid JSON by itself, brackets
    // included.
    const char* params;   // JSON array text
};

// Three rows differ from the catalogue: "Partial" names a parameter "Missing" that is not defined
// there, "SymbolOnly" has no definition at all, and "Crossed" has its parameters in another order.
// Making them agree would take these cases away from the tests. Parameters that start with "@"
// appear only in the catalogue.
inline const SymbolModel kSymbols[] = {
    {0, "K52_AppDSPFlowInput", R"(["Gate", "Threshold", "Mix"])"},
    {1, "K52_AppDSPFlowOutput", R"(["Level", "Pan"])"},
    {2, "Amp", R"(["Gain", "Drive", "Bright"])"},
    {3, "Delay", R"(["Time", "Feedback", "Mix"])"},
    {4, "Cab", R"(["Index"])"},
    {5, "VQ2_ImpulseResponse2048Mono", R"(["Index"])"},
    {6, "Looper", R"(["Level"])"},
    {7, "Partial", R"(["A", "Missing", "B"])"},
    {8, "SymbolOnly", R"(["X"])"},
    {20, "Crossed", R"(["Y", "X"])"},   // the definition lists them the other way
    {41, "Model41", R"(["P0","P1","P2","P3","P4","P5","P6","P7","P8","P9","P10","P11"])"},
    {54, "Model54", R"(["P0","P1","P2","P3","P4"])"},
    {119, "Model119", R"(["P0","P1","P2"])"},
    {224, "Model224", R"(["P0","P1"])"},
    {239, "Model239", R"(["P0","P1","P2","P3","P4"])"},
    {472, "Model472", R"(["P0","P1","P2","P3","P4","P5","P6","P7","P8","P9","P10","P11"])"},
};

inline std::string symbolFile() {
    std::string json = "[";
    // An entry's index is its place in the array, so gaps must be filled: no row has index 9, and
    // "Unused9" with an empty parameter list stands there to keep the later models in place.
    for (int i = 0; i < 480; ++i) {
        std::string entry = "{\"symbol\": \"Unused" + std::to_string(i) + "\", \"parameters\": []}";
        for (const SymbolModel& m : kSymbols)
            if (m.index == i)
                entry = std::string("{\"symbol\": \"") + m.symbol + "\", \"parameters\": " + m.params + "}";
        // The separator goes before each entry except the first, which leaves no trailing comma
        // for a JSON parser to reject.
        json += (i ? ",\n" : "") + entry;
    }
    return json + "]";
}

// Makes n parameter definitions that differ only in their number: "P", 12 and 0.5 give "P0" to
// "P11", each with default 0.500000. The result has no comma at either end, so the caller adds its
// own, and n = 0 gives an empty string.
inline std::string floats(const char* prefix, int n, float def) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += (i ? ", " : "") + std::string("{\"symbolicID\": \"") + prefix + std::to_string(i) +
               "\", \"valueType\": 1, \"min\": -100000.0, \"max\": 100000.0, \"default\": " +
               std::to_string(def) + "}";
    return out;
}

// In these definitions valueType 0 goes with whole numbers, 1 with decimals and 2 with true or
// false. Text between the raw string marks goes into the JSON as it stands, so a C++ comment added
// there would break the catalogue.
inline std::string catalogue() {
    // Shared by the models that have "@enabled", where it comes first in the list;
    // "@global_params" and the flow input and output do without it. It has no comma of its own, so
    // the text after each use has to begin with one if more parameters follow.
    const std::string enabled = R"({"symbolicID": "@enabled", "valueType": 2, "default": true})";
    return std::string(R"([
 {"symbolicID": "@global_params", "params": [
   {"symbolicID": "@tempo", "valueType": 1, "min": 40.0, "max": 300.0, "default": 120.0},
   {"symbolicID": "@pedalstate", "valueType": 0, "min": 0, "max": 2, "default": 2}]},
 {"symbolicID": "K52_AppDSPFlowInput", "params": [
   {"symbolicID": "@input", "valueType": 0, "min": 0, "max": 8, "default": 1},
   {"symbolicID": "Gate", "valueType": 2, "default": false},
   {"symbolicID": "Threshold", "valueType": 1, "min": -96.0, "max": 0.0, "default": -48.0},
   {"symbolicID": "Mix", "valueType": 1, "min": 0.0, "max": 1.0, "default": 0.5}]},
 {"symbolicID": "K52_AppDSPFlowOutput", "params": [
   {"symbolicID": "@output", "valueType": 0, "min": 0, "max": 8, "default": 1},
   {"symbolicID": "Level", "valueType": 1, "min": 0.0, "max": 1.0, "default": 0.5},
   {"symbolicID": "Pan", "valueType": 1, "min": -1.0, "max": 1.0, "default": 0.0}]},
 {"symbolicID": "Amp", "category": 1, "params": [)") + enabled + R"(,
   {"symbolicID": "Gain", "valueType": 1, "min": 0.0, "max": 10.0, "default": 5.0},
   {"symbolicID": "Drive", "valueType": 0, "min": 0, "max": 10, "default": 3},
   {"symbolicID": "Bright", "valueType": 2, "default": false}]},
 {"symbolicID": "Delay", "category": 5, "params": [)" + enabled + R"(,
   {"symbolicID": "Time", "valueType": 1, "min": 0.0, "max": 2000.0, "default": 500.0},
   {"symbolicID": "Feedback", "valueType": 1, "min": 0.0, "max": 1.0, "default": 0.25},
   {"symbolicID": "Mix", "valueType": 1, "min": 0.0, "max": 1.0, "default": 0.5},
   {"symbolicID": "@trails", "valueType": 2, "default": false}]},
 {"symbolicID": "Cab", "category": 2, "params": [)" + enabled + R"(,
   {"symbolicID": "Index", "valueType": 0, "min": 0, "max": 128, "default": 0},
   {"symbolicID": "@mic", "valueType": 0, "min": 0, "max": 7, "default": 0}]},
 {"symbolicID": "VQ2_ImpulseResponse2048Mono", "category": 3, "params": [)" + enabled + R"(,
   {"symbolicID": "Index", "valueType": 0, "min": 0, "max": 128, "default": 0}]},
 {"symbolicID": "Looper", "category": 4, "params": [)" + enabled + R"(,
   {"symbolicID": "Level", "valueType": 1, "min": 0.0, "max": 1.0, "default": 0.75}]},
 {"symbolicID": "Partial", "category": 1, "params": [)" + enabled + R"(,
   {"symbolicID": "A", "valueType": 1, "min": 0.0, "max": 1.0, "default": 0.5},
   {"symbolicID": "B", "valueType": 1, "min": 0.0, "max": 1.0, "default": 0.5}]},
 {"symbolicID": "Crossed", "category": 1, "params": [)" + enabled + R"(,
   {"symbolicID": "X", "valueType": 1, "min": 0.0, "max": 10.0, "default": 1.0},
   {"symbolicID": "Y", "valueType": 0, "min": 0, "max": 10, "default": 2}]},
 {"symbolicID": "Model41", "category": 1, "params": [)" + enabled + ", " + floats("P", 12, 0.5f) + R"(]},
 {"symbolicID": "Model54", "category": 2, "params": [)" + enabled + ", " + floats("P", 5, 0.0f) +
           R"(, {"symbolicID": "@mic", "valueType": 0, "min": 0, "max": 7, "default": 0}]},
 {"symbolicID": "Model119", "category": 5, "params": [)" + enabled + ", " + floats("P", 3, 0.0f) +
           R"(, {"symbolicID": "@trails", "valueType": 2, "default": false}]},
 {"symbolicID": "Model224", "category": 1, "params": [)" + enabled +
           R"(, {"symbolicID": "P0", "valueType": 1, "min": 0.0, "max": 1.0, "default": 1.0},
              {"symbolicID": "P1", "valueType": 2, "default": false}]},
 {"symbolicID": "Model239", "category": 1, "params": [)" + enabled + ", " + floats("P", 5, 0.0f) + R"(]},
 {"symbolicID": "Model472", "category": 6, "params": [)" + enabled + ", " + floats("P", 12, 0.0f) + R"(]}
])";
}

}  // namespace formtest
