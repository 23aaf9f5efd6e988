#pragma once

#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"

// The program's settings: one JSON object in
// <application data>/Jexar/<product>/<name>.prefs. Loaded at start-up, saved
// at exit; values changed in between live in memory.
class JxPreferences {
public:
    // An empty file name means the product name. The folders up to the
    // product folder are created here.
    JxPreferences(const JxString& productName, const JxString& fileName);
    virtual ~JxPreferences() = default;

    // False when the file cannot be read or does not parse; the values then
    // stay as they were (a bad file is overwritten only by the next save).
    bool load();
    // Writes a temporary file beside the real one and renames it over it, so
    // a failed save keeps the old file.
    bool save();

    // Stores a deep copy. Nothing is stored while the values are not an
    // object (a file whose top level was something else).
    void set(const char* key, const JxVariant& value);
    // A copy of the stored value of any type, else of the default.
    JxVariant get(const char* key, const JxVariant& defaultValue) const;

    const JxString& path() const { return path_; }
    const JxVariant& values() const { return values_; }

private:
    JxString path_;
    JxVariant values_;
};
