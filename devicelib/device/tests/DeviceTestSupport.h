/*
 * Stands in for real devices and their scan, so that tests can drive the device centre without
 * hardware. A test fills found and the scripts of a TestCentre; a scan offers each record to the
 * base class, whose factory hook then returns a ScriptedDevice that gives the scripted answers.
 * These devices write their calls into the centre's shared calls list, in the order they happen.
 * RecordingDelegate keeps the notifications it is sent. The scripts and the node walk find their
 * entry by devInst, so records need distinct values there.
 */
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corelib/threads/JxEvent.h"
#include "corelib/threads/JxThreadPool.h"
#include "devicelib/device/JxDevice.h"
#include "devicelib/device/JxDeviceCenterBase.h"

namespace devtest {

// A device whose answers the test sets, recording the calls it gets.
class ScriptedDevice : public JxDevice {
public:
    // The defaults describe a device on which each step succeeds, so a test sets just the answers
    // it wants to differ. The default midiId, 0x210007, is also a model id in the interlock family
    // table, under "OstrelInterlock".
    struct Script {
        int32_t initializeResult = 0;
        bool takeAddressPair = true;
        int32_t prepareReconnectResult = 0;
        int32_t rebindResult = 0;
        int32_t reopenResult = 0;
        int32_t activateResult = 0;
        int32_t connectionStatus = 0;
        bool rebindable = true;
        uint32_t midiId = 0x210007;
        const char* name = "Kasmo";
    };

    // The script is copied, so later edits to the test's own Script do not reach this device. The
    // calls list is only pointed to: it must outlive the device's last recorded call, and null
    // turns recording off.
    ScriptedDevice(JxDeviceCenterBase* centre, const Script& script, std::vector<std::string>* calls = nullptr)
        : JxDevice(centre), script_(script), calls_(calls) {
        rebindable_ = script.rebindable;
        midiId_ = script.midiId;
        name_ = script.name;
        officialName_ = script.name;
        ++alive;
    }
    ~ScriptedDevice() override { --alive; }

    int32_t initialize(const DeviceDescriptorRef* descriptor, JxDeviceFilter filter) override {
        note("initialize");
        // The base class runs first and its failure is passed on, so a scripted initializeResult
        // shows only when the base and the address pair step have both succeeded. A test of a late
        // failure therefore still goes through the real setup.
        int32_t status = JxDevice::initialize(descriptor, filter);
        if (status < 0) return status;
        if (script_.takeAddressPair) {
            status = takeAddressPair();
            if (status < 0) return status;
        }
        return script_.initializeResult;
    }
    // The comma operator records the call first and then yields the value after it, here and in
    // the other one-line overrides.
    int32_t openConnection() override { return note("openConnection"), 0; }
    int32_t closeConnection() override { return note("closeConnection"), 0; }
    int32_t connectionStatus() override { return note("connectionStatus"), script_.connectionStatus; }
    void prepareDisconnect() override { note("prepareDisconnect"); }
    int32_t prepareReconnect() override { return note("prepareReconnect"), script_.prepareReconnectResult; }
    int32_t activate() override {
        note("activate");
        // A negative scripted result leaves active_ unchanged, as for a device that refused to
        // start; zero and positive results both mark it active.
        if (script_.activateResult >= 0) active_ = true;
        return script_.activateResult;
    }
    int32_t deactivate() override {
        note("deactivate");
        active_ = false;
        return 0;
    }
    // Sets the state without recording a call, so state changes do not appear in the calls list.
    int32_t changeState(int32_t state, int32_t) override {
        setDeviceState(state);
        return 0;
    }
    IDevicePort* getPort(int32_t) override { return nullptr; }
    int32_t rebind(const DeviceDescriptorRef*, bool force) override {
        note(force ? "rebind(force)" : "rebind");
        return script_.rebindResult;
    }
    int32_t reopen() override { return note("reopen"), script_.reopenResult; }
    int32_t signal(int32_t value) override {
        note("signal " + std::to_string(value));
        return value;
    }
    int32_t connectionKind() override { return 0; }
    int32_t identify() override { return 0; }

    // The script's rebindable flag is read only in the constructor, so a change during a test has
    // to go through here.
    void setRebindable(bool on) { rebindable_ = on; }
    void setMatchable(bool on) { matchable_ = on; }
    void setIdentity(uint32_t firmware, uint32_t build, const char* serial) {
        firmwareVersion_ = firmware;
        firmwareBuild_ = build;
        serialNumber_ = serial;
        model_ = "K52";
        provider_ = "Jexar";
        transportType_ = 2;
    }

