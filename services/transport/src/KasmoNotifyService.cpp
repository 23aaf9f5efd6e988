/*
 * Turns notification messages from the unit into delegate calls and wakes threads waiting for a
 * given code. A body is decoded, its code is refined where a sub-type tells more, waiters are set,
 * and then the ignore rules decide whether dispatch runs. Those rules, under ignoreLock_, are a
 * timed list of single codes and a window that blocks codes outside a whitelist. dispatch adds
 * rules of its own, so one event can silence those that follow it. Waiters have a separate lock.
 */
#include "services/KasmoNotifyService.h"

#include <algorithm>

#include "corelib/serialization/JxMsgPack.h"
#include "corelib/threads/JxLockGuard.h"
#include "platform/clock/Clock.h"

namespace {

const JxVariant& at(const JxVariant& v, uint32_t tag) {
    return v[JxVariant(tag)];
}

// An unknown sub-type keeps the general code, so the event is still delivered. The order is not
// regular: 2 gives 1003 while 5 gives 1002.
uint32_t presetLoadCode(uint32_t sub) {
    switch (sub) {
    case 0: return 1000;
    case 1: return 1005;
    case 2: return 1003;
    case 3: return 1004;
    case 5: return 1002;
    case 7: return 1001;
    default: return kNotifyPresetLoad;
    }
}

constexpr uint32_t kUnitWired = 0x210007;
constexpr uint32_t kUnitWireless = 0x210008;

}  // namespace

// Types 2 to 36 of group 0 are shifted by 2002, so type 10 gives 2012; type 39 shares 2015 with
// type 13. 0 means the pair has no code, and dispatch drops it.
uint32_t flowEventCode(uint32_t group, uint32_t type) {
    if (group == 0) {
        if (type == 0) return 2000;
        if (type == 1) return 2001;
        if (type >= 2 && type <= 36) return type + 2002;
        if (type == 39) return 2015;
        return 0;
    }
    if (group == 1) {
        return type <= 9 ? 3000 + type : 0;
    }
    return 0;
}

KasmoNotifyService::KasmoNotifyService(JxEdLibNotificationCenter* owner, devicelib::ports::IDevicePort* port,
                                       uint32_t deviceId, uint32_t deviceVersion, uint32_t extraValue,
                                       KasmoNotifySvcDelegate* delegate)
    : KasmoServiceBase(owner, port, deviceId, deviceVersion, extraValue), delegate_(delegate) {
    name_.assign("Notify");
}

// Closed here and not left to the base destructor, because the reader thread uses this class's
// members until it has been joined.
KasmoNotifyService::~KasmoNotifyService() {
    finalClose();
}

// The caller holds ignoreLock_.
void KasmoNotifyService::removeIgnoreLocked(uint32_t code) {
    ignoreList_.erase(std::remove_if(ignoreList_.begin(), ignoreList_.end(),
                                     [code](const NotifyIgnore& e) { return e.code == code; }),
                      ignoreList_.end());
}

// Replaces an entry for the same code, so a code has at most one and the newest timeout counts.
void KasmoNotifyService::addIgnore(uint32_t code, bool once, uint32_t timeoutMs) {
    JxLockGuard hold(ignoreLock_);
    removeIgnoreLocked(code);
    ignoreList_.push_back({code, once, platform::clock::nowMs(), timeoutMs});
}

// Inside a window, dropping the list entry is not enough, so the code is whitelisted too. Call
// this after beginSuppress, which empties the whitelist.
void KasmoNotifyService::removeIgnore(uint32_t code) {
    JxLockGuard hold(ignoreLock_);
    removeIgnoreLocked(code);
    if (suppressing_) {
        whitelist_.push_back(code);
    }
}

void KasmoNotifyService::ignoreAssignmentEvents() {
    for (uint32_t code : {31u, 33u, 34u, 35u, 36u, 37u}) {
        addIgnore(code, false, 1000);
    }
}

// The general code is included because presetLoadCode falls back to it.
void KasmoNotifyService::ignorePresetLoadEvents(uint32_t timeoutMs) {
    addIgnore(kNotifyPresetLoad, false, timeoutMs);
    for (uint32_t code = 1000; code <= 1005; ++code) {
        addIgnore(code, false, timeoutMs);
    }
}

// Restarts a window that is already running. Single-code entries in ignoreList_ stay.
void KasmoNotifyService::beginSuppress(uint32_t durationMs) {
    JxLockGuard hold(ignoreLock_);
    whitelist_.clear();
    suppressing_ = true;
    suppressStart_ = platform::clock::nowMs();
    suppressDuration_ = durationMs;
}

// Drops the single-code entries too, so rules meant to outlast the window must be added after this
// call.
void KasmoNotifyService::endSuppress() {
    JxLockGuard hold(ignoreLock_);
    suppressing_ = false;
    whitelist_.clear();
    ignoreList_.clear();
}

