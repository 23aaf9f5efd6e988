#pragma once

// The process-wide image database: images by name (files in an image
// folder) and by key (entries of image bundles), loaded on first use and
// kept until purged. One lock guards it all; loads run under it.

#include <cstdint>
#include <memory>
#include <string>

#include "xg/core/XGLock.h"
#include "xg/core/XGMap.h"
#include "xg/graphics/XGImage.h"

class XGImageDB {
public:
    struct NamedImage {
        char name[128];
        std::unique_ptr<std::string> folder;  // folder current at registration, or none
        unsigned frameRows;
        unsigned frameColumns;
        XGImage* image;                       // null until loaded
        NamedImage* next;
    };
    struct BundleImage {
        std::shared_ptr<const std::string> path;  // one copy per bundle
        uint32_t offset;
        uint32_t size;
        unsigned frameRows;
        unsigned frameColumns;
        XGImage* image;
    };

    // Created with its lock on first use (on the UI thread, before any
    // other thread asks).
    static XGImageDB* instance();
    // Deletes the database and its lock; the next instance() starts afresh.
    static void shutdown();
    static unsigned hashName(const char* name);

    // Null changes nothing.
    void setImageFolder(const char* folder);
    // Ignored for a null, empty or 128-byte-or-longer name. Reads nothing.
    void registerImage(const char* name, unsigned frameRows, unsigned frameColumns);
    // Adds the bundle's entries; a key already known (from any bundle) keeps
    // its first entry. An unreadable or malformed bundle adds nothing.
    void addBundle(const char* path);
    // The image, loaded on first use; the database keeps the reference
    // (holders retain their own). Null when it cannot be had.
    XGImage* imageNamed(const char* name);
    XGImage* imageForKey(uint32_t key);
    // Releases every loaded image; the entries stay and load again.
    void purgeImages();

private:
    XGImageDB() = default;
    ~XGImageDB();
    void deleteBundleImages();

    NamedImage* buckets_[128] = {};
    std::unique_ptr<std::string> folder_;
    XGMap<uint32_t, BundleImage*> bundles_;
};
