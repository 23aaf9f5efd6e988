/*
 * Loads the catalogue JSON into a tree of categories, subcategories and models, and answers
 * lookups of names, colours, images and availability from it. load reads the file, parseCatalog
 * turns the bytes into a document or reuses the one parsed last, and readCategory and readModels
 * build the objects. Each level of the tree owns the one below it, while models_ is an index of
 * plain pointers into the same tree. Once the tree stands, validateModels and updateAvailability
 * walk it and refresh the flags from what the unit answers.
 */
#include "editor/models/KaModelCatalog.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "corelib/containers/JxBuffer.h"
#include "corelib/files/JxFile.h"
#include "corelib/serialization/JxJson.h"
#include "edlib/presets/IJxEditorEdits.h"
#include "edlib/presets/IJxUnitState.h"
#include "xg/graphics/XGImage.h"
#include "xg/graphics/XGImageDB.h"

namespace {

// The editor and the librarian each make a catalogue of the same file at
// start: the document of the last file read is kept, and the same bytes are
// not parsed again. Each catalogue still builds objects of its own.
struct ParsedCatalog {
    std::mutex mutex;
    JxBuffer text;
    // Shared, so a catalogue still building from this document keeps it alive when another thread
    // stores a newer one here.
    std::shared_ptr<const JxVariant> root;
};

ParsedCatalog& lastParsed() {
    // Built once, on the first call, even when two threads arrive together, so the mutex exists
    // before anyone locks it.
    static ParsedCatalog parsed;
    return parsed;
}

bool sameBytes(const JxBuffer& a, const JxBuffer& b) {
    // The length test keeps memcmp away from the data pointers of empty buffers, whatever they
    // hold.
    return a.length() == b.length() && (a.length() == 0 || std::memcmp(a.data(), b.data(), a.length()) == 0);
}

// Null when the text is no JSON.
std::shared_ptr<const JxVariant> parseCatalog(const JxBuffer& text) {
    ParsedCatalog& last = lastParsed();
    {
        // The lock covers the comparison and later the store, not the parsing between them. Two
        // threads with the same new text may therefore both parse it; each returns its own
        // document and the last one stored stays.
        std::lock_guard<std::mutex> lock(last.mutex);
        if (last.root && sameBytes(last.text, text)) return last.root;
    }
    auto root = std::make_shared<JxVariant>();
    // A failed parse leaves before the store, so the last good document is kept.
    if (!readJson(text, *root)) return nullptr;
    std::lock_guard<std::mutex> lock(last.mutex);
    last.text = text;
    last.root = root;
    return root;
}

const char* const kDefaultImage = "FX_Ka_Category_None.png";
const XGColor kBlack{0, 0, 0, 255};

JxString textOf(const JxVariant& v) {
    const JxString* s = v.asString();
    return s ? *s : JxString();
}

// A whole decimal number in text; anything else is not a number.
bool parseDecimal(const JxString& text, long long* out) {
    const char* s = text.cString();
    if (!s || !*s) return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success; an error left from earlier
    // would make a good number fail.
    errno = 0;
    const long long v = std::strtoll(s, &end, 10);
    // The whole text must be used up: "12" passes, while "12a", "12 " and a number too large for
    // long long fail. strtoll itself skips leading blanks and takes a sign, so " -3" gives -3.
    if (errno != 0 || !end || *end != '\0' || end == s) return false;
    *out = v;
    return true;
}

// Ids may be written as numbers or as text: 12 and "12" both give 12. Text that is no number, or a
// missing entry, gives 0, which groupName and color take as "no group of its own".
int32_t readId(const JxVariant& v) {
    if (v.isInteger()) return v.toInt32();
    long long n = 0;
    if (v.asString() && parseDecimal(*v.asString(), &n)) return int32_t(n);
    return 0;
}

// Takes a boolean, a number or text. Words count in the listed spellings alone, so "tRue" falls
// through to the number test and gives false; "2" gives true and "0" false.
bool readHidden(const JxVariant& v) {
    if (v.type() == JxVariant::kBool) return v.toBool();
    if (v.isInteger()) return v.toInt64() != 0;
    const JxString* s = v.asString();
    if (!s) return false;
    for (const char* yes : {"true", "True", "TRUE", "yes", "Yes", "YES"})
        if (std::strcmp(s->cString(), yes) == 0) return true;
    long long n = 0;
    return parseDecimal(*s, &n) && n != 0;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hex digits up to the first other character; no prefix, sign or blanks.
XGColor readColour(const JxVariant& v) {
    const JxString* s = v.asString();
    if (!s) return kBlack;
    const char* p = s->cString();
    if (!p || hexDigit(*p) < 0) return kBlack;
    uint32_t rgb = 0;
    // Four bits a digit: "FF8000" becomes 255, 128, 0. Short text fills from the blue end, so "F0"
    // gives blue 240, and of more than six digits the last six count. Text such as "#FF8000" does
    // not start with a hex digit and has already returned black.
    for (; *p && hexDigit(*p) >= 0; ++p) rgb = (rgb << 4) | uint32_t(hexDigit(*p));
    return XGColor{uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255};
}

struct Names {
    JxString name, shortName, imageName;
};

// The name is read first because an empty short name falls back to it. The image name never comes
// out empty, so objects filled from here have something to look up.
Names readNames(const JxVariant& entry) {
    Names n;
    n.name = textOf(entry["name"]);
    n.shortName = textOf(entry["shortName"]);
    if (n.shortName.isEmpty()) n.shortName = n.name;
    n.imageName = textOf(entry["image"]);
    if (n.imageName.isEmpty()) n.imageName = kDefaultImage;
    return n;
}

// The cache holds a reference of its own, which releaseImage gives back. A name the database does
// not find leaves the cache null, so the next call asks again.
XGImage* cachedImageNamed(XGImage*& cache, const JxString& name) {
    if (!cache && !name.isEmpty()) {
        if ((cache = XGImageDB::instance()->imageNamed(name.cString()))) cache->retain();
    }
    return cache;
}

void releaseImage(XGImage*& image) {
    if (image) image->release();
    // Cleared so that a second call cannot release the same reference twice.
    image = nullptr;
}

// The models of a subcategory; aliases look in the subcategories built
// before it (built) of the same category.
void readModels(const JxVariant& list, KaModelCatalog::SubcategoryObj* sub,
                const std::vector<KaModelCatalog::SubcategoryObj*>& built) {
    const JxVariantArray* entries = list.asArray();
    if (!entries) return;
    for (uint32_t i = 0; i < entries->count(); ++i) {
        const JxVariant& entry = entries->at(i);
        const JxString id = textOf(entry["id"]);
        // An alias entry supplies an id and a target subcategory; its other fields are not read,
        // and everything else comes from the model it refers to.
        const JxVariant& alias = entry["use_subcategory"];
        if (!alias.isNull()) {
            const int32_t target = readId(alias);
            KaModelCatalog::SubcategoryObj* from = nullptr;
            // Subcategories in built already hold their own copies, so an alias may refer to a
            // model that is itself an alias.
            for (auto* s : built)
                if (s->id == target) {
                    from = s;
                    break;
                }
            KaModelCatalog::ModelObj* original = from ? from->findModel(id) : nullptr;
            // An alias whose subcategory or model is not found adds nothing to the list.
            if (!original) continue;
            auto* copy = new KaModelCatalog::ModelObj;
            copy->name = original->name;
            copy->shortName = original->shortName;
            copy->imageName = original->imageName;
            // Both destructors will release the image, so the copy needs a reference of its own.
            if ((copy->cachedImage = original->cachedImage)) copy->cachedImage->retain();
            copy->hidden = original->hidden;
            copy->available = original->available;
            copy->status = original->status;
            copy->params = original->params;
            copy->id = id;
            copy->owner = sub;
            sub->models.push_back(copy);
            continue;
        }
        auto* model = new KaModelCatalog::ModelObj;
        const Names n = readNames(entry);
        model->name = n.name;
        model->shortName = n.shortName;
        model->imageName = n.imageName;
        model->id = id;
        model->hidden = readHidden(entry["hidden"]);
        model->owner = sub;
        // "None" starts as 0, and validateModels skips it. The others start as 2 until the unit
        // confirms them there.
        model->status = id == "None" ? 0 : 2;
        if (const JxVariantArray* params = entry["params"].asArray())
            for (uint32_t k = 0; k < params->count(); ++k) model->params.push_back(params->at(k));
        sub->models.push_back(model);
    }
}

KaModelCatalog::CategoryObj* readCategory(const JxVariant& entry) {
    auto* category = new KaModelCatalog::CategoryObj;
    const Names n = readNames(entry);
    category->name = n.name;
    category->shortName = n.shortName;
    category->imageName = n.imageName;
    category->color = readColour(entry["color"]);
    category->id = readId(entry["id"]);
    const JxVariant& subs = entry["subcategories"];
    // A category may list its models directly. They still need an owner, so one subcategory is
    // made to hold them; it takes the category's colour and gets no name, image name or id here.
    if (subs.isNull()) {
        const JxVariant& models = entry["models"];
        if (!models.asArray()) return category;
        auto* implicit = new KaModelCatalog::SubcategoryObj;
        implicit->color = category->color;
        implicit->parent = category;
        category->subcategories.push_back(implicit);
        // With no earlier subcategories to search, alias entries in such a list are dropped.
        readModels(models, implicit, {});
        return category;
    }
    const JxVariantArray* list = subs.asArray();
    for (uint32_t i = 0; list && i < list->count(); ++i) {
        const JxVariant& s = list->at(i);
        auto* sub = new KaModelCatalog::SubcategoryObj;
        const Names sn = readNames(s);
        sub->name = sn.name;
        sub->shortName = sn.shortName;
        sub->imageName = sn.imageName;
        sub->color = readColour(s["color"]);
        sub->id = readId(s["id"]);
        sub->parent = category;
        // Copied before sub is added, so an alias in sub cannot find sub itself while it is half
        // filled.
        const std::vector<KaModelCatalog::SubcategoryObj*> before = category->subcategories;
        category->subcategories.push_back(sub);
        readModels(s["models"], sub, before);
    }
    return category;
}

}  // namespace

// ---- models ----

KaModelCatalog::ModelObj::~ModelObj() { releaseImage(cachedImage); }

// A model whose subcategory has id 0 is shown under its category's name; color and groupImage
// choose between the two levels in the same way.
JxString KaModelCatalog::ModelObj::groupName() const {
    if (!owner) return JxString();
    if (owner->id != 0) return owner->name;
    return owner->parent ? owner->parent->name : JxString();
}

XGColor KaModelCatalog::ModelObj::color() const {
    if (!owner) return XGColor{};
    if (owner->id != 0) return owner->color;
    return owner->parent ? owner->parent->color : XGColor{};
}

XGImage* KaModelCatalog::ModelObj::groupImage() const {
    if (!owner || !owner->parent) return nullptr;
    return owner->id != 0 ? owner->image() : owner->parent->image();
}

XGImage* KaModelCatalog::ModelObj::image() { return cachedImageNamed(cachedImage, imageName); }

// An element of params is either one entry or an array of entries, searched one level deep. The
// first entry with the id wins, and an id not found gives empty text.
JxString KaModelCatalog::ModelObj::paramDisplayName(const JxString& paramId) const {
    auto match = [&](const JxVariant& element, JxString* out) {
        JxString key, name;
        KaModelCatalog::readParamEntry(element, key, name);
        if (key.isEmpty() || key != paramId) return false;
        *out = name;
        return true;
    };
    JxString result;
    for (const JxVariant& p : params) {
        if (const JxVariantArray* group = p.asArray()) {
            for (uint32_t i = 0; i < group->count(); ++i)
                if (match(group->at(i), &result)) return result;
        } else if (match(p, &result)) {
            return result;
        }
    }
    return JxString();
}

KaModelCatalog::SubcategoryObj::~SubcategoryObj() {
    for (ModelObj* m : models) delete m;
    releaseImage(cachedImage);
}

KaModelCatalog::ModelObj* KaModelCatalog::SubcategoryObj::modelAt(int index) const {
    return index >= 0 && index < int(models.size()) ? models[size_t(index)] : nullptr;
}

KaModelCatalog::ModelObj* KaModelCatalog::SubcategoryObj::findModel(const JxString& modelId) const {
    for (ModelObj* m : models)
        if (m->id == modelId) return m;
    return nullptr;
}

XGImage* KaModelCatalog::SubcategoryObj::image() { return cachedImageNamed(cachedImage, imageName); }

KaModelCatalog::CategoryObj::~CategoryObj() {
    for (SubcategoryObj* s : subcategories) delete s;
    releaseImage(cachedImage);
}

KaModelCatalog::SubcategoryObj* KaModelCatalog::CategoryObj::subcategoryAt(int index) const {
    return index >= 0 && index < int(subcategories.size()) ? subcategories[size_t(index)] : nullptr;
}

KaModelCatalog::SubcategoryObj* KaModelCatalog::CategoryObj::findSubcategory(int32_t subId) const {
    for (SubcategoryObj* s : subcategories)
        if (s->id == subId) return s;
    return nullptr;
}

XGImage* KaModelCatalog::CategoryObj::image() { return cachedImageNamed(cachedImage, imageName); }

// Reaches the subcategories but not the models, whose flags updateAvailability sets one by one.
void KaModelCatalog::CategoryObj::setAvailable(bool flag) {
    available = flag;
    for (SubcategoryObj* s : subcategories) s->available = flag;
}

// ---- catalogue ----

KaModelCatalog::~KaModelCatalog() {
    for (CategoryObj* c : categories_) delete c;
}

KaModelCatalog* KaModelCatalog::create(const JxString& resourcesFolder) {
    auto* catalog = new KaModelCatalog;
    // The status is not passed on: a failed load shows as an empty catalogue, not as null. The
    // caller owns the result.
    catalog->load(resourcesFolder);
    return catalog;
}

int32_t KaModelCatalog::load(const JxString& resourcesFolder) {
    // A filled catalogue is not read again, so pointers handed out earlier stay valid.
    if (!categories_.empty()) return 0;
    models_.clear();
    JxString path = resourcesFolder;
    path += "/";
    path += "KaModelCatalog.json";
    JxFile file(path);
    JxBuffer text;
    const int32_t status = file.readAll(text);
    if (status < 0) return status;
    const std::shared_ptr<const JxVariant> root = parseCatalog(text);
    // Failures are negative: the file's own status, or -5 for text that is no JSON. A document
    // without a "categories" array still gives 0 and leaves the tree empty.
    if (!root) return -5;
    const JxVariantArray* list = (*root)["categories"].asArray();
    for (uint32_t i = 0; list && i < list->count(); ++i) {
        CategoryObj* category = readCategory(list->at(i));
        categories_.push_back(category);
        // emplace does not overwrite, so when an alias repeats an id, the entry of the model read
        // first stays in the index.
        for (SubcategoryObj* sub : category->subcategories)
            for (ModelObj* m : sub->models) models_.emplace(std::string(m->id.cString()), m);
    }
    return 0;
}

KaModelCatalog::CategoryObj* KaModelCatalog::categoryAt(int index) const {
    return index >= 0 && index < int(categories_.size()) ? categories_[size_t(index)] : nullptr;
}

KaModelCatalog::CategoryObj* KaModelCatalog::findCategory(int32_t categoryId) const {
    for (CategoryObj* c : categories_)
        if (c->id == categoryId) return c;
    return nullptr;
}

KaModelCatalog::ModelObj* KaModelCatalog::findModel(const JxString& modelId) const {
    // An empty id is looked up as "None", so a block without model text resolves to that entry if
    // the catalogue has one.
    const auto it = models_.find(modelId.isEmpty() ? std::string("None") : std::string(modelId.cString()));
    return it == models_.end() ? nullptr : it->second;
}

void KaModelCatalog::readParamEntry(const JxVariant& element, JxString& paramId, JxString& name) {
    paramId = JxString();
    name = JxString();
    // An entry is a dictionary with exactly one key: {"Gain": "Drive"} gives id "Gain" and name
    // "Drive", and {"Gain": null} gives "Gain" for both. Other shapes leave both empty, which
    // paramDisplayName treats as no match.
    if (element.type() != JxVariant::kDictionary || element.count() != 1) return;
    JxVariantArray keys;
    element.keys(keys);
    if (keys.count() != 1) return;
    paramId = keys.at(0).toDisplayString();
    const JxVariant& value = element[keys.at(0)];
    name = value.isNull() ? paramId : value.toDisplayString();
}

void KaModelCatalog::validateModels(IJxUnitState* librarian) {
    for (CategoryObj* c : categories_)
        for (SubcategoryObj* s : c->subcategories)
            for (ModelObj* m : s->models) {
                if (m->id == "None") continue;
                JxVariant info;
                // Without a librarian, every model but "None" ends up as 2.
                m->status = librarian && librarian->getModelInfo(JxVariant(m->id), info) >= 0 ? 0 : 2;
            }
}

void KaModelCatalog::updateAvailability(IJxEditorEdits* librarian, const JxString& blockName) {
    for (CategoryObj* c : categories_) {
        // Categories outside 1 to 15 are available without asking the unit; their models' flags
        // stay as they were.
        if (c->id < 1 || c->id > 15) {
            c->setAvailable(true);
            continue;
        }
        // Starts as false and is raised from below: one fitting model makes its subcategory and
        // its category available.
        c->available = false;
        // Holds for one category. If the second of three models answers -2, the first keeps its
        // result and the third is marked unavailable without being asked.
        bool stop = false;
        for (SubcategoryObj* s : c->subcategories) {
            s->available = false;
            for (ModelObj* m : s->models) {
                bool fits = false;
                if (!stop) {
                    // The -4 used without a librarian is negative but not -2, so nothing fits and
                    // the walk goes on.
                    const int32_t answer =
                        librarian ? librarian->canSetParamValue(JxParamEdit::byProgram(
                                        JxBlockRef::fromGroup(blockName), JxParamRef("@model"), JxVariant(m->id)))
                                  : -4;
                    fits = answer >= 0;
                    // The unit has no room for this category at all.
                    if (answer == -2) stop = true;
                }
                m->available = fits;
                if (fits) s->available = c->available = true;
            }
        }
    }
}
