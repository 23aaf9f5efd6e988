/*
 * Keeps one process-wide table of images that are loaded on first request, found either by
 * registered name or by numeric key from a bundle index. Registration and bundle indexing only
 * record where an image lives; imageNamed and imageForKey do the loading and cache the result in
 * the entry. The entries keep their images until purgeImages or destruction releases them. Access
 * to the tables is guarded by the file-level lock, which instance creates, so instance has to run
 * before the other members are used.
 */
#include "xg/graphics/XGImageDB.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {
XGLock* g_lock = nullptr;
XGImageDB* g_db = nullptr;
}  // namespace

XGImageDB* XGImageDB::instance() {
    if (!g_db) {
        if (!g_lock) g_lock = new XGLock;
        g_db = new XGImageDB;
    }
    return g_db;
}

void XGImageDB::shutdown() {
    // The database goes first because its destructor calls purgeImages, which locks g_lock;
    // deleting the lock earlier would leave that call with a dead pointer.
    delete g_db;
    g_db = nullptr;
    delete g_lock;
    g_lock = nullptr;
}

// Since 16 * 16 is a multiple of 128, only the last two characters decide the bucket: "ab" gives
// 97 * 16 + 98 = 1650, and 1650 % 128 = 114, the same as for "xab".
unsigned XGImageDB::hashName(const char* name) {
    if (!name || !*name) return 0;
    unsigned h = static_cast<unsigned char>(*name);
    for (const char* p = name + 1; *p; ++p) h = h * 16 + static_cast<unsigned char>(*p);
    return h % 128;
}

XGImageDB::~XGImageDB() {
    folder_.reset();
    // Has to precede the deletes below, because it reaches the images through the entries.
    purgeImages();
    for (NamedImage*& head : buckets_) {
        while (NamedImage* e = head) {
            head = e->next;
            delete e;
        }
    }
    deleteBundleImages();
}

void XGImageDB::deleteBundleImages() {
    for (auto* n = bundles_.first(); n; n = bundles_.next(n)) {
        delete n->value;
        n->value = nullptr;
    }
}

void XGImageDB::setImageFolder(const char* folder) {
    if (!folder) return;
    XGLockHolder hold(*g_lock);
    folder_ = std::make_unique<std::string>(folder);
}

void XGImageDB::registerImage(const char* name, unsigned frameRows, unsigned frameColumns) {
    if (!name || !*name || strnlen(name, 128) >= 128) return;
    auto* e = new (std::nothrow) NamedImage{};
    if (!e) return;
    std::memcpy(e->name, name, std::strlen(name) + 1);
    e->frameRows = frameRows;
    e->frameColumns = frameColumns;
    e->image = nullptr;
    XGLockHolder hold(*g_lock);
    // The folder is copied at registration, so a later setImageFolder does not move this entry;
    // one registered with no folder set uses the folder current at lookup.
    if (folder_) e->folder = std::make_unique<std::string>(*folder_);
    NamedImage*& head = buckets_[hashName(name)];
    e->next = head;
    head = e;
}

void XGImageDB::addBundle(const char* path) {
    XGBundleIndexEntry* entries = nullptr;
    uint32_t count = 0;
    if (!XGSReadImageBundleIndex(path, &entries, &count)) return;
    if (count == 0) {
        std::free(entries);
        return;
    }
    auto shared = std::make_shared<const std::string>(path);
    XGLockHolder hold(*g_lock);
    for (uint32_t i = 0; i < count; ++i) {
        const XGBundleIndexEntry& e = entries[i];
        // The first bundle to supply a key keeps it.
        if (bundles_.find(e.key)) continue;
        auto* b = new (std::nothrow) BundleImage{shared, e.offset, e.size, e.frameRows, e.frameColumns, nullptr};
        if (b) bundles_.insert(e.key, b);
    }
    std::free(entries);
}

XGImage* XGImageDB::imageNamed(const char* name) {
    if (!name) return nullptr;
    // Hashed with its suffix, because registerImage stored the full string. For "a.png:100:50" the
    // file is "a.png", the offset 100 and the size 50; a missing number stays 0.
    const unsigned bucket = hashName(name);
    // name[:offset[:size]]
    std::string file = name;
    uint32_t offset = 0, size = 0;
    if (size_t colon = file.find(':'); colon != std::string::npos) {
        std::string rest = file.substr(colon + 1);
        file.resize(colon);
        size_t second = rest.find(':');
        offset = static_cast<uint32_t>(std::strtol(rest.substr(0, second).c_str(), nullptr, 10));
        if (second != std::string::npos) {
            size = static_cast<uint32_t>(std::strtol(rest.substr(second + 1).c_str(), nullptr, 10));
        }
    }
    XGImage* result = nullptr;
    XGLockHolder hold(*g_lock);
    // Every matching entry is visited, so the earliest registration's image wins.
    for (NamedImage* e = buckets_[bucket]; e; e = e->next) {
        if (std::strcmp(e->name, name) != 0) continue;
        const std::string* folder = e->folder ? e->folder.get() : folder_.get();
        if (!e->image && folder) {
            e->image = XGImage::load(folder->c_str(), file.c_str(), offset, size, e->frameRows, e->frameColumns);
        }
        result = e->image;
    }
    return result;
}

XGImage* XGImageDB::imageForKey(uint32_t key) {
    XGLockHolder hold(*g_lock);
    BundleImage** found = bundles_.find(key);
    if (!found || !*found) return nullptr;
    BundleImage* b = *found;
    if (!b->image) b->image = XGImage::load(b->path->c_str(), nullptr, b->offset, b->size, b->frameRows, b->frameColumns);
    return b->image;
}

void XGImageDB::purgeImages() {
    XGLockHolder hold(*g_lock);
    for (NamedImage* head : buckets_) {
        for (NamedImage* e = head; e; e = e->next) {
            if (e->image) e->image->release();
            e->image = nullptr;
        }
    }
    for (auto* n = bundles_.first(); n; n = bundles_.next(n)) {
        if (n->value && n->value->image) {
            n->value->image->release();
            n->value->image = nullptr;
        }
    }
}
