#pragma once

#include <cstdint>

#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"

class JxFile;

// A preferences file of the vendor folder: a JSON dictionary in
// <application data>/Jexar/<folder>/<file or folder>.prefs. No lock: used at
// centre start and stop and by devices initialising inside a scan.
class JxDevlibPreferences {
public:
    JxDevlibPreferences(const JxString& folderName, const JxString& fileName, void* unused = nullptr);
    virtual ~JxDevlibPreferences();

    // False (values unchanged) for a missing or unreadable file, bad JSON, or
    // JSON that is not an object.
    bool load();
    bool save();
    void setValue(const JxString& key, const JxVariant& value);
    void getValue(JxVariant& out, const JxString& key, const JxVariant& defaultValue) const;

    const JxString& path() const { return path_; }
    const JxVariant& values() const { return values_; }

private:
    JxString path_;
    JxVariant values_;
};

class IRemoteLogSink {
public:
    virtual ~IRemoteLogSink() = default;
    virtual void log(const char* text) = 0;
};

// "UpdateLog.txt" in the device library's folder, made anew with one date
// line; absent when it cannot be opened.
class JxTraceSink : public IRemoteLogSink {
public:
    JxTraceSink();
    ~JxTraceSink() override;
    JxTraceSink(const JxTraceSink&) = delete;
    JxTraceSink& operator=(const JxTraceSink&) = delete;

    void log(const char* text) override;
    bool isOpen() const { return file_ != nullptr; }

private:
    JxFile* file_ = nullptr;
};

// <application data>/Jexar, made when missing: 0 or the folder failure.
int32_t makerFolder(JxString& out);
// <application data>/Jexar/JxDeviceLib/ (with the separator), made likewise.
int32_t deviceLibFolder(JxString& out);
