/*
 * Keeps the list of supported USB units and the open pipes to their back-ends. Starting reads the
 * product-to-library map, lists the units present, then follows device notifications, which add or
 * drop records and fire the connect callbacks. Opening a pipe looks up the unit's library, loads
 * it through a proxy and shares the result with later opens of the same unit. The recursive lock_
 * guards the lists and the product map, while readyMutex_ guards each pipe's state. Back-end calls
 * are made with lock_ released, on pipes held alive by shared pointers.
 */
#include "vuvizuvivi/api/DeviceManager.h"

#include <dlfcn.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "driverlib/FileSystemUtils.h"
#include "platform/clock/Clock.h"
#include "platform/deviceio/DeviceIo.h"
#include "platform/deviceio/UsbDevices.h"
#include "platform/files/FileHandle.h"
#include "vuvizuvivi/JxXMLFactoryFull.h"
#include "vuvizuvivi/JxXMLObject.h"
#include "vuvizuvivi/JxXMLParser.h"

namespace vuvizuvivi {

namespace dio = platform::deviceio;
namespace pm = platform::modules;
namespace clk = platform::clock;

namespace {

// The USB audio driver's device interface and HID interfaces.
constexpr GUID kDriverInterfaceClass = {0xDB88D911, 0xBDE3, 0x443A, {0x9B, 0xFF, 0xD2, 0x9F, 0x59, 0x65, 0x3E, 0x89}};
constexpr GUID kHidInterfaceClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// Sizes are compared first, so a path that is merely the beginning of a longer one does not match.
bool equalNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// The whole field is zeroed before the copy, so no stale bytes follow the text. A 256-byte field
// takes up to 254 characters and keeps at least two zero bytes at its end. The size must be at
// least 2, or the subtraction wraps around.
void copyText(char* field, size_t size, const std::string& text) {
    const size_t n = std::min(text.size(), size - 2);   // cut to 254 with the NUL
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), n);
}

// Device instance handles: one small number per device node, for the life of
// the process (the system's handles are numbers as well).
std::mutex gInstancesLock;
// Entries are never removed or reordered, because a handle is the entry's position plus one.
std::vector<std::string> gInstances;

// Returns the same number whenever the same instance id comes back, whatever its letter case. The
// first id seen gets 1 and the second gets 2, so 0 is never a valid handle. Search and insertion
// share one lock, so two threads cannot give one id two numbers.
uint32_t instanceHandle(const std::string& instanceId) {
    std::lock_guard<std::mutex> g(gInstancesLock);
    for (size_t i = 0; i < gInstances.size(); ++i) {
        if (equalNoCase(gInstances[i], instanceId)) return static_cast<uint32_t>(i + 1);
    }
    gInstances.push_back(instanceId);
    return static_cast<uint32_t>(gInstances.size());
}

// The reverse of instanceHandle: handle 1 reads entry 0. Zero or a number not yet given out yields
// an empty string.
std::string instanceOf(uint32_t handle) {
    std::lock_guard<std::mutex> g(gInstancesLock);
    return handle >= 1 && handle <= gInstances.size() ? gInstances[handle - 1] : std::string{};
}

// Null for a product not listed here; buildRecord then falls back to the device node's own
// description.
const char* builtInName(uint32_t productId) {
    switch (productId) {
    case 0x4247: return "Kasmo";
    case 0x424B: return "K52-2";
    case 0x4246: return "Kasmo Rack";
    case 0x4248: return "Kasmo Stomp";
    case 0x4249: return "Kasmo Floor LT";
    case 0x424A: return "Kasmo Studio";
    default: return nullptr;
    }
}

// Unlike copyText this keeps up to 255 characters, leaving a single byte for the terminating NUL.
void copyPath(char (&field)[256], const std::string& path) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, path.data(), std::min(path.size(), sizeof field - 1));
}

std::mutex gFolderLock;
std::string gFolderOverride;

}  // namespace

// ---- configuration ------------------------------------------------------------

