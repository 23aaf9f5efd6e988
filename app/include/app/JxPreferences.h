#pragma once

#include <cstdint>

#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"

// The program's settings: one JSON object in
// <application data>/Jexar/<product>/<name>.prefs. Loaded at start-up, saved
// at exit; values changed in between live in memory.
class JxPreferences {
public:
    // A larger file is not a settings file: it is not read (load fails).
    static constexpr uint32_t kMaxFileBytes = 1u << 20;

    // An empty file name means the product name. The folders up to the
    // product folder are created here.
    JxPreferences(const JxString& productName, const JxString& fileName);
    virtual ~JxPreferences() = default;

    // False when the file cannot be read, is larger than kMaxFileBytes, does
    // not parse or holds something other than an object; the values then
    // stay as they were (a bad file is overwritten only by the next save).
    // The file's values replace those in memory, except the values set since
    // the last save, which the file does not hold yet and which are kept.
    bool load();
    // Writes a temporary file beside the real one and renames it over it, so
    // a failed save keeps the old file.
    bool save();
    // Whether a save could write its temporary file now (one is made and
    // removed) and put it in place; false in a read-only home or where a
    // folder, pipe or device stands at the file's path.
    bool canSave() const;

    // Stores a deep copy.
    void set(const char* key, const JxVariant& value);
    // A copy of the stored value of any type, else of the default.
    JxVariant get(const char* key, const JxVariant& defaultValue) const;

    const JxString& path() const { return path_; }
    const JxVariant& values() const { return values_; }

private:
    JxString path_;
    JxVariant values_;
    JxVariant unsaved_;   // the values set since the last save, by key
};
