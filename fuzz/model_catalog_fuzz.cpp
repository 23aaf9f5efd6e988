// Arbitrary bytes as the model catalogue: load, every lookup the screens
// make, group names, colours and parameter names, the unit's check and a
// block's availability with a unit that answers by the model's id.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "editor/models/KaModelCatalog.h"
#include "edlib/testing/NullEditorLibrarian.h"

namespace {

// Answers from the model id's first byte: known or not, fits, no room.
class HashUnit : public NullEditorLibrarian {
public:
    static int32_t answer(const JxVariant& v) {
        const JxString* s = v.asString();
        const char* c = s ? s->cString() : nullptr;
        const int first = c && *c ? uint8_t(*c) : 0;
        return first % 3 == 0 ? 0 : first % 3 == 1 ? -1 : -2;
    }
    int32_t getModelInfo(const JxVariant& id, JxVariant& out) override {
        out.makeDictionary();
        return answer(id);
    }
    int32_t canSetParamValue(const JxParamEdit& edit) override { return answer(edit.value); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1u << 20) return 0;
    static char folder[] = "/tmp/catalog-fuzz-XXXXXX";
    static const bool ready = [] {
        if (!mkdtemp(folder)) return false;
        std::atexit([] { std::error_code ec; std::filesystem::remove_all(folder, ec); });
        return true;
    }();
    if (!ready) std::abort();
    {
        std::ofstream out(std::string(folder) + "/KaModelCatalog.json", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    KaModelCatalog catalog;
    const int32_t status = catalog.load(JxString(folder));
    if (status != 0 && catalog.categoryCount() != 0) std::abort();
    HashUnit unit;
    catalog.validateModels(&unit);
    catalog.updateAvailability(&unit, JxString("block0"));
    for (int i = 0; i < catalog.categoryCount(); ++i) {
        KaModelCatalog::CategoryObj* category = catalog.categoryAt(i);
        if (catalog.findCategory(category->id) == nullptr) std::abort();
        for (KaModelCatalog::SubcategoryObj* sub : category->subcategories) {
            if (sub->parent != category) std::abort();
            for (KaModelCatalog::ModelObj* model : sub->models) {
                if (model->owner != sub) std::abort();
                // Every id finds a model of that id (the first loaded).
                KaModelCatalog::ModelObj* found = catalog.findModel(model->id);
                if (!model->id.isEmpty() && (!found || found->id != model->id)) std::abort();
                (void)model->groupName();
                (void)model->color();
                for (const JxVariant& p : model->params) {
                    JxString id, name;
                    KaModelCatalog::readParamEntry(p, id, name);
                    if (!id.isEmpty()) (void)model->paramDisplayName(id);
                }
                if (model->status != 0 && model->status != 2) std::abort();
            }
        }
    }
    return 0;
}