bool parseHardwareId(const std::string& hardwareId, uint32_t& vendorId, uint32_t& productId) {
    // Skips "USB" and the one character after it, whatever that is.
    // "USB\VID_0E41&PID_4247&REV_0100" leaves "VID_0E41&PID_4247&REV_0100", which splits into
    // three tokens giving vendor 0x0E41 and product 0x4247; the REV token matches neither prefix.
    size_t at = hardwareId.find("USB");
    if (at == std::string::npos) at = hardwareId.find("usb");
    if (at == std::string::npos || at + 4 > hardwareId.size()) return false;
    bool haveVid = false;
    bool havePid = false;
    std::string rest = hardwareId.substr(at + 4);
    size_t start = 0;
    while (start <= rest.size()) {
        const size_t end = rest.find_first_of("&#", start);
        const std::string token = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Reads the digits after the four-character prefix. Reading stops at the first character
        // that is not hexadecimal, and only the low 16 bits are kept. A prefix with nothing usable
        // behind it returns false and leaves the output alone.
        auto hex = [&](uint32_t& out) {
            const std::string digits = token.substr(4);
            char* stop = nullptr;
            const unsigned long v = std::strtoul(digits.c_str(), &stop, 16);
            if (digits.empty() || stop == digits.c_str()) return false;
            out = static_cast<uint32_t>(v & 0xFFFF);
            return true;
        };
        // The conversion stands before the "or", so it runs for each matching token: a later good
        // value replaces an earlier one, while a later bad one does not undo the success already
        // noted.
        if (token.size() >= 4 && strncasecmp(token.c_str(), "VID_", 4) == 0) haveVid = hex(vendorId) || haveVid;
        if (token.size() >= 4 && strncasecmp(token.c_str(), "PID_", 4) == 0) havePid = hex(productId) || havePid;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return haveVid && havePid;
}

void readBackendConfigurationText(const char* text, uint32_t length, std::map<uint32_t, std::string>& products) {
    jxdrv::JxXMLFactoryFull factory;
    jxdrv::JxXMLObject* root = nullptr;
    const int32_t status = jxdrv::parseXmlText(text, length, factory, &root, true, true);
    // Takes ownership before the status is looked at, so a tree handed back along with an error is
    // still freed.
    std::unique_ptr<jxdrv::JxXMLObject> owned(root);
    if (status != 0 || root == nullptr) return;
    // Only the root's direct children are examined, and their element names do not matter: the two
    // attributes alone decide whether an entry counts.
    for (uint32_t i = 0; i < root->count(); ++i) {
        const jxdrv::JxXMLObject* entry = root->child(i);
        if (entry == nullptr) continue;
        bool haveId = false;
        bool haveName = false;
        uint32_t productId = 0;
        std::string name;
        for (uint32_t a = 0; a < entry->attributeCount(); ++a) {
            const jxdrv::JxStringEx attribute = entry->attributeName(a);
            const jxdrv::JxStringEx value = entry->attributeValue(attribute.c_str());
            if (std::strcmp(attribute.c_str(), "ProductId") == 0) {
                // The id is hexadecimal with or without a 0x prefix, so "4247" becomes 0x4247,
                // matching the ids parseHardwareId produces. Text that is not a number becomes 0.
                productId = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 16));
                haveId = true;
            } else if (std::strcmp(attribute.c_str(), "library") == 0) {
                name = value.c_str();
                haveName = true;
            }
        }
        if (haveId && haveName) products[productId] = name;
    }
}

namespace {

struct ConfigWalk {
    std::vector<std::string> files;
};

// Folder-listing callback that collects matching files into the ConfigWalk passed as context. It
// returns true for skipped and collected entries alike. Matching ignores case, but the stored path
// keeps the original spelling, which a case-sensitive file system needs to open it.
bool configEntry(const jxdrv::JxStringEx& folder, const jxdrv::JxStringEx& name, bool isFolder, void* context) {
    if (isFolder) return true;
    std::string lower = name.c_str();
    // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
    // above 127 would be where char is signed.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // The name must begin with "jxconfig", but ".xml" may stand anywhere in it, so
    // "JxConfig2.xml.bak" is accepted too.
    if (lower.rfind("jxconfig", 0) != 0 || lower.find(".xml") == std::string::npos) return true;
    std::string path = folder.c_str();
    if (!path.empty() && path.back() != '/') path += '/';
    path += name.c_str();
    static_cast<ConfigWalk*>(context)->files.push_back(path);
    return true;
}

void readConfigurationFile(const std::string& path, std::map<uint32_t, std::string>& products) {
    // Unreadable, not a regular file or larger than any configuration: skipped.
    std::string text;
    // The limit of 16 << 20 is 16,777,216 bytes, which also means the size fits the 32-bit length
    // passed on below.
    if (platform::files::readWholeFile(path.c_str(), 16u << 20, text) != 0) return;
    readBackendConfigurationText(text.data(), static_cast<uint32_t>(text.size()), products);
}

}  // namespace

