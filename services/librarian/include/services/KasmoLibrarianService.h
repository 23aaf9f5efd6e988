#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"
#include "corelib/threads/JxMutex.h"
#include "servicemaps/IKasmoLibrarianService.h"
#include "services/KasmoServiceBase.h"

class KasmoNotifyService;

// Librarian notifications (sender none, dictionaries with string keys).
inline constexpr const char* kLibrarianPresetChanged = "Librarian_KasmoPresetChanged";
inline constexpr const char* kLibrarianPresetRenamed = "Librarian_KasmoPresetRenamed";
inline constexpr const char* kLibrarianPresetMoved = "Librarian_KasmoPresetMoved";
inline constexpr const char* kLibrarianSetlistRenamed = "Librarian_KasmoSetlistRenamed";
inline constexpr const char* kLibrarianIRChanged = "Librarian_KasmoIRChanged";
inline constexpr const char* kLibrarianIRRenamed = "Librarian_KasmoIRRenamed";
inline constexpr const char* kLibrarianIRDeleted = "Librarian_CorvaneIRDeleted";

// The unit's Librarian service (service id 2): its setlists and presets, its
// 128 impulse-response slots, the name cache of that library and the lock of
// the unit's front panel.
//
// Every operation holds serviceMutex from its connected test until its reply
// has been handled, so one operation of this service is in flight at a time.
// cacheMutex guards the caches and is taken after serviceMutex, never before.
// Notifications are posted after serviceMutex has been let go. The notify
// delegate calls the invalidate/rename/move functions on the Notify reader
// thread; they take cacheMutex only and send nothing. Times (lock retries,
// the save wait) run on platform/clock.
class KasmoLibrarianService : public KasmoServiceBase, public IKasmoLibrarianService {
public:
    static constexpr uint16_t kServiceId = 2;
    static constexpr int32_t kNotConnected = kNotHandshaken;
    static constexpr uint16_t kNoId = 0xFFFF;
    static constexpr uint32_t kSlotCount = 128;
    static constexpr uint32_t kDefaultModel = 0x210007;
    static constexpr uint32_t kOtherModel = 0x210008;

    // One cached entry: a setlist, a preset or an impulse-response slot.
    struct FILENODE {
        uint16_t id = kNoId;
        JxString name;
        bool valid = false;
        JxString uuid;
        void clear() { *this = FILENODE(); }
    };
    struct CACHEDSETLIST {
        FILENODE node;
        bool presetsValid = false;
        std::vector<FILENODE> presets;
    };

    // A JxIR record's header.
    static constexpr uint32_t kJxIRHeaderSize = 64;
    // A device impulse-response record's header: name[32], frames, channels.
    static constexpr uint32_t kDeviceIRHeaderSize = 40;

    KasmoLibrarianService(JxEdLibNotificationCenter* owner, devicelib::ports::IDevicePort* port,
                          uint32_t deviceId, uint32_t deviceVersion, uint32_t extraValue);
    ~KasmoLibrarianService() override;

    int32_t open() override;
    int32_t close() override;
    int32_t handshake() override;
    int32_t handleMessage(const ServiceFrameHeader& header, const uint8_t* body) override;

    // --- set from outside (any thread) ---
    void setNotify(KasmoNotifyService* notify) { notify_.store(notify); }
    KasmoNotifyService* notify() const { return notify_.load(); }
    void setQuiet(bool quiet) override { quiet_.store(quiet); }
    bool quiet() const override { return quiet_.load(); }
    bool abortRequested() const override { return abortRequested_.load(); }
    void setAbortRequested(bool requested) override { abortRequested_.store(requested); }
    int32_t deviceId() const override { return int32_t(KasmoServiceBase::deviceId()); }
    uint32_t deviceVersion() const override { return KasmoServiceBase::deviceVersion(); }

    // --- the unit's UI lock ---
    int32_t lockDeviceUI() override;
    int32_t unlockDeviceUI(bool force) override;
    int32_t suspendDeviceUILock() override;
    void resumeDeviceUILock(int32_t depth) override;
    int32_t uiLockDepth() const { return uiLockDepth_.load(); }

    // --- presets and setlists ---
    int32_t readPreset(int32_t setlist, int32_t preset, JxBuffer& out, bool& isDefault,
                       JxVariant& info) override;
    // entry is not read; it is part of the interface the setlist transfer uses.
    int32_t writePreset(int32_t setlist, int32_t preset, const JxBuffer& form, const JxString* name,
                        const JxVariant& entry, bool waitForSave) override;
    int32_t renamePreset(int32_t setlist, int32_t preset, const JxString& name) override;
    int32_t movePreset(int32_t setlist, int32_t from, int32_t to) override;
    int32_t clearPreset(int32_t setlist, int32_t preset) override;
    int32_t reorderPresets(int32_t setlist, const JxVariant& names) override;
    int32_t renameSetlist(int32_t setlist, const JxString& name) override;
    int32_t beginSetlistUpdate(int32_t setlist) override;
    int32_t endSetlistUpdate() override;
    int32_t getSetlistCount(uint32_t& count) override;
    int32_t getSetlistName(int32_t setlist, JxString& name) override;
    int32_t getPresetCount(int32_t setlist, uint32_t& count) override;
    int32_t getPresetName(int32_t setlist, int32_t preset, JxString& name) override;
    int32_t getPresetInfo(int32_t setlist, int32_t preset, JxVariant& info) override;
    int32_t importToTargetNode(int32_t, int32_t, uint32_t out[2]) override;

