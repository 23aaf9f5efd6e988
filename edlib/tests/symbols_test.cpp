// The symbol table: the unit's numbering of models and parameters.

#include <gtest/gtest.h>

#include <string>

#include "edlib/presets/CorvaneSymbolTable.h"

namespace {

// The size is passed explicitly, so the string's terminating NUL is not part of the bytes that get
// parsed.
JxBuffer bufferOf(const std::string& text) { return JxBuffer(text.data(), static_cast<uint32_t>(text.size())); }

// Each array element uses up a number, usable or not, so the six elements are models 0 to 5. An
// index inside that range without usable text gives "", while one outside it, such as 6 or -1,
// gives nullptr.
TEST(Symbols, NumbersModelsAndParametersByPosition) {
    CorvaneSymbolTable table;
    ASSERT_EQ(0, table.load(bufferOf(R"([
        {"symbol": "A", "parameters": ["x", "y", "x"]},
        {"symbol": "B"},
        "not an object",
        {"symbol": "A", "parameters": ["z"]},
        {"symbol": 17, "parameters": ["p", 3]},
        {"symbol": "", "parameters": []}
    ])")));
    EXPECT_EQ(6u, table.modelCount());

    EXPECT_EQ(0, table.findModelIndex("A")) << "a repeated symbol finds the first";
    EXPECT_EQ(1, table.findModelIndex("B"));
    EXPECT_EQ(-1, table.findModelIndex("a")) << "case-sensitive";
    EXPECT_EQ(-1, table.findModelIndex("C"));
    EXPECT_STREQ("A", table.getModelSymbol(3));
    EXPECT_STREQ("", table.getModelSymbol(2)) << "a non-object keeps its number";
    EXPECT_STREQ("", table.getModelSymbol(4)) << "a non-text symbol is empty";
    EXPECT_EQ(nullptr, table.getModelSymbol(6));
    EXPECT_EQ(nullptr, table.getModelSymbol(-1));

    EXPECT_EQ(1, table.findParamIndex(0, "y"));
    EXPECT_EQ(0, table.findParamIndex(0, "x")) << "a repeated parameter finds the first";
    // The second "x" keeps position 2, although the search by name stops at position 0.
    EXPECT_STREQ("x", table.getParamSymbol(0, 2));
    EXPECT_EQ(-1, table.findParamIndex(0, "z"));
    // Model 3 shares the symbol "A" with model 0 but has its own parameters: "z" is 0 here and -1
    // under model 0.
    EXPECT_EQ(0, table.findParamIndex(3, "z"));
    EXPECT_EQ(-1, table.findParamIndex(-1, "x"));
    EXPECT_EQ(-1, table.findParamIndex(6, "x"));
    EXPECT_EQ(nullptr, table.getParamSymbol(1, 0)) << "B has no parameters";
    EXPECT_EQ(nullptr, table.getParamSymbol(0, 3));
    EXPECT_EQ(nullptr, table.getParamSymbol(0, -1));
    EXPECT_STREQ("", table.getParamSymbol(4, 1)) << "a non-text parameter is empty";
}

TEST(Symbols, RefusedTextsLeaveTheTableAsItWas) {
    CorvaneSymbolTable table;
    ASSERT_EQ(0, table.load(bufferOf("[]")));
    EXPECT_EQ(-1, table.findModelIndex("A"));
    EXPECT_EQ(nullptr, table.getModelSymbol(0));

    // No model was loaded before these, so a count of 0 after each also shows that a text cut
    // short adds no partial entries.
    for (const char* text : {R"({"symbol": "A"})", "[{", "", "null"}) {
        EXPECT_EQ(-1, table.load(bufferOf(text))) << text;
        EXPECT_EQ(0u, table.modelCount()) << text;
    }

    // A second load adds after the first and keeps the numbering by position.
    ASSERT_EQ(0, table.load(bufferOf(R"([{"symbol": "A"}])")));
    // "B" takes number 1 and this "A" number 2, yet the search still returns the older "A" at 0.
    ASSERT_EQ(0, table.load(bufferOf(R"([{"symbol": "B"}, {"symbol": "A"}])")));
    EXPECT_EQ(1, table.findModelIndex("B"));
    EXPECT_EQ(0, table.findModelIndex("A"));
    EXPECT_STREQ("A", table.getModelSymbol(2));
}

}  // namespace