// A negative listing status is returned before any file is read, leaving the map untouched. A
// single file that cannot be read or parsed does not change the result: the remaining files still
// count and the answer is 0.
int32_t readBackendConfiguration(const std::string& folder, std::map<uint32_t, std::string>& products) {
    ConfigWalk walk;
    const int32_t status = jxdrv::enumerateFolder(jxdrv::JxStringEx(folder.c_str()), false, configEntry, &walk);
    if (status < 0) return status;
    // Files are read in the order of their names, so that when two name one
    // product the same one wins on every machine, whatever the listing order.
    std::sort(walk.files.begin(), walk.files.end());
    for (const std::string& path : walk.files) readConfigurationFile(path, products);
    return 0;
}

std::string vuvizuviviSystemFolder() {
    {
        std::lock_guard<std::mutex> g(gFolderLock);
        // The folder set for a test wins over the module's own location. An empty override means
        // none is set, so passing an empty string to the setter switches it off again.
        if (!gFolderOverride.empty()) return gFolderOverride;
    }
    Dl_info info{};
    // Asks the dynamic loader which module contains this very function. For "/opt/a/b.so" the
    // result is "/opt/a"; a path without a slash, or a failed lookup, gives an empty string.
    if (dladdr(reinterpret_cast<void*>(&vuvizuviviSystemFolder), &info) == 0 || info.dli_fname == nullptr) return {};
    std::string file = info.dli_fname;
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string{} : file.substr(0, slash);
}

void setVuvizuviviSystemFolderForTesting(const std::string& folder) {
    std::lock_guard<std::mutex> g(gFolderLock);
    gFolderOverride = folder;
}

// ---- proxy --------------------------------------------------------------------

VuvizuviviDeviceProxy::VuvizuviviDeviceProxy(const VuvizuviviDeviceRecord* record, std::string baseName)
    : record_(record), baseName_(std::move(baseName)) {}

// Only unloads the library and does not call the back-end's clean-up. Whoever drops an initialised
// proxy must call cleanup() first, while the library's code is still mapped.
VuvizuviviDeviceProxy::~VuvizuviviDeviceProxy() {
    if (module_ != nullptr) pm::freeLibrary(module_);
}

// Base name "abc" gives "abc64.so" in a 64-bit process and "abc.so" otherwise.
std::string VuvizuviviDeviceProxy::backendFileName(const std::string& baseName) {
    return baseName + (sizeof(void*) == 8 ? "64" : "") + ".so";
}

// Returns kVzNotFound when the library cannot be loaded, kVzFailure when an entry point is
// missing, and otherwise whatever the back-end's initialisation answers. The record pointer goes
// to the back-end here and again with each later call, so the record must outlive the proxy.
int32_t VuvizuviviDeviceProxy::loadBackend(const std::string& folder) {
    // Only the installed folder: a back-end is never taken from the current directory.
    const std::string path = folder + "/" + backendFileName(baseName_);
    if (pm::loadLibrary(path.c_str(), &module_) != 0) {
        std::fprintf(stderr, "Vuvizuvivi: cannot load the back-end %s\n", path.c_str());
        return kVzNotFound;
    }
    // Looks up one export and casts it to the type of the slot it is stored in, so each name must
    // be paired with the slot of matching signature; the compiler cannot check that.
    auto bind = [&](const char* name, auto& out) {
        void* address = nullptr;
        if (pm::getProcAddress(module_, name, &address) != 0 || address == nullptr) return false;
        out = reinterpret_cast<std::remove_reference_t<decltype(out)>>(address);
        return true;
    };
    // The chain stops at the first name that is missing, leaving that slot and the later ones
    // null.
    const bool bound = bind("VuvizuviviBackendInit", init_) && bind("VuvizuviviBackendEnableCallbacks", enable_) &&
                       bind("VuvizuviviBackendCleanup", cleanup_) && bind("VuvizuviviBackendGetVersion", version_) &&
                       bind("VuvizuviviBackendGetDevCapsSize", capsSize_) &&
                       bind("VuvizuviviBackendGetDevCaps", caps_) && bind("VuvizuviviBackendGetAppId", appId_) &&
                       bind("VuvizuviviBackendMessage", message_) &&
                       bind("VuvizuviviBackendRegisterCallback", register_) &&
                       bind("VuvizuviviBackendSurpriseRemoval", removal_);
    // The module stays loaded here and is freed when the proxy is destroyed.
    if (!bound) return kVzFailure;
    return init_(record_);
}

