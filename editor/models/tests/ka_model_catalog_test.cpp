// The model catalogue on fixture catalogues: file defaults, implicit and
// alias subcategories, colours, lookups, and the unit's answers.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "editor/models/KaModelCatalog.h"
#include "edlib/testing/NullEditorLibrarian.h"
#include "testsupport/TempFolder.h"

namespace {

// A unit's model set as the librarian answers for it.
class FakeUnit : public NullEditorLibrarian {
public:
    // Feeds validateModels(), while the answers below feed updateAvailability(). The two are
    // independent: a model may be known and still not fit a block.
    std::set<std::string> known;                  // getModelInfo succeeds
    std::map<std::string, int32_t> answers;       // canSetParamValue per model, default -1
    // Keeps the order of the calls and any repeats, so a test can count how often a model was
    // asked about.
    std::vector<std::string> asked;
    JxString lastBlock;

    int32_t getModelInfo(const JxVariant& id, JxVariant& out) override {
        // The output becomes a dictionary even for an unknown model, so only the return value
        // tells the two apart.
        out.makeDictionary();
        return known.count(id.asString() ? id.asString()->cString() : "") ? 0 : -4;
    }
    int32_t canSetParamValue(const JxParamEdit& edit) override {
        // Checked on every query: the catalogue must ask about dsp 0, without flags, and with the
        // model itself as the parameter, the candidate's id being the value.
        EXPECT_EQ(edit.block.dsp(), 0);
        EXPECT_EQ(edit.flags(), 0u);
        EXPECT_TRUE(edit.param.isModel());
        lastBlock = edit.block.groupName();
        const std::string id = edit.value.asString() ? edit.value.asString()->cString() : "?";
        asked.push_back(id);
        // A model without an entry gets -1, a plain refusal, so tests list only the models whose
        // answer matters.
        const auto it = answers.find(id);
        return it == answers.end() ? -1 : it->second;
    }
};

// Categories: 0 None; 1 an effect with models only; 11 amps with two
// subcategories and aliases; 16 input; a category with neither list.
const char* const kFixture = R"json({
  "categories": [
    {"id": 0, "name": "None", "color": "3A3A3C", "models": [{"id": "None", "name": "Empty"}]},
    {"id": "1", "name": "Distortion", "shortName": "Dist", "color": "FF8000", "image": "dist.png",
     "models": [
       {"id": "D1", "name": "Drive One", "params": [{"Drive": "Gain"}, {"Tone": null},
                                                    [{"Link": "Link"}, {"ToneL": "Tone L"}, {"ToneR": null}]]},
       {"id": "D2", "name": "Drive Two", "shortName": "", "hidden": "Yes"},
       {"id": 42, "name": "Numbered"},
       {"id": "D3", "name": "Drive Three", "hidden": "1"},
       {"id": "D4", "name": "Drive Four", "hidden": "no"}
     ]},
    {"id": 11, "name": "Amps", "color": "#FF0000",
     "subcategories": [
       {"id": 2, "name": "Preamps", "color": "00ff00zz",
        "models": [{"id": "A1", "use_subcategory": 1}, {"id": "P1", "name": "Pre One"}]},
       {"id": 1, "name": "Amplifiers", "image": "amps.png",
        "models": [{"id": "A1", "name": "Amp One", "hidden": true, "params": [{"Gain": "Gain"}]},
                   {"id": "A2", "name": "Amp Two"}]},
       {"id": 3, "name": "Both",
        "models": [{"id": "A1", "use_subcategory": 1, "name": "ignored"}, {"id": "A9", "use_subcategory": 1},
                   {"id": "P1", "use_subcategory": 2}]}
     ]},
    {"id": 16, "name": "Input", "color": "FFFFFF", "models": [{"id": "In1", "name": "Guitar"}]},
    {"id": 5, "name": "Empty category", "id2": 0},
    {"id": 2.5, "name": "Float id", "models": null}
  ]
})json";

// Loads a fresh catalogue for each test, so statuses and availability changed by one test do not
// reach another.
struct CatalogFixture : ::testing::Test {
    testsupport::TempFolder folder{"kacatalog"};
    KaModelCatalog catalog;
    void SetUp() override {
        folder.write("KaModelCatalog.json", kFixture);
        // load() takes the folder and finds KaModelCatalog.json in it by itself. The ASSERT in
        // SetUp keeps the test body from running on an empty catalogue.
        ASSERT_EQ(catalog.load(JxString(folder.path().c_str())), 0);
    }
    KaModelCatalog::ModelObj* model(const char* id) { return catalog.findModel(JxString(id)); }
};

