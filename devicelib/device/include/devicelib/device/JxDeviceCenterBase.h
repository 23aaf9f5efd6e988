#pragma once

#include <cstdint>

#include "corelib/containers/JxArray.h"
#include "corelib/containers/JxDictionary.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"
#include "corelib/threads/JxEvent.h"
#include "corelib/threads/JxMutex.h"
#include "devicelib/bsp/BspPacket.h"
#include "devicelib/device/DeviceTypes.h"
#include "devicelib/device/JxDevice.h"

namespace devicelib::ports {
class IDevicePort;
}
using devicelib::ports::IDevicePort;
class JxDeviceLibInterlock;
class JxDevlibPreferences;
class JxTraceSink;

class IJxDeviceLibNotificationDelegate {
public:
    virtual ~IJxDeviceLibNotificationDelegate() = default;
    // handle: the device's or 0; payload null unless the name says otherwise.
    virtual void notification(uint32_t handle, const JxString& name, const JxVariant& payload,
                              void* context) = 0;
};

// What the application sees of the device library: devices by handle.
class IJxDeviceLib {
public:
    virtual ~IJxDeviceLib() = default;
    virtual int32_t initialize(void* context, JxDeviceFilter filter, bool scanNow) = 0;
    virtual int32_t shutdown() = 0;
    virtual void setDelegate(IJxDeviceLibNotificationDelegate* delegate, void* context) = 0;
    virtual int32_t suspend() = 0;
    virtual int32_t resume() = 0;
    virtual void getDeviceHandles(JxArray<uint32_t>& out) = 0;
    virtual bool isDeviceAvailable(uint32_t handle) = 0;
    virtual bool deviceSupportsComponentUpdates(uint32_t handle) = 0;
    virtual int32_t getDeviceState(uint32_t handle) = 0;
    virtual void getDeviceProperties(uint32_t handle, JxVariant& out) = 0;
    virtual void getDevicePropertiesList(uint32_t handle, JxVariant& out) = 0;
    virtual void getDeviceDriverInfo(uint32_t handle, JxVariant& out) = 0;
    virtual bool isDeviceRebindable(uint32_t handle) = 0;
    virtual bool isDeviceActive(uint32_t handle) = 0;
    virtual int32_t activateDevice(uint32_t handle) = 0;
    virtual int32_t deactivateDevice(uint32_t handle) = 0;
    virtual int32_t deactivateAllDevices() = 0;
    virtual IDevicePort* getDevicePort(uint32_t handle, int32_t portType) = 0;
    virtual int32_t deviceRequest(uint32_t handle, int32_t a, int32_t c, int32_t d, int32_t b) = 0;
    virtual int32_t deviceCommand(uint32_t handle) = 0;
    virtual int32_t signalDevice(uint32_t handle, int32_t value) = 0;
    virtual int32_t unsupportedOperation(int32_t argument) = 0;
    virtual bool deviceSupportsFeature(uint32_t handle) = 0;
};

// The platform-free device centre: three lists of devices by handle, the list
// moves of a scan, notifications, interlocks, preferences and the update-log
// switch. A platform centre supplies the notification thread's body, the scan
// and the device classes.
//
// Lock order: scan mutex, then registry mutex. Both are re-entrant, so a
// delegate may call back into the centre on the thread that notifies it.
class JxDeviceCenterBase : public IJxDeviceLib {
public:
    JxDeviceCenterBase();
    ~JxDeviceCenterBase() override;

    // IJxDeviceLib
    int32_t initialize(void* context, JxDeviceFilter filter, bool scanNow) override;
    int32_t shutdown() override;
    void setDelegate(IJxDeviceLibNotificationDelegate* delegate, void* context) override;
    int32_t suspend() override;
    int32_t resume() override;
    void getDeviceHandles(JxArray<uint32_t>& out) override;
    bool isDeviceAvailable(uint32_t handle) override;
    bool deviceSupportsComponentUpdates(uint32_t handle) override;
    int32_t getDeviceState(uint32_t handle) override;
    void getDeviceProperties(uint32_t handle, JxVariant& out) override;
    void getDevicePropertiesList(uint32_t handle, JxVariant& out) override;
    void getDeviceDriverInfo(uint32_t handle, JxVariant& out) override;
    bool isDeviceRebindable(uint32_t handle) override;
    bool isDeviceActive(uint32_t handle) override;
    int32_t activateDevice(uint32_t handle) override;
    int32_t deactivateDevice(uint32_t handle) override;
    int32_t deactivateAllDevices() override;
    IDevicePort* getDevicePort(uint32_t handle, int32_t portType) override;
    int32_t deviceRequest(uint32_t handle, int32_t a, int32_t c, int32_t d, int32_t b) override;
    int32_t deviceCommand(uint32_t handle) override;
    int32_t signalDevice(uint32_t handle, int32_t value) override;
    int32_t unsupportedOperation(int32_t argument) override;
    bool deviceSupportsFeature(uint32_t handle) override;

