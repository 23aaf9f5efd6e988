#pragma once

// The one object behind the Vuvizuvivi's exports: finds the supported units
// among the present USB devices, numbers them, keeps the list current from
// device notifications, owns the open pipes with their back-end proxies and
// the connect-callback registrations.

#include <cstdint>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/modules/Module.h"
#include "vuvizuvivi/api/Vuvizuvivi.h"

namespace vuvizuvivi {

// The back-end library of one pipe: its ten bound entry points.
class VuvizuviviDeviceProxy {
public:
    using InitFn = int32_t (*)(const VuvizuviviDeviceRecord*);
    using EnableFn = int32_t (*)(const VuvizuviviDeviceRecord*, uint32_t);
    using CleanupFn = int32_t (*)(const VuvizuviviDeviceRecord*);
    using VersionFn = int32_t (*)(uint32_t*);
    using CapsSizeFn = int32_t (*)(const VuvizuviviDeviceRecord*, uint32_t*);
    using CapsFn = int32_t (*)(const VuvizuviviDeviceRecord*, void*, uint32_t);
    using AppIdFn = int32_t (*)(const VuvizuviviDeviceRecord*, uint32_t*);
    using MessageFn = int32_t (*)(const VuvizuviviDeviceRecord*, const void*, void*, uint32_t, uint32_t*);
    using RegisterFn = int32_t (*)(const VuvizuviviDeviceRecord*, VuvizuviviCallback, void*, int32_t, int32_t);
    using RemovalFn = int32_t (*)(const VuvizuviviDeviceRecord*);

    VuvizuviviDeviceProxy(const VuvizuviviDeviceRecord* record, std::string baseName);
    ~VuvizuviviDeviceProxy();
    VuvizuviviDeviceProxy(const VuvizuviviDeviceProxy&) = delete;
    VuvizuviviDeviceProxy& operator=(const VuvizuviviDeviceProxy&) = delete;

    // Loads <folder>/<base name><"64" in a 64-bit process><.so>, binds the
    // entry points and initialises the back-end for the record.
    int32_t loadBackend(const std::string& folder);

    int32_t cleanup();
    int32_t enableCallbacks(uint32_t applicationId);
    int32_t getDevCapsSize(uint32_t* size);
    int32_t getDevCaps(void* buffer, uint32_t length);
    int32_t getAppId(uint32_t* id);
    int32_t message(const void* request, void* reply, uint32_t replySize, uint32_t* replyBytes);
    int32_t registerCallback(VuvizuviviCallback callback, void* context, int32_t type, int32_t key);
    int32_t surpriseRemoval();

    static std::string backendFileName(const std::string& baseName);

private:
    const VuvizuviviDeviceRecord* record_;
    std::string baseName_;
    platform::modules::ModuleHandle module_ = nullptr;
    InitFn init_ = nullptr;
    EnableFn enable_ = nullptr;
    CleanupFn cleanup_ = nullptr;
    VersionFn version_ = nullptr;
    CapsSizeFn capsSize_ = nullptr;
    CapsFn caps_ = nullptr;
    AppIdFn appId_ = nullptr;
    MessageFn message_ = nullptr;
    RegisterFn register_ = nullptr;
    RemovalFn removal_ = nullptr;
};

struct VuvizuviviPipeContext {
    int32_t references = 1;
    // 0 while its first open loads the back-end, then 1 (usable) or the
    // negative status that open failed with (opens sharing it answer it too).
    int32_t state = 0;
    uint32_t applicationId = 0;
    VuvizuviviDeviceRecord record{};
    std::unique_ptr<VuvizuviviDeviceProxy> proxy;
    std::string libraryName;
};

// Product id -> back-end base name from every "jxconfig*.xml*" file of the
// folder, read in the byte order of their names (a later entry for a product
// replaces an earlier one); the status of listing the folder.
int32_t readBackendConfiguration(const std::string& folder, std::map<uint32_t, std::string>& products);
// Reads one configuration text into the map (entries with both attributes).
void readBackendConfigurationText(const char* text, uint32_t length, std::map<uint32_t, std::string>& products);
// Vendor and product ids of a hardware id ("USB\VID_0E41&PID_4247&REV_0100");
// false when either is missing.
bool parseHardwareId(const std::string& hardwareId, uint32_t& vendorId, uint32_t& productId);

class VuvizuviviDeviceManager {
public:
    // folder: where the configuration files and the back-ends are installed.
    explicit VuvizuviviDeviceManager(std::string folder);
    virtual ~VuvizuviviDeviceManager();
    VuvizuviviDeviceManager(const VuvizuviviDeviceManager&) = delete;
    VuvizuviviDeviceManager& operator=(const VuvizuviviDeviceManager&) = delete;

    int32_t start();
    void stop();
    int32_t getDescriptorCount(int32_t* count, int32_t* recordSize);
    int32_t getDescriptors(void* buffer, uint32_t length);
    int32_t openPipe(uint32_t deviceNumber, VuvizuviviPipe* pipe);
    int32_t closePipe(VuvizuviviPipe pipe);
    int32_t getApplicationId(VuvizuviviPipe pipe, uint32_t* id);
    int32_t getDevCapsSize(VuvizuviviPipe pipe, uint32_t* size);
    int32_t getDevCaps(VuvizuviviPipe pipe, void* buffer, uint32_t length);
    int32_t message(VuvizuviviPipe pipe, const void* request, void* reply, uint32_t replySize, uint32_t* replyBytes);
    int32_t registerCallback(VuvizuviviPipe pipe, VuvizuviviCallback callback, void* context, int32_t type,
                             int32_t key);

    // Notification entry points (also called by tests).
    int32_t deviceArrived(const std::string& path);
    int32_t deviceRemoved(const std::string& path);

    std::map<uint32_t, std::string> products() const;

private:
    struct VuvizuviviCallbackRegistration {
        int32_t key;
        void* context;
        VuvizuviviCallback callback;
    };

    // Lists the present units (all, or the one with that interface path);
    // the numbers of the records added go to added.
    int32_t enumerate(const std::string* path, std::vector<uint32_t>* added);
    bool buildRecord(const std::string& instanceId, const std::string& path, VuvizuviviDeviceRecord& out);
    void prune();
    // The driver's (else a HID) interface on the USB device node or below it.
    static std::string interfaceBelow(const std::string& usbNode);
    void fireConnectCallbacks(uint32_t event, const VuvizuviviDeviceDescriptor& descriptor);
    // A live pipe kept alive for the call, or null.
    std::shared_ptr<VuvizuviviPipeContext> findPipe(VuvizuviviPipe pipe);
    // True once the pipe's first open has set up its back-end (an opener
    // still at work cleans up itself when it finds its pipe gone).
    bool isReady(const VuvizuviviPipeContext& pipe);

    const std::string folder_;
    mutable std::recursive_mutex lock_;
    // Opens that share a pipe still being set up wait for its first open.
    std::mutex readyMutex_;
    std::condition_variable readyCv_;
    int32_t nextNumber_ = 0;
    std::map<uint32_t, std::string> products_;
    std::list<std::unique_ptr<VuvizuviviDeviceRecord>> devices_;
    std::list<std::shared_ptr<VuvizuviviPipeContext>> pipes_;
    std::list<VuvizuviviCallbackRegistration> registrations_;
    int listener_ = 0;
};

// Where this library's configuration files and back-ends are installed: the
// folder of the module that holds this code, unless a test set another.
std::string vuvizuviviSystemFolder();
void setVuvizuviviSystemFolderForTesting(const std::string& folder);

}  // namespace vuvizuvivi