// A window that has run out still reads as true until shouldSuppress next meets it and clears the
// flag.
bool KasmoNotifyService::suppressing() {
    JxLockGuard hold(ignoreLock_);
    return suppressing_;
}

std::vector<KasmoNotifyService::NotifyIgnore> KasmoNotifyService::ignoreEntries() {
    JxLockGuard hold(ignoreLock_);
    return ignoreList_;
}

// Uses up what it decides on: a once entry goes at its first match, an expired one when next
// looked up. Inside a window a whitelisted code passes without a look at ignoreList_, and a
// blocked one leaves its once entry unused.
bool KasmoNotifyService::shouldSuppress(uint32_t code) {
    JxLockGuard hold(ignoreLock_);
    const uint64_t now = platform::clock::nowMs();
    if (suppressing_) {
        if (std::find(whitelist_.begin(), whitelist_.end(), code) != whitelist_.end()) {
            return false;
        }
        // The window's end is exclusive, the entry limit below inclusive: a 1000 ms window no
        // longer blocks at 1000 ms, while a 500 ms entry still matches at 500.
        if (suppressDuration_ == kUntilCleared || now - suppressStart_ < suppressDuration_) {
            return true;
        }
        suppressing_ = false;
        whitelist_.clear();
    }
    auto it = std::find_if(ignoreList_.begin(), ignoreList_.end(),
                           [code](const NotifyIgnore& e) { return e.code == code; });
    if (it == ignoreList_.end()) {
        return false;
    }
    if (it->timeout == kUntilCleared || now - it->tick <= it->timeout) {
        if (it->once) {
            ignoreList_.erase(it);
        }
        return true;
    }
    ignoreList_.erase(it);
    return false;
}

// Makes the entry ahead of the wait, so a notification that comes before waitFor finds an event to
// set.
void KasmoNotifyService::registerWaiter(uint32_t code) {
    JxLockGuard hold(waiterLock_);
    auto& w = waiters_[code];
    if (!w) {
        w = std::make_unique<Waiter>();
    }
}

int32_t KasmoNotifyService::waitFor(uint32_t code, uint32_t timeoutMs) {
    Waiter* waiter = nullptr;
    {
        JxLockGuard hold(waiterLock_);
        auto& w = waiters_[code];
        if (!w) {
            w = std::make_unique<Waiter>();
        }
        // The pointer stays good after the unlock, because the entry is erased only when users
        // drops to 0 and this thread is counted first.
        waiter = w.get();
        ++waiter->users;
    }
    // Capped because the event takes a signed time: 0xFFFFFFFF would turn into -1.
    const bool signalled = waiter->event.wait(int32_t(std::min<uint32_t>(timeoutMs, 0x7FFFFFFF)));
    {
        // The event goes with its last waiter; others still waiting keep it.
        JxLockGuard hold(waiterLock_);
        if (--waiter->users == 0) {
            waiters_.erase(code);
        }
    }
    return signalled ? 0 : kWaitTimedOut;
}

size_t KasmoNotifyService::waiterCount() {
    JxLockGuard hold(waiterLock_);
    return waiters_.size();
}

// A code that is registered but has no thread inside waitFor gives 0.
int KasmoNotifyService::waitingOn(uint32_t code) {
    JxLockGuard hold(waiterLock_);
    auto it = waiters_.find(code);
    return it == waiters_.end() ? 0 : it->second->users;
}

int32_t KasmoNotifyService::handleMessage(const ServiceFrameHeader& header, const uint8_t* body) {
    return handleNotification(body, body != nullptr ? header.length : 0);
}

// Returns 0 even for an unreadable body, since a negative value would end the base class's read
// loop.
int32_t KasmoNotifyService::handleNotification(const uint8_t* body, uint32_t length) {
    if (body == nullptr || length == 0) {
        return 0;
    }
    JxVariant message;
    if (readMsgPack(body, length, message, false) == 0 || message.isNull()) {
        return 0;
    }
    // The same tag is used at two depths: data is the outer payload and data106 the one nested in
    // it.
    const JxVariant& data = at(message, kTagNotifyData);
    const JxVariant& data106 = at(data, kTagNotifyData);
    uint32_t code = at(message, kTagNotifyCode).toUInt32();
    // Waiters and ignore rules see the refined code: a preset load with sub-type 5 matches 1002
    // and not the general code.
    if (code == kNotifyPresetLoad) {
        code = presetLoadCode(at(data, 23).toUInt32());
    } else if (code == kNotifyFlowGroup || code == kNotifyFlowGroupAlt) {
        code = flowEventCode(at(data, 82).toUInt32(), at(data, 121).toUInt32());
    }
    {
        // Done before the ignore check, so a waiting thread wakes even when the delegate is not
        // told.
        JxLockGuard hold(waiterLock_);
        auto it = waiters_.find(code);
        if (it != waiters_.end()) {
            it->second->event.set();
        }
    }
    // The two reply codes skip the ignore rules, so even an open-ended window cannot hold them
    // back.
    if (code != kNotifyLibrarianReply && code != kNotifyEditorReply && shouldSuppress(code)) {
        return 0;
    }
    dispatch(code, data, data106);
    return 0;
}

