/*
 * Lets one holder at a time claim a device family by locking a byte range of a file in the device
 * library folder. interlockFamilyOf maps a model id to a family id and file name, the two things
 * acquire asks for. acquire stores them and calls lock, which builds the path, opens the file and
 * locks the range. The open handle then lives in state_ until unlock or release closes it. A
 * separate helper turns UTF-8 text into 16-bit units.
 */
#include "devicelib/device/JxDeviceLibInterlock.h"

#include <new>

#include "devicelib/device/DeviceTypes.h"
#include "devicelib/device/JxDevlibPreferences.h"
#include "platform/files/FileHandle.h"

namespace pf = platform::files;

namespace {

constexpr uint64_t kLockedBytes = 100;

struct FamilyRow {
    uint32_t modelIds[5];
    int32_t familyId;
    const char* fileName;
};

constexpr FamilyRow kFamilies[] = {
    {{0x210001, 0x210002, 0x210004, 0x210005, 0x210006}, 0x210000, "CorvaneInterlock"},
    {{0x210007, 0x210008, 0, 0, 0}, 0x210007, "OstrelInterlock"},
};

}  // namespace

// On a match both outputs are set: 0x210008 gives 0x210007 and "OstrelInterlock". On false they
// keep their old values. The name points to static text, so the caller must not free it.
bool interlockFamilyOf(uint32_t modelId, int32_t& familyId, const char*& fileName) {
    // Short rows are padded with zeros, so without this test a model id of 0 would match the
    // second row.
    if (modelId == 0) return false;
    for (const FamilyRow& row : kFamilies) {
        for (uint32_t id : row.modelIds) {
            if (id == modelId) {
                familyId = row.familyId;
                fileName = row.fileName;
                return true;
            }
        }
    }
    return false;
}

JxDeviceLibInterlock::~JxDeviceLibInterlock() { release(); }

int32_t JxDeviceLibInterlock::acquire(int32_t familyId, const JxString& name) {
    if (state_ == nullptr) {
        state_ = new (std::nothrow) LockState;
        if (state_ == nullptr) return -2;
    }
    name_ = name;
    familyId_ = familyId;
    return lock();
}

int32_t JxDeviceLibInterlock::folderPath(JxString& out) { return deviceLibFolder(out); }

int32_t JxDeviceLibInterlock::lockFilePath(JxString& out) {
    JxString path;
    const int32_t status = folderPath(path);
    if (status < 0) return status;
    if (path.byteLength() == 0 || path.cString()[path.byteLength() - 1] != '/') path += "/";
    path += name_;
    out = path;
    return 0;
}

int32_t JxDeviceLibInterlock::lock() {
    if (state_ == nullptr) return kDevLibInterlockFile;
    // A lock already held counts as success, without opening the file a second time.
    if (state_->locked) return 0;
    JxString path;
    const int32_t status = lockFilePath(path);
    if (status < 0) return status;
    // Paths are UTF-8 on this host, so the file layer takes the text as is.
    pf::FileHandle file = pf::kInvalidFileHandle;
    if (pf::openFile(path.cString(), pf::FileAccess::ReadWrite, pf::FileShare::All,
                     pf::FileDisposition::CreateAlways, &file) != 0)
        return kDevLibInterlockFile;
    // The file can open while its range is locked elsewhere, so that case gets its own code, apart
    // from a failed open. state_ has not taken the handle over yet, so it is closed here.
    if (pf::lockFileRange(file, 0, kLockedBytes) != 0) {
        pf::closeFile(file);
        state_->file = -1;
        return kDevLibInterlockHeld;
    }
    state_->file = file;
    state_->locked = true;
    return 0;
}

int32_t JxDeviceLibInterlock::unlock() {
    if (state_ == nullptr || state_->file < 0) return 0;
    // The range is given back while the handle is still open, over the same bytes that lock took.
    if (state_->locked) pf::unlockFileRange(state_->file, 0, kLockedBytes);
    state_->locked = false;
    pf::closeFile(state_->file);
    state_->file = -1;
    return 0;
}

int32_t JxDeviceLibInterlock::release() {
    // The handle is kept in state_, so the file must be closed before that object is deleted. A
    // later acquire allocates a new one.
    unlock();
    delete state_;
    state_ = nullptr;
    return 0;
}

uint32_t utf8ToWide(uint16_t* out, const char* text) {
    if (out == nullptr) return 0;
    uint32_t n = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    // One unit stays reserved for the terminator written after the loop. Null text yields an empty
    // string.
    while (p != nullptr && *p != 0 && n < kUtf8ToWideBufferUnits - 1) {
        const unsigned char lead = *p;
        int length;
        uint32_t cp;
        if (lead < 0x80) { length = 1; cp = lead; }
        else if (lead < 0xC0) break;   // a stray continuation byte ends the text
        else if (lead < 0xE0) { length = 2; cp = lead & 0x1F; }
        else if (lead < 0xF0) { length = 3; cp = lead & 0x0F; }
        else if (lead < 0xF8) { length = 4; cp = lead & 0x07; }
        else if (lead < 0xFC) { length = 5; cp = lead & 0x03; }
        else { length = 6; cp = lead & 0x01; }
        int i = 1;
        // The text's end inside a sequence ends the text; nothing past it is read.
        for (; i < length && p[i] != 0; ++i) cp = cp << 6 | (p[i] & 0x3F);
        if (i < length) break;
        // The bytes E2 82 AC arrive here as 0x20AC: 2, then 2 << 6 | 2 = 0x82, then 0x82 << 6 |
        // 0x2C.
        out[n++] = uint16_t(cp);
        p += length;
    }
    out[n] = 0;
    return n;
}
