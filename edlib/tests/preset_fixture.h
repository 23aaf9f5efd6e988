#pragma once

// A concrete preset and setlist for tests: devices 0x210007 and 0x210008,
// any version but 0xDEAD. A preset whose global "@model" is "Missing" reads
// with -8312, as a device preset does for a model the definitions lack; one
// with failToWrite set fails its conversion.

#include <string>

#include "corelib/containers/JxBuffer.h"
#include "corelib/serialization/JxJson.h"
#include "edlib/presets/JxEdLibPresetV5.h"
#include "edlib/presets/JxSetlist.h"

namespace fixture {

constexpr int32_t kDevice = 0x210007;
constexpr int32_t kOtherDevice = 0x210008;
constexpr uint32_t kBadVersion = 0xDEAD;

// The preset's metadata property (name, author, tempo).
inline const JxVariant kMeta{int32_t(JxEdLibPresetV5::kPropertyMeta)};

inline bool supported(int32_t id) { return id == kDevice || id == kOtherDevice; }

class TestPreset : public JxEdLibPresetV5 {
public:
    explicit TestPreset(int32_t id = -1, uint32_t version = 0) { setDevice(id, version, false); }
    JxEdLibPresetV5* clone() const override { return new TestPreset(*this); }
    bool isSupportedDevice(int32_t id) const override { return supported(id); }
    bool isSupportedDeviceVersion(uint32_t v) const override { return v != kBadVersion; }
    int32_t normalizeParams() override {
        JxVariant model;
        getParamValue(-1, "global", "@model", model);
        return model.toString() == "Missing" ? kPresetUnknownModel : 0;
    }
    int32_t toVariant(JxVariant& out) const override {
        if (failToWrite) return -8602;
        return JxEdLibPresetV5::toVariant(out);
    }
    bool failToWrite = false;
};

class TestSetlist : public JxSetlist {
public:
    explicit TestSetlist(int32_t id = -1, uint32_t version = 0)
        : JxSetlist("Kasmo Edit", 0x01020003, id, version) {}
    bool isSupportedDevice(int32_t id) const override { return supported(id); }
    bool isSupportedDeviceVersion(uint32_t v) const override { return v != kBadVersion; }
    JxEdLibPresetV5* createPreset() override {
        ++created;
        return new TestPreset(deviceId(), deviceVersion());
    }
    // Counts the derived reader's runs (version-2 files).
    int32_t fromVariant(const JxVariant& payload, const JxVariant& meta, JxVariant& info) override {
        ++derivedReads;
        return JxSetlist::fromVariant(payload, meta, info);
    }
    int created = 0;
    int derivedReads = 0;
};

inline JxVariant parse(const std::string& text) {
    JxBuffer in(text.data(), static_cast<uint32_t>(text.size()));
    JxVariant v;
    if (!readJson(in, v)) v = JxVariant();
    return v;
}

inline std::string json(const JxVariant& v) {
    JxBuffer out;
    if (!writeJson(v, out)) return "<no json>";
    return std::string(reinterpret_cast<const char*>(out.data()), out.length());
}

inline std::string canonical(const std::string& text) { return json(parse(text)); }

inline std::string payloadOf(const JxEdLibPresetV5& preset) {
    JxVariant v;
    preset.toVariant(v);
    return json(v);
}

inline std::string text(const JxBuffer& b) {
    return b.length() ? std::string(reinterpret_cast<const char*>(b.data()), b.length()) : std::string();
}

inline JxBuffer bytes(const std::string& s) { return JxBuffer(s.data(), static_cast<uint32_t>(s.size())); }

}  // namespace fixture
