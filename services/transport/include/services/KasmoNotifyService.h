#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "corelib/threads/JxEvent.h"
#include "corelib/threads/JxLock.h"
#include "services/KasmoServiceBase.h"

// Notification codes of the unit, as far as this service acts on them.
//
// Code 4: the unit now plays the preset at (setlist, preset) in data[106]
//   [107] and [108]. It confirms a select, and a write into the slot being
//   played. (Delegate slot onPresetSaved.)
// Code 5: the preset in a slot was stored. It confirms a store; the library
//   cache marks that preset stale. (Delegate slot onPresetChanged.)
// Codes 1 and 20 carry replies of the Librarian and Editor services; they are
// never filtered. Codes 8 and 9 only open and close the suppress window.
enum : uint32_t {
    kNotifyLibrarianReply = 1,
    kNotifyEditorReply = 20,
    kNotifyPresetPlaying = 4,
    kNotifyPresetStored = 5,
    kNotifySetting = 22,
    kNotifyPresetLoad = 23,
    kNotifyFlowGroup = 26,
    kNotifyKnob = 30,
    kNotifyFlowGroupAlt = 49,
};

// Tags of a notification and the payload keys this service reads.
constexpr uint16_t kTagNotifyCode = 105;
constexpr uint16_t kTagNotifyData = 106;

// The code the flow-change notifications (26 and 49) stand for: 0 when the
// pair names nothing.
uint32_t flowEventCode(uint32_t group, uint32_t type);

// Receives the unit's notifications on the Notify service's reader thread.
// Every slot has an empty default; data is the notification's value at 106,
// data106 the value one level deeper.
class KasmoNotifySvcDelegate {
public:
    virtual ~KasmoNotifySvcDelegate() = default;
    virtual void onLibrarianReply(const JxVariant& data) {}
    virtual void onEditorReply(const JxVariant& data) {}
    virtual void onSetlistRenamed(const JxVariant& data106) {}
    virtual void onNotification3(const JxVariant& data) {}
    virtual void onPresetSaved(const JxVariant& data106) {}    // code 4 (see above)
    virtual void onPresetChanged(const JxVariant& data106) {}  // code 5 (see above)
    virtual void onPresetRenamed(const JxVariant& data106) {}
    virtual void onPresetMoved(const JxVariant& data106) {}
    virtual void onSettingChanged(const JxVariant& data106) {}
    virtual void onPresetLoadEvent(uint32_t code, const JxVariant& data) {}
    virtual void onFlowChanged(uint32_t code, const JxVariant& data106) {}
    virtual void onFlowEvent2011(const JxVariant& data106) {}
    virtual void onFlowEvent2009(const JxVariant& data106) {}
    virtual void onFlowEvent2010(const JxVariant& data106) {}
    virtual void onIoChanged(const JxVariant& data106) {}
    virtual void onNotification25(const JxVariant& data) {}
    virtual void onFootswitchAssigned(const JxVariant& data) {}
    virtual void onRefreshRequested(const JxVariant& data) {}
    virtual void onFootswitchUnassigned(const JxVariant& data) {}
    virtual void onSwitchPropertiesChanged(const JxVariant& data) {}
    virtual void onControllerChanged(const JxVariant& data) {}
    virtual void onNotification35(const JxVariant& data) {}
    virtual void onNotification36(const JxVariant& data) {}
    virtual void onEqSettingChanged(const JxVariant& data) {}
    virtual void reserved25() {}
    virtual void onCursorChanged(const JxVariant& data106) {}
    virtual void onSnapshotSelected(const JxVariant& data) {}
    virtual void onSwitchStateChanged(const JxVariant& data) {}
    virtual void onDeviceEvent42(const JxVariant& data) {}
    virtual void onDeviceEvent46(bool flag, const JxVariant& data) {}
    virtual void onSnapshotRenamed(const JxVariant& data) {}
    virtual void onSnapshotPasted(const JxVariant& data) {}
    virtual void onSnapshotsSwapped(const JxVariant& data) {}
    virtual void onSnapshotColorChanged(const JxVariant& data) {}
    virtual void onMidiClockChanged(const JxVariant& data) {}
    virtual void onSnapshotBypassChanged(const JxVariant& data) {}
    virtual void reserved37() {}
    virtual void reserved38() {}
};

// The unit's Notify service: decodes notifications, wakes waiters, drops the
// echoes of the editor's own changes (ignore list, suppress window) and
// calls the delegate. Sends no requests. Filter and waiter calls come from
// any thread; ignoreLock and waiterLock are leaves, and no lock is held while
// the delegate runs or a waiter waits. Times are platform/clock's.
class KasmoNotifyService : public KasmoServiceBase {
public:
    static constexpr uint32_t kUntilCleared = 0xFFFFFFFFu;
    static constexpr int32_t kWaitTimedOut = -101;

    struct NotifyIgnore {
        uint32_t code = 0;
        bool once = false;
        uint64_t tick = 0;
        uint64_t timeout = 0;   // ms; kUntilCleared lasts until the list is cleared
    };

    KasmoNotifyService(JxEdLibNotificationCenter* owner, devicelib::ports::IDevicePort* port, uint32_t deviceId,
                       uint32_t deviceVersion, uint32_t extraValue, KasmoNotifySvcDelegate* delegate);
    ~KasmoNotifyService() override;

    int32_t handshake() override { return 0; }
    int32_t handleMessage(const ServiceFrameHeader& header, const uint8_t* body) override;
    // The decoding and dispatch of one notification body (no header).
    int32_t handleNotification(const uint8_t* body, uint32_t length);

    void addIgnore(uint32_t code, bool once, uint32_t timeoutMs);
    void removeIgnore(uint32_t code);
    void ignoreAssignmentEvents();
    void ignorePresetLoadEvents(uint32_t timeoutMs);
    void beginSuppress(uint32_t durationMs);
    void endSuppress();
    bool shouldSuppress(uint32_t code);
    bool suppressing();
    std::vector<NotifyIgnore> ignoreEntries();

    void registerWaiter(uint32_t code);
    // 0 when the code arrived (also before the call, once registered), else
    // kWaitTimedOut. Several threads may wait for one code.
    int32_t waitFor(uint32_t code, uint32_t timeoutMs);
    size_t waiterCount();
    // Threads waiting for code right now.
    int waitingOn(uint32_t code);

private:
    struct Waiter {
        JxEvent event;
        int users = 0;
    };
    void removeIgnoreLocked(uint32_t code);
    void dispatch(uint32_t code, const JxVariant& data, const JxVariant& data106);

    KasmoNotifySvcDelegate* delegate_;
    std::vector<NotifyIgnore> ignoreList_;
    JxLock ignoreLock_;
    JxLock waiterLock_;
    std::map<uint32_t, std::unique_ptr<Waiter>> waiters_;
    bool suppressing_ = false;
    uint64_t suppressStart_ = 0;
    uint64_t suppressDuration_ = 0;
    std::vector<uint32_t> whitelist_;
};