    // The lowest free address row: its pair in out and the row (0-15), or
    // -9123 when all 16 are held.
    virtual int32_t allocateAddressPair(devicelib::bsp::BspAddressPair& out);
    // Gives a row back; an unheld row is ignored.
    virtual void releaseAddressPair(int32_t row);
    virtual void postDeviceDisconnect();
    virtual void getDisconnectedDeviceHandles(JxArray<uint32_t>& out);
    virtual void handleDeviceCrashed();
    virtual bool isOnConnectedList(const DeviceDescriptorRef* descriptor);
    virtual int32_t deactivateAllDevicesUnlocked();
    // Ends the activation under way and fails later ones until the next
    // initialize, so a shutdown waits for no unit's answers. Takes none of
    // the locks an activation or a notified delegate may hold.
    void abortActivations();
    virtual void notificationThreadBody() = 0;
    virtual void scanDevices(int32_t arg);
    virtual bool isDeviceNameKnown(const JxString& name);
    virtual bool holdsInterlock(int32_t familyId);
    virtual void checkInterlocks();
    virtual bool isOnDisconnectedList(const DeviceDescriptorRef* descriptor);
    virtual bool isOnTransitioningList(const DeviceDescriptorRef* descriptor);
    virtual bool reconnectDevice(const DeviceDescriptorRef* descriptor);
    virtual bool disconnectDevice(const DeviceDescriptorRef* descriptor);
    virtual bool restoreTransitioningDevice(const DeviceDescriptorRef* descriptor);
    virtual bool dropTransitioningDevice(const DeviceDescriptorRef* descriptor);
    virtual bool markAllTransitioning();
    virtual bool disconnectTransitioning();

    // Where the device node walk of driver information looks. Until a
    // platform centre knows its USB devices, nothing is found.
    virtual bool findUsbDeviceRecord(uint32_t devInst, UsbDeviceRecord& out);
    virtual uint32_t firstChildNode(uint32_t devInst);    // 0: none
    virtual uint32_t nextSiblingNode(uint32_t devInst);   // 0: none

    // The handle look-up without locking.
    JxDevice* findDevice(uint32_t handle);
    // The same under the registry mutex, let go on return.
    JxDevice* findDeviceHeld(uint32_t handle);
    uint32_t handleOfDevice(const JxDevice* device);
    uint32_t handleOfDeviceLocked(const JxDevice* device);
    void postNotification(JxDevice* device, const char* name, const JxVariant& payload);
    void getPreference(JxVariant& out, const JxString& key, const JxVariant& defaultValue);
    void rescan(int32_t arg);

    // Files a descriptor the scan found; true when it is on the connected
    // list or a new device was made for it.
    bool addDeviceWithDescriptor(const DeviceDescriptorRef* descriptor);
    // Takes the interlock of the model id's family once per centre: 0, or the
    // lock's failure (-9115 held by another program).
    int32_t takeInterlock(uint32_t modelId);

    JxDevlibPreferences* preferences() const { return preferences_; }
    JxTraceSink* updateLog() const { return updateLog_; }
    bool notificationThreadRunning() const { return threadRunning_; }

protected:
    // Makes, initialises and files a device for a new descriptor; null when
    // none was made or it refused.
    virtual JxDevice* instanceDevice(const DeviceDescriptorRef* descriptor);
    // Admission of a new descriptor before a device is made (filter and
    // interlock); only -9115 stops the device. Base: everything admitted.
    virtual int32_t admitDescriptor(const DeviceDescriptorRef* descriptor);
    // A new device object of the class that serves the descriptor, not yet
    // initialised; null when no class does.
    virtual JxDevice* newDeviceForDescriptor(const DeviceDescriptorRef* descriptor);
    virtual JxString displayNameForDescriptor(const DeviceDescriptorRef* descriptor);
    // Files an initialised device by its status (9000 verifying, 0 or more
    // connected); negative: reports -9115 and leaves the device to the caller.
    void instanceDeviceHelper(JxDevice* device, int32_t status);
    // The filter and the family interlock for a model id: 0, -9001 without a
    // filter, -9102 refused, or takeInterlock's status.
    int32_t admitModelId(uint32_t modelId);
    // Called by the notification thread's body once it is ready for events.
    void notificationThreadStarted();

    JxMutex scanMutex_;
    JxMutex registryMutex_;
    JxEvent startEvent_;
    uint32_t threadId_ = 0;
    bool threadRunning_ = false;
    JxDictionary<uint32_t, JxDevice*> connected_;
    JxDictionary<uint32_t, JxDevice*> disconnected_;
    JxDictionary<uint32_t, JxDevice*> transitioning_;
    JxArray<JxDeviceLibInterlock*> interlocks_;
    JxDevlibPreferences* preferences_ = nullptr;
    IJxDeviceLibNotificationDelegate* delegate_ = nullptr;
    void* delegateContext_ = nullptr;
    JxDeviceFilter filter_ = nullptr;
    bool skipNextRescan_ = false;
    bool suspended_ = false;
    uint16_t addressRowsHeld_ = 0;   // bit n: row n handed out
    // The device activateDevice is activating (alive while set: its
    // activator holds the scan mutex), and whether activations were aborted.
    JxMutex activationMutex_;
    JxDevice* activating_ = nullptr;
    bool activationsAborted_ = false;
    JxTraceSink* updateLog_ = nullptr;

private:
    using List = JxDictionary<uint32_t, JxDevice*>;
    static int32_t threadEntry(void* centre);
    JxDevice* findIn(List& list, const DeviceDescriptorRef* descriptor);
    bool isOnList(List& list, const DeviceDescriptorRef* descriptor);
    static void move(List& from, List& to, uint32_t handle, JxDevice* device);
    void destroyDevices();
};