    // Counts the living devices over all centres, up in the constructor and down in the
    // destructor. Nothing resets it, so a leak test should compare it with the count at its start.
    static inline int alive = 0;

private:
    void note(const std::string& call) {
        // Entries have the form name:call, for example "Kasmo:signal 3", so devices sharing one
        // list can be told apart when their scripts use different names.
        if (calls_ != nullptr) calls_->push_back(std::string(name_.cString()) + ":" + call);
    }
    Script script_;
    std::vector<std::string>* calls_;
};

// One posted notification.
struct Posted {
    uint32_t handle;
    std::string name;
    JxVariant payload;
};

class RecordingDelegate : public IJxDeviceLibNotificationDelegate {
public:
    void notification(uint32_t handle, const JxString& name, const JxVariant& payload, void*) override {
        // Recorded before the callback runs, so onNotify already finds this notification at the
        // end of posted. One posted from inside the callback lands after it.
        posted.push_back({handle, name.cString(), payload});
        if (onNotify) onNotify(handle, name);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        // A notification named "added" for handle 3 reads "added 3". Payloads are left out and
        // must be checked through posted.
        for (const Posted& p : posted) out.push_back(p.name + " " + std::to_string(p.handle));
        return out;
    }
    std::vector<Posted> posted;
    std::function<void(uint32_t, const JxString&)> onNotify;
};

// A centre whose scan files the descriptors the test lists and whose device
// class is ScriptedDevice; its notification thread waits for shutdown.
class TestCentre : public JxDeviceCenterBase {
public:
    // The body waits on quit_, which dies with this object: end the thread first.
    ~TestCentre() override {
        stopThread();
        if (threadId_ != 0) JxThreadPool::instance()->joinThread(threadId_, -1);
        threadId_ = 0;
    }

    void notificationThreadBody() override {
        // The start is reported before the wait; after it the thread stays parked until quit_ is
        // set.
        notificationThreadStarted();
        quit_.wait(-1);
    }
    void scanDevices(int32_t) override {
        ++scans;
        for (const UsbDeviceRecord& r : found) {
            // The reference points into found rather than holding a copy, so found must not be
            // changed while a scan runs.
            const DeviceDescriptorRef ref{kDescriptorUsb, &r};
            addDeviceWithDescriptor(&ref);
        }
        // Runs once, after all listed devices have been offered.
        checkInterlocks();
    }
    int32_t shutdown() override {
        // quit_ is set before the base shutdown, since the thread body does not return without it.
        stopThread();
        return JxDeviceCenterBase::shutdown();
    }
    int32_t admitDescriptor(const DeviceDescriptorRef* d) override {
        const auto* r = static_cast<const UsbDeviceRecord*>(d->data);
        // With admitModels off this returns 0 without asking the base class. With it on, the
        // scripted midiId decides, not the record's vid or pid.
        if (!admitModels) return 0;
        return admitModelId(scriptFor(*r).midiId);
    }
    JxDevice* newDeviceForDescriptor(const DeviceDescriptorRef* d) override {
        const auto* r = static_cast<const UsbDeviceRecord*>(d->data);
        // The script is looked up when the device is made, so changing scripts or defaultScript
        // affects later devices only.
        return new ScriptedDevice(this, scriptFor(*r), &calls);
    }
    JxString displayNameForDescriptor(const DeviceDescriptorRef*) override { return "Kasmo"; }

    // The device node walk: one record per instance, children by parent.
    bool findUsbDeviceRecord(uint32_t devInst, UsbDeviceRecord& out) override {
        // Cleared first, so a miss leaves a default record instead of old data. With duplicate
        // instances the first in nodes wins.
        out = UsbDeviceRecord();
        for (const UsbDeviceRecord& r : nodes)
            if (r.devInst == devInst) {
                out = r;
                return true;
            }
        return false;
    }
    // Only nodeParent has children in this walk; 0 means there is none.
    uint32_t firstChildNode(uint32_t devInst) override { return devInst == nodeParent ? childOrder.empty() ? 0 : childOrder[0] : 0; }
    uint32_t nextSiblingNode(uint32_t devInst) override {
        // With childOrder 5, 7, 9 the sibling after 5 is 7, and after 9 it is 0. Writing the bound
        // as i + 1 keeps an empty list from wrapping around, as size() - 1 would.
        for (size_t i = 0; i + 1 < childOrder.size(); ++i)
            if (childOrder[i] == devInst) return childOrder[i + 1];
        return 0;
    }

    // The flags a platform centre's suspend and resume set.
    void setSuspended(bool on) { suspended_ = on; }
    void setSkipNextRescan(bool on) { skipNextRescan_ = on; }

    ScriptedDevice::Script scriptFor(const UsbDeviceRecord& r) {
        ScriptedDevice::Script s = defaultScript;
        auto it = scripts.find(r.devInst);
        if (it != scripts.end()) s = it->second;
        return s;
    }

    std::vector<UsbDeviceRecord> found;
    std::map<uint32_t, ScriptedDevice::Script> scripts;   // by device-node instance
    ScriptedDevice::Script defaultScript;
    bool admitModels = false;
    std::vector<std::string> calls;
    int scans = 0;
    std::vector<UsbDeviceRecord> nodes;
    uint32_t nodeParent = 0;
    std::vector<uint32_t> childOrder;

private:
    void stopThread() { quit_.set(); }
    JxEvent quit_;
};

// A validator that takes every value.
inline bool acceptAll(const JxVariant&) { return true; }

// Builds a record for found or nodes. Two units differ by devInst alone unless the test passes
// other ids.
inline UsbDeviceRecord unit(uint32_t devInst, uint16_t pid = 0x4247, uint16_t vid = 0x0E41) {
    UsbDeviceRecord r;
    r.vid = vid;
    r.pid = pid;
    r.devInst = devInst;
    r.description = "K52";
    r.providerName = "Jexar";
    return r;
}

}  // namespace devtest
