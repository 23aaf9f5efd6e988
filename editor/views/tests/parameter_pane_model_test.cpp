// The parameter pane follows a block's model change made through the
// librarian, up to the catalogue's largest model.
#include <gtest/gtest.h>

#include <string>

#include "InspectorBench.h"

namespace {

using viewsbench::InspectorOnBench;

// Drives a model change on one block through the librarian and checks that the inspector pane
// follows. The test picks the visible catalogue model with the most parameters, sets it on the
// selected block, then compares the stored model id, the pane's model id and the number of views
// with the state before.
class PaneModel : public InspectorOnBench {};

TEST_F(PaneModel, AModelChangeRebuildsThePaneWithTheNewModelsViews) {
    start();
    plugReady();
    KaModelCatalog* catalogue = models()->catalog();
    ASSERT_NE(nullptr, catalogue);
    // Every model the unit knows, largest last; the block keeps its category.
    select("block0");
    // A value that is not a string becomes "", since building a std::string from a null pointer is
    // undefined.
    const std::string before = value("block0", "@model").asString() ? value("block0", "@model").asString()->cString() : "";
    KaModelCatalog::ModelObj* current = catalogue->findModel(JxString(before.c_str()));
    ASSERT_NE(nullptr, current) << before;
    // The strict comparison keeps the first model on a tie: sizes 5, 9, 9 pick the first 9.
    // Excluding the current id guarantees a real change.
    KaModelCatalog::ModelObj* largest = nullptr;
    for (int c = 0; c < catalogue->categoryCount(); ++c)
        for (KaModelCatalog::SubcategoryObj* s : catalogue->categoryAt(c)->subcategories)
            for (KaModelCatalog::ModelObj* m : s->models)
                if (m->status == 0 && !m->hidden && m->id != current->id && (!largest || m->params.size() > largest->params.size()))
                    largest = m;
    ASSERT_NE(nullptr, largest);
    // Must be read before the change, as the baseline for the last check.
    const uint32_t shownBefore = pane()->views().count();

    pumped([&] {
        EXPECT_GE(lib()->setParamValue(0, JxVariant("block0"), JxVariant("@model"), JxVariant(largest->id.cString()),
                                       0x80000000u),
                  0);
    });
    // Checks the stored value first, so a failed write can be told apart from a pane that did not
    // follow.
    EXPECT_STREQ(largest->id.cString(), value("block0", "@model").asString()->cString());
    EXPECT_STREQ(largest->id.cString(), pane()->currentModelId().cString());
    const uint32_t shown = pane()->views().count();
    // An equal count fails too, so the starting model must show fewer views than the chosen one.
    EXPECT_GT(shown, shownBefore) << "pane still shows " << shownBefore << " views for " << largest->id.cString()
                                  << " of " << largest->params.size() << " parameters";
}

}  // namespace