// These wrappers add the record to the call and pass the back-end's status through. A slot that
// was never bound answers 0, which callers read as success.
int32_t VuvizuviviDeviceProxy::cleanup() { return cleanup_ ? cleanup_(record_) : 0; }
int32_t VuvizuviviDeviceProxy::enableCallbacks(uint32_t id) { return enable_ ? enable_(record_, id) : 0; }
int32_t VuvizuviviDeviceProxy::getDevCapsSize(uint32_t* size) { return capsSize_ ? capsSize_(record_, size) : 0; }
int32_t VuvizuviviDeviceProxy::getDevCaps(void* buffer, uint32_t length) {
    return caps_ ? caps_(record_, buffer, length) : 0;
}
int32_t VuvizuviviDeviceProxy::getAppId(uint32_t* id) { return appId_ ? appId_(record_, id) : 0; }
int32_t VuvizuviviDeviceProxy::message(const void* request, void* reply, uint32_t replySize, uint32_t* replyBytes) {
    return message_ ? message_(record_, request, reply, replySize, replyBytes) : 0;
}
int32_t VuvizuviviDeviceProxy::registerCallback(VuvizuviviCallback callback, void* context, int32_t type,
                                                int32_t key) {
    return register_ ? register_(record_, callback, context, type, key) : 0;
}
int32_t VuvizuviviDeviceProxy::surpriseRemoval() { return removal_ ? removal_(record_) : 0; }

// ---- manager ----------------------------------------------------------------------

VuvizuviviDeviceManager::VuvizuviviDeviceManager(std::string folder) : folder_(std::move(folder)) {}

// The notification lambda captures this object, so the listener must be gone before the members
// are destroyed.
VuvizuviviDeviceManager::~VuvizuviviDeviceManager() { stop(); }

// Returns a copy, so the caller can use it after the lock is released.
std::map<uint32_t, std::string> VuvizuviviDeviceManager::products() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return products_;
}

// The configuration must be in place before the units are listed, because buildRecord turns away
// products missing from the map. Files are read into a local map first, so lock_ is held only for
// the move and a failed read leaves the current map as it was.
int32_t VuvizuviviDeviceManager::start() {
    std::map<uint32_t, std::string> products;
    const int32_t config = readBackendConfiguration(folder_, products);
    if (config < 0) return config;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        products_ = std::move(products);
    }
    // No list of added numbers is asked for, so units already present at start fire no connect
    // callback.
    const int32_t listed = enumerate(nullptr, nullptr);
    if (listed < 0) return listed;
    prune();
    // The notification thread: arrivals and removals of device interfaces.
    listener_ = dio::registerListener([this](const dio::DeviceEvent& e) {
        if (e.kind == dio::EventKind::InterfaceArrival) {
            if (e.interfaceClass == dio::GUID_DEVINTERFACE_USB_DEVICE) {
                deviceArrived(e.path);
            } else if (e.interfaceClass == kDriverInterfaceClass || e.interfaceClass == kHidInterfaceClass) {
                // A unit whose driver came up after its USB interface was pruned: list it now.
                std::vector<uint32_t> added;
                if (enumerate(nullptr, &added) >= 0) {
                    prune();
                    std::lock_guard<std::recursive_mutex> g(lock_);
                    // Units are found again by number because the lock was free since they were
                    // listed, and a removal may have erased a record meanwhile. Such a number
                    // matches nothing and fires nothing.
                    for (uint32_t number : added) {
                        for (const auto& d : devices_) {
                            if (d->descriptor.deviceNumber == number) fireConnectCallbacks(kConnectArrived, d->descriptor);
                        }
                    }
                }
            }
        } else if (e.kind == dio::EventKind::InterfaceRemoval && e.interfaceClass == dio::GUID_DEVINTERFACE_USB_DEVICE) {
            deviceRemoved(e.path);
        }
    });
    return 0;
}