TEST_F(CatalogFixture, CategoriesSubcategoriesAndDefaults) {
    ASSERT_EQ(catalog.categoryCount(), 6);
    KaModelCatalog::CategoryObj* dist = catalog.categoryAt(1);
    EXPECT_EQ(dist->id, 1);   // a decimal string
    EXPECT_EQ(dist->shortName, "Dist");
    // The id 2.5 is not rounded to 2. It reads 0, so two categories of the fixture carry id 0, and
    // this one is reached by position.
    EXPECT_EQ(catalog.categoryAt(5)->id, 0);   // a float reads 0
    // With six categories the valid positions are 0 to 5. A position outside them gives null at
    // either end.
    EXPECT_EQ(catalog.categoryAt(6), nullptr);
    EXPECT_EQ(catalog.categoryAt(-1), nullptr);
    EXPECT_EQ(catalog.findCategory(11)->name, "Amps");
    EXPECT_EQ(catalog.findCategory(99), nullptr);

    // Models only: one implicit subcategory of id 0, no name or image.
    ASSERT_EQ(dist->subcategories.size(), 1u);
    // Models listed directly under a category still get a subcategory, so code that walks
    // category, subcategory and model needs no special case. It takes the category's colour.
    KaModelCatalog::SubcategoryObj* implicit = dist->subcategoryAt(0);
    EXPECT_EQ(implicit->id, 0);
    EXPECT_TRUE(implicit->name.isEmpty());
    EXPECT_TRUE(implicit->imageName.isEmpty());
    EXPECT_EQ(implicit->color, dist->color);
    // Neither list: no subcategories; a null "models" is not a list.
    EXPECT_TRUE(catalog.findCategory(5)->subcategories.empty());
    EXPECT_TRUE(catalog.categoryAt(5)->subcategories.empty());

    // Names, images and the hidden flag's spellings.
    EXPECT_EQ(model("D2")->shortName, "Drive Two");
    EXPECT_EQ(model("D2")->imageName, "FX_Ka_Category_None.png");
    EXPECT_EQ(catalog.findCategory(11)->imageName, "FX_Ka_Category_None.png");
    // "Yes", "1" and a JSON true all hide a model, while "no" or a missing flag leaves it shown.
    EXPECT_TRUE(model("D2")->hidden);
    EXPECT_TRUE(model("D3")->hidden);
    EXPECT_FALSE(model("D4")->hidden);
    EXPECT_TRUE(model("A1")->hidden);
    EXPECT_FALSE(model("D1")->hidden);

    // Statuses start unknown except for the empty block.
    EXPECT_EQ(model("None")->status, 0);
    EXPECT_EQ(model("D1")->status, 2);
}

