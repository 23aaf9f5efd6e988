// A parameter definition's properties: the names read while converting come
// back as stored, missing ones as null, and look-alike names are not confused.

#include <gtest/gtest.h>

#include <string>

#include "corelib/containers/JxBuffer.h"
#include "edlib/presets/JxEdLibModelDefs.h"

namespace {

TEST(ParamDefProperty, ReadsStoredValuesAndNullForMissing) {
    const std::string doc = R"([{"symbolicID": "M", "params": [
        {"symbolicID": "full", "valueType": 0, "min": -2, "max": 7, "default": 3, "m": 9},
        {"symbolicID": "bare", "valueType": 2}]}])";
    JxEdLibModelDefs defs;
    ASSERT_TRUE(defs.load(JxBuffer(doc.data(), uint32_t(doc.size())), false));
    const JxEdLibModelDefs::ModelDef* model = defs.findModel("M", true);
    ASSERT_NE(model, nullptr);
    const JxEdLibModelDefs::ParamDef* full = model->findParam("full");
    const JxEdLibModelDefs::ParamDef* bare = model->findParam("bare");
    ASSERT_NE(full, nullptr);
    ASSERT_NE(bare, nullptr);

    EXPECT_EQ(full->getProperty("valueType").toUInt32(), 0u);
    EXPECT_EQ(full->getProperty("min").toInt32(), -2);
    EXPECT_EQ(full->getProperty("max").toInt32(), 7);
    EXPECT_EQ(full->getProperty("default").toInt32(), 3);
    EXPECT_EQ(full->getProperty("m").toUInt32(), 9u);
    EXPECT_EQ(std::string(full->getProperty("symbolicID").toString().cString()), "full");

    EXPECT_EQ(bare->getProperty("valueType").toUInt32(), 2u);
    for (const char* key : {"m", "mi", "maxi", "defaults", "valueTyp", "d", ""}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(bare->getProperty(key).isNull());
    }
    // A miss on a name close to a prebuilt one answers like any other miss.
    EXPECT_EQ(&bare->getProperty("mi"), &bare->getProperty("nothing"));
}

}  // namespace
