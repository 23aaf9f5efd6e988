#pragma once

#include <cstdint>

#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"
#include "corelib/threads/JxLock.h"
#include "devicelib/bsp/BspPacket.h"
#include "devicelib/device/DeviceTypes.h"

class JxDeviceCenterBase;
namespace devicelib::ports {
class IDevicePort;
}
using devicelib::ports::IDevicePort;

// The admission filter: given {"DeviceMidiId": model id}, whether the program
// wants units of that model.
using JxDeviceFilter = bool (*)(const JxVariant& dictionary);

// Base of every device object the centre files. Identity texts, a copy of the
// descriptor the unit was found by, state, component-update bookkeeping and
// port settings; the device classes supply transport and ports.
class JxDevice {
public:
    explicit JxDevice(JxDeviceCenterBase* centre);
    JxDevice(const JxDevice&) = delete;
    JxDevice& operator=(const JxDevice&) = delete;

    virtual int32_t initialize(const DeviceDescriptorRef* descriptor, JxDeviceFilter filter);
    virtual void setDeviceHandle(uint32_t handle);
    virtual ~JxDevice();
    virtual int32_t openConnection() = 0;
    virtual int32_t closeConnection() = 0;
    virtual int32_t connectionStatus();
    virtual void prepareDisconnect();
    virtual int32_t prepareReconnect();
    virtual int32_t activate() = 0;
    virtual int32_t deactivate() = 0;
    // Ends an activation under way on another thread and fails later ones:
    // the centre is going away and will not wait for the unit's answers.
    virtual void abortActivation() {}
    virtual int32_t changeState(int32_t state, int32_t reason) = 0;
    virtual bool matchesDescriptor(const DeviceDescriptorRef* other);
    virtual DeviceDescriptorRef descriptor() const;
    virtual int32_t setDescriptor(const DeviceDescriptorRef* descriptor);
    virtual IDevicePort* getPort(int32_t portType) = 0;
    virtual int32_t rebind(const DeviceDescriptorRef* descriptor, bool force);
    virtual bool isRebindable();
    virtual int32_t reopen();
    virtual int32_t deviceRequest(int32_t a, int32_t b);
    virtual int32_t deviceCommand();
    virtual int32_t deviceCommand2();
    virtual int32_t signal(int32_t value);
    virtual void setDeviceState(int32_t state);
    virtual void setUpdateRequired();
    virtual bool isUpdateInProgress();
    virtual void setUpdateInProgress(bool inProgress);
    virtual void getProperties(JxVariant& out);
    virtual void appendProperties(JxVariant& out);
    virtual void getDriverInfo(JxVariant& out);
    virtual bool supportsFeature();
    virtual bool supportsComponentUpdates();
    virtual int32_t beginComponentUpdate(uint32_t componentHandle);
    virtual int32_t endComponentUpdate();
    virtual int32_t resetState();
    virtual int32_t connectionKind() = 0;
    virtual int32_t identify() = 0;
    virtual void resetPortSettings();

    uint32_t deviceHandle() const { return handle_; }
    uint32_t midiId() const { return midiId_; }
    bool isActive() const { return active_; }
    int32_t state();
    int32_t previousState();
    const JxString& name() const { return name_; }
    const JxString& officialName() const { return officialName_; }
    const JxString& firmwareVersionText() const { return firmwareVersionText_; }
    JxDeviceFilter filter() const { return filter_; }
    JxDeviceCenterBase* centre() const { return centre_; }
    uint32_t messageSize() const { return messageSize_; }
    uint32_t connectionTimeoutMs() const { return connectionTimeoutMs_; }
    uint32_t heartbeatIntervalMs() const { return heartbeatIntervalMs_; }

    // The device's BSP address row, taken from the centre while it
    // initialises; given back when the device is destroyed. -1: none.
    int32_t addressRow() const { return addressRow_; }
    const devicelib::bsp::BspAddressPair& addressPair() const { return addressPair_; }

protected:
    // Takes the centre's lowest free address row: the row, or -9123.
    int32_t takeAddressPair();
    void post(const char* name, const JxVariant& payload);

    JxDeviceCenterBase* centre_;
    JxDeviceFilter filter_ = nullptr;
    uint32_t handle_ = 0;
    uint32_t midiId_ = 0xFFFFFFFFu;
    uint32_t firmwareVersion_ = 0;
    uint32_t firmwareBuild_ = 0;
    bool matchable_ = true;
    JxLock stateLock_;
    JxLock connectionLock_;
    bool rebindable_ = true;
    bool active_ = false;
    bool updateInProgress_ = false;
    JxString name_;
    JxString officialName_;
    JxString provider_;
    JxString model_;
    JxString serialNumber_;
    JxString auxiliaryText_;
    JxString firmwareVersionText_;
    uint32_t transportType_ = 0;
    int32_t descriptorKind_ = 0;
    void* descriptorData_ = nullptr;
    int32_t state_ = 0;
    int32_t previousState_ = 0;
    uint32_t messageSize_ = 256;
    uint32_t connectionTimeoutMs_ = 4000;
    uint32_t heartbeatIntervalMs_ = 1000;
    JxVariant preUpdateSnapshot_;
    JxVariant postUpdateSnapshot_;
    uint32_t updateComponentHandle_ = 0;

private:
    void freeDescriptor();

    int32_t addressRow_ = -1;
    devicelib::bsp::BspAddressPair addressPair_{};
};

// The packed driver-version word of a device node's entry (the second number
// read as two decimal digits) and of a child's entry.
uint32_t packNodeDriverVersion(const uint32_t version[4]);
uint32_t packChildDriverVersion(const uint32_t version[4]);
