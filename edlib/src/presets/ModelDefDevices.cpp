/*
 * Decides which model definitions apply to the current device and firmware version, and keeps them
 * sorted into two lists by that answer. setDevice stores the id and version under the lock, moves
 * models between applicable_ and excluded_ as isModelApplicable tells it, and then rebuilds byId_
 * from the applicable list. isModelApplicable works from the stored id and version, so these must
 * be set before the lists are sorted.
 */
#include <climits>

#include "corelib/threads/JxLockGuard.h"
#include "edlib/presets/JxEdLibModelDefs.h"

namespace {

// A version of 0, which an entry without version text also gets, puts no bound on the version.
struct DeviceEntry {
    int32_t id = 0;
    uint32_t version = 0;
};

// An integer is a bare model id; a dictionary {"id", "version" text}. Other
// entries give id 0, which never matches.
DeviceEntry readEntry(const JxVariant& entry) {
    DeviceEntry e;
    if (entry.isInteger()) {
        e.id = entry.toInt32();
    } else if (entry.type() == JxVariant::kDictionary) {
        e.id = entry["id"].toInt32();
        const JxVariant& version = entry["version"];
        if (version.type() == JxVariant::kString)
            e.version = static_cast<uint32_t>(parseVersionText(version.toString().cString()));
    }
    return e;
}

}  // namespace

// The prefix picks the base, and reading stops at the first character that is no digit in it:
// "0x10" gives 16, "010" gives 8 and "12.5" gives 12. Null or a text without digits gives 0.
int32_t parseVersionText(const char* text) {
    if (!text) return 0;
    const char* p = text;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    int64_t value = 0;
    for (;; ++p) {
        int digit;
        if (*p >= '0' && *p <= '9') digit = *p - '0';
        else if (*p >= 'a' && *p <= 'f') digit = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F') digit = *p - 'A' + 10;
        else break;
        if (digit >= base) break;
        // Once past 2^31 the value stops growing, so a long run of digits cannot overflow the
        // int64 and still saturates below. 2^31 itself stays exact, because its negative is
        // INT32_MIN.
        if (value <= int64_t(INT32_MAX) + 1) value = value * base + digit;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

bool JxEdLibModelDefs::isModelApplicable(const ModelDef* model) const {
    // With no device chosen (-1), every model applies.
    if (!model || deviceId_ == -1) return true;
    const uint32_t current = deviceVersion_;

    const JxVariant& devices = model->getProperty("devices");
    bool applicable = true;
    if (devices.type() == JxVariant::kArray || devices.type() == JxVariant::kDictionary ||
        devices.type() == JxVariant::kBuffer) {
        // An empty list restricts nothing, just like a missing one.
        if (devices.count() > 0) {
            applicable = false;
            // Only array elements can match; a dictionary or buffer matches nothing.
            if (devices.type() == JxVariant::kArray) {
                for (uint32_t i = 0; i < devices.count() && !applicable; ++i) {
                    DeviceEntry e = readEntry(devices.at(i));
                    // The version here is the lowest that matches: for an entry of 3, a current
                    // version of 2 fails and 3 passes. A 0 on either side skips the comparison.
                    if (e.id != 0 && e.id == deviceId_ &&
                        (e.version == 0 || current == 0 || current >= e.version))
                        applicable = true;
                }
            }
        }
    }

    const JxVariant& excluded = model->getProperty("exclude_devices");
    if (applicable && excluded.type() == JxVariant::kArray) {
        for (uint32_t i = 0; i < excluded.count() && applicable; ++i) {
            DeviceEntry e = readEntry(excluded.at(i));
            // Versions here name the last excluded firmware.
            if (e.id != 0 && e.id == deviceId_ &&
                (e.version == 0 || current == 0 || e.version >= current))
                applicable = false;
        }
    }
    return applicable;
}

void JxEdLibModelDefs::setDevice(int32_t deviceId, uint32_t deviceVersion) {
    JxLockGuard guard(lock_);
    deviceId_ = deviceId;
    deviceVersion_ = deviceVersion;
    byId_.clear();

    // With -1 nothing can become inapplicable, so only the second loop has work to do.
    if (deviceId != -1) {
        for (uint32_t i = 0; i < applicable_.count();) {
            ModelDef* m = applicable_.at(i);
            if (isModelApplicable(m)) {
                ++i;
                continue;
            }
            // Appended before it is removed, so a failed append leaves the model in its old list.
            // The index then stays put, to test the model that now sits at i.
            if (!excluded_.append(m)) throw kJxExceptionNoMemory;
            applicable_.removeAt(i);
        }
    }
    // Models moved just above are tested again here, but get the same answer and stay.
    for (uint32_t i = 0; i < excluded_.count();) {
        ModelDef* m = excluded_.at(i);
        if (!isModelApplicable(m)) {
            ++i;
            continue;
        }
        if (!applicable_.append(m)) throw kJxExceptionNoMemory;
        excluded_.removeAt(i);
    }
    for (uint32_t i = 0; i < applicable_.count(); ++i) {
        ModelDef* m = applicable_.at(i);
        // A repeated identifier keeps the first model, as at loading.
        byId_.insert(m->getProperty("symbolicID").toString(), m);
    }
}