    // --- impulse responses ---
    int32_t getImpulseResponseCount(uint32_t& count) override;
    // record: malloc'd JxIR record the caller frees; second is always null.
    int32_t readImpulseResponse(int32_t index, uint8_t** record, uint8_t** second, uint32_t* size) override;
    // record: a device record (name[32], u32 frames, u32 channels, samples) of size bytes.
    int32_t writeImpulseResponse(int32_t index, const uint8_t* record, uint32_t size) override;
    // record: a JxIR record of size bytes.
    int32_t writeImpulseResponseWithMeta(int32_t index, const uint8_t* record, uint32_t size) override;
    int32_t getImpulseResponseName(int32_t index, JxString& name) override;
    int32_t getImpulseResponseInfo(int32_t index, JxVariant& info) override;
    int32_t renameImpulseResponse(int32_t index, const JxString& name) override;
    int32_t clearImpulseResponse(int32_t index) override;
    int32_t getImpulseResponseUuid(int32_t index, JxString& uuid) override;
    int32_t findImpulseResponseByUuid(const JxString& uuid, int32_t& index) override;
    static uint32_t irSampleChecksum(const uint8_t* samples, uint32_t words);

    // --- the library cache ---
    void resetSetlistCache(uint32_t count);
    void clearSetlistCache();
    int32_t fetchSetlists();
    int32_t fetchSetlistPresets(uint32_t setlist);
    int32_t fetchImpulseResponses();
    FILENODE getCachedSetlist(uint32_t setlist);
    FILENODE getCachedPreset(uint32_t setlist, uint32_t preset);
    bool copySetlistPresets(uint32_t setlist, std::vector<FILENODE>& out);
    bool getCachedImpulseResponse(uint32_t index, FILENODE& out);
    void invalidateSetlist(uint32_t setlist) override;
    void invalidatePreset(uint32_t setlist, uint32_t preset) override;
    void invalidateSetlistPresets(uint32_t setlist);
    void invalidateImpulseResponses();
    // Moves the entry in place when both are known; otherwise marks the
    // setlist's preset list stale (the next query fetches it). Sends nothing.
    void moveCachedPreset(uint32_t setlist, uint32_t from, uint32_t to) override;
    void renameCachedPreset(uint32_t setlist, uint32_t preset, const JxString& name) override;
    void setCachedImpulseResponseName(uint32_t index, const JxString& name);
    // For tests and views: the cache's state.
    uint32_t cachedSetlistCount();
    bool setlistsValid();
    bool presetsValid(uint32_t setlist);
    bool impulseResponsesValid();
    uint32_t impulseResponseTableSize();

    // Reply decoders: one element of the replies of operations 0, 1 and 13.
    static void decodeSetlistEntry(FILENODE& node, const JxVariant& element);
    static int32_t decodePresetEntry(FILENODE& node, const JxVariant& element);
    static int32_t decodeImpulseResponseEntry(FILENODE& node, const JxVariant& element);
    // Operation 12's description: name, channels, length code and uuid.
    struct IRDescription {
        JxString name;
        uint32_t channels = 0;
        uint32_t lengthCode = 0;
        bool hasUuid = false;
        JxString uuid;
    };
    static void decodeImpulseResponseDescription(const JxVariant& reply, IRDescription& out);
    // 512, 1024, 2048 frames for codes 1, 2, 3; 0 otherwise.
    static uint32_t framesForLengthCode(uint32_t code);
    // The setlist table of operation 2 from (id, name) entries in slot order.
    static bool packSetlistTable(const std::vector<FILENODE>& entries, JxBuffer& out);

private:
    int32_t send(uint8_t op, const JxVariant& args, JxVariant& reply);
    // send, mapped; an op refused by the unit is mapped too.
    int32_t request(uint8_t op, const JxVariant& args, JxVariant& reply);
    // request under the caller's hold, then the hold released (before
    // notifications are posted).
    int32_t requestAndLeave(RequestHold& hold, uint8_t op, const JxVariant& args);
    int32_t sendEmpty(uint8_t op);
    // Session flags back to their state before open.
    void resetSession();
    void ignoreOnce(uint32_t code);
    // Fetches the impulse response table unless the cached one is valid.
    int32_t ensureImpulseResponses();
    // Asks the unit about one slot; desc is filled on success.
    int32_t describeSlot(uint8_t slotId, IRDescription& desc);
    int32_t slotLookup(int32_t index, bool acceptEmpty, FILENODE& slot);
    int32_t writeIR(int32_t index, const JxString& rawName, uint32_t frames, uint32_t channels,
                    const uint8_t* samples, uint32_t sampleBytes);
    int32_t ensurePresets(uint32_t setlist, std::vector<FILENODE>& presets);
    int32_t sendSetlistTable(uint32_t setlist, const std::vector<FILENODE>& entries);
    void postLibrarian(const char* name, const JxVariant& payload);

    std::atomic<KasmoNotifyService*> notify_{nullptr};
    std::atomic<bool> quiet_{false};
    JxMutex cacheMutex_;
    std::vector<std::unique_ptr<CACHEDSETLIST>> setlists_;
    bool setlistsValid_ = false;
    std::vector<FILENODE> impulseResponses_;
    bool impulseResponsesValid_ = false;
    std::atomic<int32_t> uiLockDepth_{0};
    std::atomic<bool> abortRequested_{false};
};
