#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"
#include "xg/core/XGTypes.h"

class IJxEditorEdits;
class IJxUnitState;
class XGImage;

// Everything a block can be: categories, their subcategories and models,
// with the names, images and colours the screens show. Read once from the
// resources' "KaModelCatalog.json" and never written; the unit decides which
// models it knows (validateModels) and which fit a block (updateAvailability).
// One per application. Loading, lookups and availability run on the UI
// thread; validateModels runs on the thread that reports the connection,
// before the application posts that the unit is ready.
class KaModelCatalog {
public:
    class CategoryObj;
    class SubcategoryObj;

    class ModelObj {
    public:
        virtual ~ModelObj();
        // The subcategory's name when its id is not 0, else its category's.
        JxString groupName() const;
        // The subcategory's colour when its id is not 0, else its category's;
        // {0, 0, 0, 0} without either.
        XGColor color() const;
        // The subcategory's image (id not 0) or the category's, cached; null
        // without a category or image.
        XGImage* groupImage() const;
        // The model's own image, cached; null when the database has none.
        XGImage* image();
        // The display name of a parameter: its value, the id itself when the
        // value is null, empty when no entry has the id.
        JxString paramDisplayName(const JxString& paramId) const;

        JxString name, shortName, imageName;
        XGImage* cachedImage = nullptr;   // retained
        JxString id;                      // "None" is the empty block
        bool hidden = false;
        SubcategoryObj* owner = nullptr;
        std::vector<JxVariant> params;
        bool available = true;
        int32_t status = 2;               // 0 the unit knows the model, 2 not (yet)
    };

    class SubcategoryObj {
    public:
        virtual ~SubcategoryObj();
        ModelObj* modelAt(int index) const;
        ModelObj* findModel(const JxString& id) const;
        XGImage* image();

        JxString name, shortName, imageName;
        XGImage* cachedImage = nullptr;
        XGColor color{0, 0, 0, 255};
        int32_t id = 0;
        bool available = true;
        CategoryObj* parent = nullptr;
        std::vector<ModelObj*> models;    // owned
    };

    class CategoryObj {
    public:
        virtual ~CategoryObj();
        SubcategoryObj* subcategoryAt(int index) const;
        SubcategoryObj* findSubcategory(int32_t id) const;
        XGImage* image();
        // The category's flag and each of its subcategories'.
        void setAvailable(bool available);

        JxString name, shortName, imageName;
        XGImage* cachedImage = nullptr;
        XGColor color{0, 0, 0, 255};
        int32_t id = 0;
        bool available = true;
        std::vector<SubcategoryObj*> subcategories;   // owned
    };

    KaModelCatalog() = default;
    ~KaModelCatalog();
    KaModelCatalog(const KaModelCatalog&) = delete;
    KaModelCatalog& operator=(const KaModelCatalog&) = delete;

    // A new catalogue, loaded from the folder whatever the load reports.
    static KaModelCatalog* create(const JxString& resourcesFolder);
    // 0; the file reader's negative status; -5 for text that is not JSON.
    // Does nothing (0) once categories exist.
    int32_t load(const JxString& resourcesFolder);

    // Each model's status: 0 when the librarian has its definition, else 2.
    void validateModels(IJxUnitState* librarian);
    // Which models fit the block (a dry run of choosing each), and which
    // categories and subcategories hold one.
    void updateAvailability(IJxEditorEdits* librarian, const JxString& blockName);

    int categoryCount() const { return int(categories_.size()); }
    CategoryObj* categoryAt(int index) const;
    CategoryObj* findCategory(int32_t id) const;
    // The first model loaded with the id; an empty id finds "None".
    ModelObj* findModel(const JxString& id) const;

    // A one-entry object {id: name or null}: its key and its value as text
    // (the key for null); anything else leaves both empty.
    static void readParamEntry(const JxVariant& element, JxString& id, JxString& name);

private:
    std::vector<CategoryObj*> categories_;   // owned, in file order
    std::unordered_map<std::string, ModelObj*> models_;
};