void KasmoNotifyService::dispatch(uint32_t code, const JxVariant& data, const JxVariant& data106) {
    // A plain delegate stands in for a null one, so the rules added below still apply without a
    // listener.
    KasmoNotifySvcDelegate* d = delegate_;
    static KasmoNotifySvcDelegate none;
    if (d == nullptr) {
        d = &none;
    }
    switch (code) {
    case 1: d->onLibrarianReply(data); break;
    case 20: d->onEditorReply(data); break;
    case 2: d->onSetlistRenamed(data106); break;
    case 3: d->onNotification3(data); break;
    case 4:
        d->onPresetSaved(data106);
        // endSuppress empties the ignore list, so the new entries must follow it.
        endSuppress();
        ignorePresetLoadEvents(500);
        addIgnore(kNotifySetting, false, 500);
        break;
    case 5:
        d->onPresetChanged(data106);
        addIgnore(kNotifySetting, false, 500);
        addIgnore(39, true, 500);
        addIgnore(34, false, 500);
        break;
    case 6: d->onPresetRenamed(data106); break;
    case 7: d->onPresetMoved(data106); break;
    case 8:
        // For up to a second 4 and 9 are let through, and either one ends the window early.
        beginSuppress(1000);
        removeIgnore(4);
        removeIgnore(9);
        break;
    case 9: endSuppress(); break;
    case 22: {
        // 190 and 203 are inside the range; 189 and 204 go to the general slot.
        const uint16_t setting = at(data106, 118).toUInt16();
        if (setting >= 190 && setting <= 203) {
            d->onEqSettingChanged(data106);
        } else {
            d->onSettingChanged(data106);
        }
        break;
    }
    case 23: case 1000: case 1001: case 1002: case 1004: case 1005:
        d->onPresetLoadEvent(code, data);
        break;
    case 1003:
        addIgnore(1005, true, 1000);
        d->onPresetLoadEvent(code, data);
        break;
    case 30: {
        const uint32_t kind = at(data, 121).toUInt32();
        d->onFlowChanged(kind == 21 ? 2023 : kind == 22 ? 2024 : 2022, data106);
        break;
    }
    case 2012: case 2013: case 2014:
        // Swallows one follow-up each: 2012 ignores the next 2019, 2013 the next 2020 and 2014 the
        // next 2021.
        addIgnore(2019 + (code - 2012), true, 500);
        d->onFlowChanged(code, data106);
        break;
    case 2015: case 2016: case 2017: case 2018: case 2019: case 2020: case 2021:
        d->onFlowChanged(code, data106);
        break;
    case 2011:
        d->onFlowEvent2011(data106);
        addIgnore(39, true, 250);
        break;
    case 2009: d->onFlowEvent2009(data106); break;
    case 2010: d->onFlowEvent2010(data106); break;
    case 27: d->onIoChanged(data106); break;
    case 25: d->onNotification25(data); break;
    case 31: d->onFootswitchAssigned(data); break;
    case 32: d->onRefreshRequested(data); break;
    case 33: d->onFootswitchUnassigned(data); break;
    case 37: d->onSwitchPropertiesChanged(data); break;
    case 34:
        if (deviceId_ == kUnitWired || deviceId_ == kUnitWireless) {
            addIgnore(33, true, 200);
        }
        d->onControllerChanged(data);
        break;
    case 35: d->onNotification35(data); break;
    case 36: d->onNotification36(data); break;
    case 38: d->onEqSettingChanged(data); break;
    case 39: d->onCursorChanged(data106); break;
    case 40: d->onSnapshotSelected(data); break;
    case 41: d->onSwitchStateChanged(data); break;
    case 42:
        // This window has no time limit. 46 and 47 end it, so both must be whitelisted to get
        // through.
        beginSuppress(kUntilCleared);
        removeIgnore(46);
        removeIgnore(47);
        d->onDeviceEvent42(data);
        break;
    case 46:
        // The flag tells 46 from 47. endSuppress follows the callback, so ignore entries made
        // inside it are dropped.
        d->onDeviceEvent46(true, data);
        endSuppress();
        break;
    case 47:
        d->onDeviceEvent46(false, data);
        endSuppress();
        break;
    case 43: d->onSnapshotRenamed(data); break;
    case 44: d->onSnapshotPasted(data); break;
    case 45: d->onSnapshotsSwapped(data); break;
    case 48: d->onSnapshotColorChanged(data); break;
    case 50: d->onMidiClockChanged(data); break;
    case 51: d->onSnapshotBypassChanged(data); break;
    default: break;   // codes without a slot only wake their waiters
    }
}