// The listener goes first, so no notification can add units after the lists are emptied. The pipes
// are then moved out under the lock and cleaned up after it is released. A second call finds
// nothing left to do.
void VuvizuviviDeviceManager::stop() {
    if (listener_ != 0) {
        dio::unregisterListener(listener_);   // returns once no notification runs
        listener_ = 0;
    }
    std::list<std::shared_ptr<VuvizuviviPipeContext>> pipes;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        pipes.swap(pipes_);
        devices_.clear();
        registrations_.clear();
    }
    // The back-ends' clean-up joins their callback threads: never under the lock.
    for (auto& p : pipes) {
        // A pipe still being opened is passed over: its openPipe call finds it no longer listed
        // and does the clean-up itself.
        if (isReady(*p) && p->proxy) p->proxy->cleanup();
    }
}

// Goes through the present USB interfaces and appends the supported ones not yet listed. The
// device queries run before lock_ is taken for a unit. Units that do not qualify are skipped, and
// the result is 0 even when nothing was added.
int32_t VuvizuviviDeviceManager::enumerate(const std::string* path, std::vector<uint32_t>* added) {
    for (const dio::InterfaceInfo& i : dio::presentInterfaces(dio::GUID_DEVINTERFACE_USB_DEVICE)) {
        if (path != nullptr && !equalNoCase(i.path, *path)) continue;
        auto record = std::make_unique<VuvizuviviDeviceRecord>();
        if (!buildRecord(i.instanceId, i.path, *record)) continue;
        // A unit without its driver's interface yet takes no number: it is
        // listed when that interface arrives.
        const std::string below = interfaceBelow(i.instanceId);
        if (below.empty()) continue;
        copyPath(record->interfacePath, below);
        std::lock_guard<std::recursive_mutex> g(lock_);
        // The duplicate check, the numbering and the insertion share one lock, so two threads
        // listing at the same time cannot add one unit twice.
        const bool listed = std::any_of(devices_.begin(), devices_.end(), [&](const auto& d) {
            return equalNoCase(d->descriptor.path, record->descriptor.path);
        });
        if (listed) continue;
        // Numbers start at 0 and are not given out again: a first unit gets 0, and after being
        // unplugged and replugged it comes back as 1. An old number therefore cannot reach a
        // different unit.
        record->descriptor.deviceNumber = static_cast<uint32_t>(nextNumber_++);
        if (added != nullptr) added->push_back(record->descriptor.deviceNumber);
        devices_.push_back(std::move(record));
    }
    return 0;
}

bool VuvizuviviDeviceManager::buildRecord(const std::string& instanceId, const std::string& path,
                                          VuvizuviviDeviceRecord& out) {
    const std::optional<dio::DeviceNode> node = dio::findDevice(instanceId);
    if (!node || node->hardwareIds.empty()) return false;
    uint32_t vendorId = 0;
    uint32_t productId = 0;
    // Only the first hardware id is consulted. Other vendors' devices are dropped here, before the
    // lock is needed.
    if (!parseHardwareId(node->hardwareIds.front(), vendorId, productId) || vendorId != kVendorId) return false;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (products_.find(productId) == products_.end()) return false;
    }
    // Clears the interface path and the reserved area as well, since the record is handed on as
    // raw bytes. The device number stays 0 until enumerate assigns the real one.
    std::memset(&out, 0, sizeof out);
    const uint32_t instance = instanceHandle(instanceId);
    out.descriptor.size = sizeof(VuvizuviviDeviceDescriptor);
    out.descriptor.vendorId = kVendorId;
    out.descriptor.productId = productId;
    out.descriptor.deviceInstance = instance;
    const char* name = builtInName(productId);
    copyText(out.descriptor.name, sizeof out.descriptor.name, name ? name : node->description);
    copyText(out.descriptor.path, sizeof out.descriptor.path, path);
    out.deviceInstance = instance;
    return true;
}

// The driver's class is searched completely before the HID class, so a HID interface is chosen
// only when no driver interface belongs to the unit.
std::string VuvizuviviDeviceManager::interfaceBelow(const std::string& usbNode) {
    for (const GUID& cls : {kDriverInterfaceClass, kHidInterfaceClass}) {
        for (const dio::InterfaceInfo& i : dio::presentInterfaces(cls)) {
            // The candidate's node or one of its ancestors must be the USB device.
            std::string at = i.instanceId;
            // Climbs from the candidate towards the root. An interface two nodes below the USB
            // device matches on the third comparison. The climb ends when a node is unknown or has
            // no parent, and the limit of 64 stops it should the parent links form a circle.
            for (int depth = 0; !at.empty() && depth < 64; ++depth) {
                if (equalNoCase(at, usbNode)) return i.path;
                const std::optional<dio::DeviceNode> n = dio::findDevice(at);
                at = n ? n->parent : std::string{};
            }
        }
    }
    return {};
}