TEST_F(CatalogFixture, Colours) {
    struct Case {
        int32_t category;
        XGColor colour;
    };
    // "FF8000" is read as pairs of hex digits, FF, 80 and 00, which gives 255, 128, 0. Alpha is
    // 255 in each case, also when no colour could be read.
    const Case cases[] = {
        {1, XGColor{255, 128, 0, 255}},
        {11, XGColor{0, 0, 0, 255}},   // behind a number sign
        {5, XGColor{0, 0, 0, 255}},    // none given
        {16, XGColor{255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.category);
        EXPECT_EQ(catalog.findCategory(c.category)->color, c.colour);
    }
    // Hex digits up to the first other character.
    EXPECT_EQ(catalog.findCategory(11)->findSubcategory(2)->color, (XGColor{0, 255, 0, 255}));
}

TEST_F(CatalogFixture, GroupOfAModelComesFromSubcategoryOrCategory) {
    // D1 sits in the implicit subcategory, which has no name, so the category's name is used. A2
    // and P1 have named subcategories, and those win over "Amps".
    EXPECT_EQ(model("D1")->groupName(), "Distortion");
    EXPECT_EQ(model("D1")->color(), (XGColor{255, 128, 0, 255}));
    EXPECT_EQ(model("A2")->groupName(), "Amplifiers");
    EXPECT_EQ(model("P1")->groupName(), "Preamps");
    EXPECT_EQ(model("P1")->color(), (XGColor{0, 255, 0, 255}));
    // A model outside any catalogue has no owner. Its group lookups must cope with that and return
    // empty values.
    KaModelCatalog::ModelObj orphan;
    EXPECT_TRUE(orphan.groupName().isEmpty());
    EXPECT_EQ(orphan.color(), XGColor{});
    EXPECT_EQ(orphan.groupImage(), nullptr);
}

TEST_F(CatalogFixture, AliasesCopyFromEarlierSubcategoriesOnly) {
    KaModelCatalog::CategoryObj* amps = catalog.findCategory(11);
    // Preamps comes before Amplifiers: its alias finds nothing and is dropped.
    EXPECT_EQ(amps->findSubcategory(2)->models.size(), 1u);
    KaModelCatalog::SubcategoryObj* both = amps->findSubcategory(3);
    // Three aliases are listed: A1 is found in subcategory 1 and P1 in subcategory 2, both read
    // earlier, while A9 is dropped.
    ASSERT_EQ(both->models.size(), 2u);   // A9 is in no earlier subcategory
    KaModelCatalog::ModelObj* copy = both->findModel(JxString("A1"));
    ASSERT_NE(copy, nullptr);
    // The copy belongs to the subcategory that lists it, so its group name is "Both", while name,
    // hidden flag and parameters come from the source.
    EXPECT_EQ(copy->owner, both);
    EXPECT_EQ(copy->name, "Amp One");     // the entry's own name is ignored
    EXPECT_TRUE(copy->hidden);
    ASSERT_EQ(copy->params.size(), 1u);
    EXPECT_EQ(copy->groupName(), "Both");
    // Dropped aliases leave no gap: P1 is the third entry in the file but the second model here.
    EXPECT_EQ(both->modelAt(1)->id, "P1");
    // The lookup keeps the model the alias copies.
    EXPECT_EQ(model("A1")->owner, amps->findSubcategory(1));
    EXPECT_NE(model("A1"), copy);
}

TEST_F(CatalogFixture, NumberIdsAndTheEmptyBlock) {
    KaModelCatalog::SubcategoryObj* dist = catalog.findCategory(1)->subcategoryAt(0);
    // A model's id must be a string, unlike a category's, which may be a number. The entry is kept
    // with an empty id and not dropped.
    EXPECT_TRUE(dist->modelAt(2)->id.isEmpty());   // "id": 42
    // An empty id stands for the empty block. It must not match the numbered model, whose own id
    // is empty too.
    EXPECT_EQ(model("")->id, "None");
    EXPECT_EQ(model("nope"), nullptr);
}

TEST_F(CatalogFixture, ParameterNames) {
    KaModelCatalog::ModelObj* d1 = model("D1");
    EXPECT_EQ(d1->paramDisplayName(JxString("Drive")), "Gain");
    EXPECT_EQ(d1->paramDisplayName(JxString("Tone")), "Tone");    // null: the id itself
    EXPECT_EQ(d1->paramDisplayName(JxString("ToneL")), "Tone L");  // inside a group
    EXPECT_EQ(d1->paramDisplayName(JxString("ToneR")), "ToneR");
    // An unknown parameter gives an empty name, which sets it apart from a known one with a null
    // name, where the id is returned.
    EXPECT_TRUE(d1->paramDisplayName(JxString("Level")).isEmpty());

    JxString id, name;
    KaModelCatalog::readParamEntry(d1->params[0], id, name);
    EXPECT_EQ(id, "Drive");
    EXPECT_EQ(name, "Gain");
    // The outputs still hold "Drive" and "Gain" from the call before. They must be cleared for a
    // group, or the caller would take the old entry for this one.
    KaModelCatalog::readParamEntry(d1->params[2], id, name);   // a group is no entry
    EXPECT_TRUE(id.isEmpty());
    EXPECT_TRUE(name.isEmpty());
}

TEST_F(CatalogFixture, LoadingTwiceKeepsTheFirst) {
    testsupport::TempFolder other{"kacatalog2"};
    other.write("KaModelCatalog.json", R"({"categories": [{"id": 7, "name": "Other"}]})");
    // Returns 0 although nothing is read: a catalogue that holds data reports success and ignores
    // the new folder, so models handed out earlier stay valid.
    EXPECT_EQ(catalog.load(JxString(other.path().c_str())), 0);
    EXPECT_EQ(catalog.categoryCount(), 6);
    EXPECT_EQ(catalog.findCategory(7), nullptr);
}

// The editor and the librarian read the same file: each catalogue is its own,
// and one made after the file changed reads what it holds now.
TEST(KaModelCatalog, CataloguesOfOneFileAreTheirOwnAndFollowTheFile) {
    testsupport::TempFolder folder{"kacatalog"};
    const JxString path(folder.path().c_str());
    folder.write("KaModelCatalog.json", kFixture);
    // create() returns an object the caller owns, hence the unique_ptr.
    std::unique_ptr<KaModelCatalog> first(KaModelCatalog::create(path));
    std::unique_ptr<KaModelCatalog> second(KaModelCatalog::create(path));
    ASSERT_EQ(first->categoryCount(), 6);
    ASSERT_EQ(second->categoryCount(), 6);
    KaModelCatalog::ModelObj* mine = first->findModel(JxString("D1"));
    KaModelCatalog::ModelObj* theirs = second->findModel(JxString("D1"));
    // Two catalogues of one file must hold separate models, or a status or availability set
    // through one would show in the other.
    ASSERT_NE(mine, theirs);
    mine->status = 0;
    first->findCategory(1)->setAvailable(false);
    EXPECT_EQ(theirs->status, 2);
    EXPECT_EQ(second->findCategory(1)->available, true);

    // The second file is as long as the first; the third is no JSON.
    const struct {
        const char* text;
        int32_t loaded, categories;
        const char* firstName;
    } files[] = {
        {R"({"categories": [{"id": 7, "name": "Other"}]})", 0, 1, "Other"},
        {R"({"categories": [{"id": 8, "name": "Elsew"}]})", 0, 1, "Elsew"},
        {"{\"categories\": [ {\"id\": 1,", -5, 0, nullptr},
        {kFixture, 0, 6, "None"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.text);
        folder.write("KaModelCatalog.json", f.text);
        // A new object each time, because a catalogue already loaded would keep its first content.
        KaModelCatalog now;
        EXPECT_EQ(now.load(path), f.loaded);
        ASSERT_EQ(now.categoryCount(), f.categories);
        // The broken file leaves no categories, so categoryAt(0) would be null there.
        if (f.firstName) {
            EXPECT_EQ(now.categoryAt(0)->name, f.firstName);
        }
    }
}

TEST(KaModelCatalog, MissingOrBrokenFilesLeaveItEmpty) {
    testsupport::TempFolder folder{"kacatalog"};
    KaModelCatalog missing;
    // A missing file only has to give some negative value, while broken JSON is pinned to -5.
    EXPECT_LT(missing.load(JxString(folder.path().c_str())), 0);
    EXPECT_EQ(missing.categoryCount(), 0);
    // The empty block comes from the file like any other model, so even "None" is not found in an
    // empty catalogue.
    EXPECT_EQ(missing.findModel(JxString("None")), nullptr);

    folder.write("KaModelCatalog.json", "{\"categories\": [ {\"id\": 1,");
    KaModelCatalog* broken = KaModelCatalog::create(JxString(folder.path().c_str()));
    // create() returns an object even when the file cannot be read, so a caller learns of the
    // failure from the empty catalogue and not from a null pointer.
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(broken->categoryCount(), 0);
    // A failed load does not count as loaded: the second call reads the file again and gives the
    // error, where a loaded catalogue would return 0.
    EXPECT_EQ(broken->load(JxString(folder.path().c_str())), -5);
    delete broken;

    // Valid JSON without the expected object is not an error. The load succeeds and finds no
    // categories.
    folder.write("KaModelCatalog.json", "[1, 2, 3]");
    KaModelCatalog notAnObject;
    EXPECT_EQ(notAnObject.load(JxString(folder.path().c_str())), 0);
    EXPECT_EQ(notAnObject.categoryCount(), 0);
}

TEST_F(CatalogFixture, ValidateAgainstTheUnitsModelSet) {
    FakeUnit unit;
    unit.known = {"D1", "A1", "In1"};
    catalog.validateModels(&unit);
    EXPECT_EQ(model("D1")->status, 0);
    EXPECT_EQ(model("D2")->status, 2);
    EXPECT_EQ(model("A1")->status, 0);
    // The alias copy has a status of its own, so validation has to visit it too and not only the
    // model that findModel() returns.
    EXPECT_EQ(catalog.findCategory(11)->findSubcategory(3)->findModel(JxString("A1"))->status, 0);
    // The unit's set does not contain "None", so asking would have turned its status to 2.
    EXPECT_EQ(model("None")->status, 0);   // never asked
    // Validation can also take a status back: D1 goes from 0 to 2 once the unit no longer knows
    // it.
    unit.known.clear();
    catalog.validateModels(&unit);
    EXPECT_EQ(model("D1")->status, 2);
    EXPECT_EQ(model("None")->status, 0);
    // A null librarian is accepted and leaves the models unknown.
    catalog.validateModels(nullptr);
    EXPECT_EQ(model("A1")->status, 2);
}

TEST_F(CatalogFixture, AvailabilityForABlock) {
    FakeUnit unit;
    // Zero or above means the model fits, so D3's 5 counts as well as D1's 0. D3 is hidden in the
    // catalogue, which does not keep it from being asked or marked available.
    unit.answers = {{"D1", 0}, {"D2", -1}, {"D3", 5}, {"A2", 0}, {"P1", -1}, {"A1", -1}};
    catalog.updateAvailability(&unit, JxString("block3"));
    EXPECT_EQ(unit.lastBlock, "block3");
    EXPECT_TRUE(model("D1")->available);
    EXPECT_FALSE(model("D2")->available);
    EXPECT_TRUE(model("D3")->available);
    KaModelCatalog::CategoryObj* amps = catalog.findCategory(11);
    // A2 alone makes both the Amplifiers subcategory and the category available: one model that
    // fits is enough at each level.
    EXPECT_TRUE(amps->available);
    // No preamp fits: the subcategory is out, the category is not.
    EXPECT_FALSE(amps->findSubcategory(2)->available);
    EXPECT_TRUE(amps->findSubcategory(1)->available);
    // Categories 0, 16 and the rest are available whatever the block; their
    // models are not asked.
    EXPECT_TRUE(catalog.findCategory(16)->available);
    EXPECT_TRUE(catalog.findCategory(0)->available);
    for (const std::string& id : unit.asked) EXPECT_TRUE(id != "In1" && id != "None") << id;
    // A category whose models none fit.
    unit.answers = {};
    catalog.updateAvailability(&unit, JxString("block3"));
    EXPECT_FALSE(catalog.findCategory(1)->available);
    EXPECT_FALSE(catalog.findCategory(1)->subcategoryAt(0)->available);
    EXPECT_TRUE(catalog.findCategory(16)->available);
}

TEST_F(CatalogFixture, NoRoomStopsTheWholeCategory) {
    FakeUnit unit;
    // -2 for the first amp: nothing later in the category is asked or fits,
    // though the unit would take it.
    unit.answers = {{"P1", -2}, {"A1", 0}, {"A2", 0}, {"D1", 0}};
    catalog.updateAvailability(&unit, JxString("block0"));
    KaModelCatalog::CategoryObj* amps = catalog.findCategory(11);
    EXPECT_FALSE(amps->available);
    // Models that were not asked must be marked as well, or they would keep the flag of an earlier
    // block.
    for (KaModelCatalog::SubcategoryObj* s : amps->subcategories) {
        EXPECT_FALSE(s->available);
        for (KaModelCatalog::ModelObj* m : s->models) EXPECT_FALSE(m->available) << m->id.cString();
    }
    int askedAmps = 0;
    // Each comparison adds 0 or 1. The aliases in "Both" carry the same ids, so a total of 1 also
    // shows that no copy was asked.
    for (const std::string& id : unit.asked) askedAmps += id == "P1" || id == "A1" || id == "A2";
    EXPECT_EQ(askedAmps, 1);
    // Another category is unaffected.
    EXPECT_TRUE(model("D1")->available);

    // Without a librarian nothing fits.
    catalog.updateAvailability(nullptr, JxString("block0"));
    EXPECT_FALSE(model("D1")->available);
    EXPECT_FALSE(catalog.findCategory(1)->available);
}

// The repository's catalogue holds the ids the screens assume.
TEST(KaModelCatalog, ResourceCatalogue) {
    // The folder is a string literal joined to "/res" when compiling, so the test reads the source
    // tree whatever directory it runs in.
    KaModelCatalog* catalog = KaModelCatalog::create(JxString(KASMO_SOURCE_DIR "/res"));
    ASSERT_NE(catalog, nullptr);
    ASSERT_NE(catalog->findCategory(0), nullptr);
    EXPECT_NE(catalog->findModel(JxString("None")), nullptr);
    for (int32_t id = 1; id <= 9; ++id) EXPECT_NE(catalog->findCategory(id), nullptr) << id;
    // Asserted and not just expected, since the next lines call through the pointer. Subcategories
    // 1 and 2 belong to category 11, and 3 and 4 to category 12.
    ASSERT_NE(catalog->findCategory(11), nullptr);
    EXPECT_NE(catalog->findCategory(11)->findSubcategory(1), nullptr);
    EXPECT_NE(catalog->findCategory(11)->findSubcategory(2), nullptr);
    ASSERT_NE(catalog->findCategory(12), nullptr);
    EXPECT_NE(catalog->findCategory(12)->findSubcategory(3), nullptr);
    EXPECT_NE(catalog->findCategory(12)->findSubcategory(4), nullptr);
    EXPECT_NE(catalog->findCategory(16), nullptr);
    EXPECT_NE(catalog->findCategory(17), nullptr);
    delete catalog;
}

}  // namespace