void VuvizuviviDeviceManager::prune() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    for (auto it = devices_.begin(); it != devices_.end();) {
        VuvizuviviDeviceRecord& d = **it;
        if (d.interfacePath[0] != 0) {
            ++it;
            continue;
        }
        // The record holds only the numeric handle, so it is turned back into an instance id for
        // the search.
        const std::string found = interfaceBelow(instanceOf(d.deviceInstance));
        if (found.empty()) {
            it = devices_.erase(it);
            continue;
        }
        copyPath(d.interfacePath, found);
        ++it;
    }
}

// A repeated arrival for a path already listed adds no number, so no callback fires twice for one
// unit.
int32_t VuvizuviviDeviceManager::deviceArrived(const std::string& path) {
    std::vector<uint32_t> added;
    const int32_t status = enumerate(&path, &added);
    if (status < 0) return status;
    prune();
    std::lock_guard<std::recursive_mutex> g(lock_);
    for (uint32_t number : added) {
        for (const auto& d : devices_) {
            if (d->descriptor.deviceNumber == number) fireConnectCallbacks(kConnectArrived, d->descriptor);
        }
    }
    return 0;
}

// Drops the unit and any pipe open on it, ignoring the pipe's reference count, since the hardware
// is gone for all its users. An unknown path answers 0. Otherwise the result is the status of the
// back-end's clean-up, or 0 when there was no ready pipe.
int32_t VuvizuviviDeviceManager::deviceRemoved(const std::string& path) {
    std::shared_ptr<VuvizuviviPipeContext> pipe;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        auto it = std::find_if(devices_.begin(), devices_.end(),
                               [&](const auto& d) { return equalNoCase(d->descriptor.path, path); });
        if (it == devices_.end()) return 0;
        // Moved out before the erase because the callbacks and the pipe search below still read
        // the descriptor.
        std::unique_ptr<VuvizuviviDeviceRecord> record = std::move(*it);
        devices_.erase(it);
        // The unit has already left the list, so a callback that asks for the descriptor count on
        // this thread no longer sees it counted. The recursive lock lets that nested call through.
        fireConnectCallbacks(kConnectRemoved, record->descriptor);
        auto p = std::find_if(pipes_.begin(), pipes_.end(), [&](const auto& c) {
            return c->record.descriptor.deviceNumber == record->descriptor.deviceNumber;
        });
        if (p != pipes_.end()) {
            pipe = *p;
            pipes_.erase(p);
        }
    }
    // Unlinked above; the back-end's clean-up joins its thread, so it runs unlocked.
    int32_t status = 0;
    if (pipe && isReady(*pipe) && pipe->proxy) {
        // The back-end is told about the removal before it is asked to clean up; the status of
        // this first call is not used.
        pipe->proxy->surpriseRemoval();
        status = pipe->proxy->cleanup();
    }
    return status;
}

// Calls the registered callbacks in the order they were added, on the current thread and with
// lock_ held. The record lives on this function's stack, so a receiver must copy whatever it wants
// to keep.
void VuvizuviviDeviceManager::fireConnectCallbacks(uint32_t event, const VuvizuviviDeviceDescriptor& descriptor) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    VuvizuviviConnectCallbackRecord record{};
    // 548 is the 16 bytes of four leading fields plus the 532-byte descriptor.
    record.size = kConnectRecordSize;
    record.type = 6;
    record.event = event;
    record.descriptor = descriptor;
    for (const VuvizuviviCallbackRegistration& r : registrations_) {
        r.callback(r.context, &record);
    }
}

int32_t VuvizuviviDeviceManager::getDescriptorCount(int32_t* count, int32_t* recordSize) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    *count = static_cast<int32_t>(devices_.size());
    *recordSize = sizeof(VuvizuviviDeviceDescriptor);
    return 0;
}

int32_t VuvizuviviDeviceManager::getDescriptors(void* buffer, uint32_t length) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // Two units need 2 x 532 = 1064 bytes, so a length of 1063 is refused. With no units the need
    // is 0 and any length passes, giving kVzNoDevices without touching the buffer.
    const uint64_t needed = uint64_t{devices_.size()} * sizeof(VuvizuviviDeviceDescriptor);
    if (length < needed) return kVzBadArgument;
    if (devices_.empty()) return kVzNoDevices;
    auto* out = static_cast<uint8_t*>(buffer);
    for (const auto& d : devices_) {
        std::memcpy(out, &d->descriptor, sizeof d->descriptor);
        out += sizeof d->descriptor;
    }
    return 0;
}

// The handle is compared as an address with the listed pipes and not dereferenced, so a closed one
// simply matches nothing. The returned shared pointer keeps the context and its proxy alive even
// if another thread closes the pipe during the call.
std::shared_ptr<VuvizuviviPipeContext> VuvizuviviDeviceManager::findPipe(VuvizuviviPipe pipe) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    for (const auto& p : pipes_) {
        // A pipe still being set up has handed out no handle yet: a caller
        // naming it holds a stale one.
        if (p.get() == pipe) return isReady(*p) ? p : nullptr;
    }
    return nullptr;
}

// The first open of a unit creates the pipe and loads the back-end; opens arriving meanwhile or
// later share that pipe. The new pipe is listed under lock_ before the loading starts, which is
// how the others find it, and the loading itself runs with the lock released.
int32_t VuvizuviviDeviceManager::openPipe(uint32_t deviceNumber, VuvizuviviPipe* pipe) {
    *pipe = nullptr;
    std::shared_ptr<VuvizuviviPipeContext> context;
    std::shared_ptr<VuvizuviviPipeContext> shared;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        auto d = std::find_if(devices_.begin(), devices_.end(),
                              [&](const auto& r) { return r->descriptor.deviceNumber == deviceNumber; });
        if (d == devices_.end()) return kVzNotFound;
        for (const auto& p : pipes_) {
            if (p->record.descriptor.deviceNumber == deviceNumber) {
                ++p->references;
                shared = p;
                break;
            }
        }
        if (!shared) {
            auto product = products_.find((*d)->descriptor.productId);
            if (product == products_.end()) return kVzFailure;
            context = std::make_shared<VuvizuviviPipeContext>();
            // The pipe keeps its own copy, since the listed record is destroyed when the unit is
            // removed while the back-end may still be using the pipe's one.
            context->record = **d;
            context->libraryName = product->second;
            pipes_.push_back(context);
        }
    }
    if (shared) {
        // A pipe handed out before its back-end is ready would answer
        // "unavailable": wait for its first open to finish.
        int32_t state = 0;
        {
            std::unique_lock<std::mutex> ready(readyMutex_);
            // Waits without holding lock_, which the first opener needs in order to finish. It
            // leaves only when the state is no longer 0.
            clk::waitUntil(readyCv_, ready, clk::kNever, [&] { return shared->state != 0; });
            state = shared->state;
        }
        // The first open failed (the unit may be gone): its status stands for this one too.
        if (state < 0) return state;
        *pipe = shared.get();
        return kVzShared;
    }
    // Publishes the outcome of the first open and wakes the waiting ones. Each way out of the code
    // below must pass through here, or opens sharing this pipe would wait forever.
    auto finish = [&](int32_t state) {
        std::lock_guard<std::mutex> ready(readyMutex_);
        context->state = state;
        clk::notifyAll(readyCv_);
    };
    // Unlinks the pipe before publishing the failure, so a later open starts afresh with a new
    // one. Removing does nothing if the unit's removal has already unlinked it.
    auto release = [&](int32_t status) {
        {
            std::lock_guard<std::recursive_mutex> g(lock_);
            pipes_.remove(context);
        }
        finish(status);
    };
    // The proxy keeps a pointer to the record inside the context, which owns both.
    auto proxy = std::make_unique<VuvizuviviDeviceProxy>(&context->record, context->libraryName);
    const int32_t loaded = proxy->loadBackend(folder_);
    if (loaded < 0) {
        proxy.reset();
        release(loaded);
        return loaded;
    }
    context->proxy = std::move(proxy);
    uint32_t id = 0;
    // A back-end that cannot give an application id does not fail the open; the id stays 0.
    if (context->proxy->getAppId(&id) >= 0) context->applicationId = id;
    const int32_t enabled = context->proxy->enableCallbacks(context->applicationId);
    // Initialisation has succeeded by now, so the back-end needs its clean-up, unlike after the
    // failed load above.
    if (enabled < 0) {
        context->proxy->cleanup();
        release(enabled);
        return enabled;
    }
    bool listed = false;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        listed = std::find(pipes_.begin(), pipes_.end(), context) != pipes_.end();
    }
    if (!listed) {
        // Removed (or stopped) while it was being opened: nobody cleaned it up.
        context->proxy->cleanup();
        finish(kVzNotFound);
        return kVzNotFound;
    }
    // State 1 is what findPipe, closePipe, deviceRemoved and stop check before they use the proxy.
    finish(1);
    *pipe = context.get();
    return 0;
}

// Called with lock_ already held in findPipe and closePipe, so the order is lock_ first, then
// readyMutex_. Code holding readyMutex_ must not take lock_, or the two could deadlock.
bool VuvizuviviDeviceManager::isReady(const VuvizuviviPipeContext& pipe) {
    std::lock_guard<std::mutex> ready(readyMutex_);
    return pipe.state == 1;
}

// Each successful open needs its own close. With two opens the count is 2: the first close lowers
// it to 1 and returns 0, the second reaches 0, unlinks the pipe and cleans up the back-end.
int32_t VuvizuviviDeviceManager::closePipe(VuvizuviviPipe pipe) {
    std::shared_ptr<VuvizuviviPipeContext> last;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        auto p = std::find_if(pipes_.begin(), pipes_.end(), [&](const auto& c) { return c.get() == pipe; });
        if (p == pipes_.end() || !isReady(**p)) return kVzNotFound;
        if ((*p)->references <= 0) return 0;
        if (--(*p)->references > 0) return 0;
        // Holds the context past the erase, so the clean-up below can run after the lock is
        // released.
        last = *p;
        pipes_.erase(p);
    }
    return last->proxy ? last->proxy->cleanup() : 0;
}

int32_t VuvizuviviDeviceManager::getApplicationId(VuvizuviviPipe pipe, uint32_t* id) {
    const auto p = findPipe(pipe);
    if (!p) return kVzNotFound;
    *id = p->applicationId;
    return 0;
}

// Like the two calls after it, this finds the pipe under the lock but calls the back-end without
// it, so a slow back-end does not hold up the other pipes.
int32_t VuvizuviviDeviceManager::getDevCapsSize(VuvizuviviPipe pipe, uint32_t* size) {
    const auto p = findPipe(pipe);
    if (!p) return kVzNotFound;
    return p->proxy ? p->proxy->getDevCapsSize(size) : kVzUnavailable;
}

int32_t VuvizuviviDeviceManager::getDevCaps(VuvizuviviPipe pipe, void* buffer, uint32_t length) {
    const auto p = findPipe(pipe);
    if (!p) return kVzNotFound;
    return p->proxy ? p->proxy->getDevCaps(buffer, length) : kVzUnavailable;
}

int32_t VuvizuviviDeviceManager::message(VuvizuviviPipe pipe, const void* request, void* reply, uint32_t replySize,
                                         uint32_t* replyBytes) {
    const auto p = findPipe(pipe);
    if (!p) return kVzNotFound;
    return p->proxy ? p->proxy->message(request, reply, replySize, replyBytes) : kVzUnavailable;
}

int32_t VuvizuviviDeviceManager::registerCallback(VuvizuviviPipe pipe, VuvizuviviCallback callback, void* context,
                                                  int32_t type, int32_t key) {
    // Type 6 is the connect notification, kept by the manager itself, so the pipe argument is
    // ignored and may name no open pipe. The key identifies a registration: a null callback
    // removes it, and registering a key already present returns 0 but keeps the first callback and
    // context. To replace one, remove it first.
    if (type == 6) {
        std::lock_guard<std::recursive_mutex> g(lock_);
        auto r = std::find_if(registrations_.begin(), registrations_.end(),
                              [&](const VuvizuviviCallbackRegistration& x) { return x.key == key; });
        if (callback == nullptr) {
            if (r != registrations_.end()) registrations_.erase(r);
        } else if (r == registrations_.end()) {
            registrations_.push_back({key, context, callback});
        }
        return 0;
    }
    // Other types belong to one pipe's back-end, which also receives a null callback unchanged.
    const auto p = findPipe(pipe);
    if (!p) return kVzNotFound;
    return p->proxy ? p->proxy->registerCallback(callback, context, type, key) : kVzUnavailable;
}

}  // namespace vuvizuvivi
