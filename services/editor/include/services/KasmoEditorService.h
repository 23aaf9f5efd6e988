#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"
#include "corelib/threads/JxEvent.h"
#include "corelib/threads/JxLock.h"
#include "services/KasmoEditorReplies.h"
#include "services/KasmoNotifyService.h"
#include "services/KasmoServiceBase.h"

// The unit's Editor service: one synchronous method per operation on the
// unit's edit buffer, blocks, parameters, assignments, snapshots and
// settings. Methods that change the unit tell the Notify service which of
// the unit's echoes to drop, or wait for the notification that confirms the
// change.
//
// Each request holds serviceMutex (a RequestHold) from the readiness test to
// the end of the request; waits for notifications happen after it is
// released. A request blocks its caller up to the transport's time-out: the
// editor sends from the edit buffer's worker, never from the UI thread. slotTable
// has its own leaf lock: the edit buffer writes it from its threads while
// the decoders read it. Results: 0 (or 1), kNotReady, kBadArgument, or the
// transport's code through mapServiceError.
class KasmoEditorService : public KasmoServiceBase {
public:
    enum : int32_t {
        kBadArgument = -4,
        kNotReady = -8207,
        kBadReply = -8214,
    };
    static constexpr uint32_t kSlotTableSize = 64;
    static constexpr uint16_t kNoBlock = 0xFFFF;
    static constexpr uint16_t kInputBlock = 255;
    static constexpr uint16_t kOutputBlock = 253;
    static constexpr int32_t kLastSlot = 11;
    static constexpr uint32_t kConfirmWaitMs = 2000;

    KasmoEditorService(JxEdLibNotificationCenter* owner, devicelib::ports::IDevicePort* port, uint32_t deviceId,
                       uint32_t deviceVersion, uint32_t extraValue);
    ~KasmoEditorService() override;

    int32_t handshake() override;
    int32_t reset() override;
    int32_t handleMessage(const ServiceFrameHeader& header, const uint8_t* body) override;

    // The Notify service, attached by the librarian once it completed its
    // handshake (null before). Not owned.
    void setNotify(KasmoNotifyService* notify) { notify_ = notify; }
    KasmoNotifyService* notify() const { return notify_; }

    // --- Device slots -----------------------------------------------------
    // -1 for kNoBlock; 0 for the input, 11 for the output (by the id's low 14
    // bits); else the first slot 0..11 holding the id; -1 when none.
    int32_t slotForBlock(uint16_t blockId);
    uint16_t blockAtSlot(uint32_t slot);              // kNoBlock past the table
    void setBlockAtSlot(uint32_t slot, uint16_t blockId);
    void clearSlotTable();

    // --- Confirmations (the librarian's delegate, notify reader thread) ---
    // Code 4: the unit plays (setlist, preset). Code 5: it stored there.
    void confirmSelect(int32_t setlist, int32_t preset);
    void confirmStore(int32_t setlist, int32_t preset);
    void expectedSelect(int32_t& setlist, int32_t& preset);
    void expectedStore(int32_t& setlist, int32_t& preset);

    // --- Presets and the edit buffer --------------------------------------
    int32_t selectPreset(int32_t setlist, int32_t preset);                                  // op 20
    int32_t putEditBuffer(const JxBuffer& bytes);                                          // op 21
    int32_t getEditBuffer(JxBuffer& bytes, KasmoEditBufferState* state);                   // ops 23, 22
    int32_t getDspLoad(float& load);                                                       // op 23
    int32_t getCurrentPresetLocation(int32_t& setlist, int32_t& preset);                   // op 23
    int32_t storePreset(int32_t setlist, int32_t preset, const JxString& name);            // op 71

    // --- Settings -----------------------------------------------------------
    int32_t getSetting(uint16_t id, JxVariant& value);                                     // op 24
    int32_t setSetting(uint16_t id, const JxVariant& value);                               // op 25
    int32_t getEqSetting(uint16_t id, JxVariant& value);                                   // op 24
    int32_t setEqSetting(uint16_t id, const JxVariant& value);                             // op 25
    int32_t getAllSettings(bool& flag, JxVariant& list);                                   // op 76
    int32_t resetGlobalEq(bool& flag, JxVariant& list);                                    // op 77
    int32_t getGlobalSettings(JxVariant& settings);                                        // op 85
    int32_t putGlobalSettings(JxVariant& settings);                                        // op 86
    int32_t getMidiClock(bool& flag);                                                      // op 99

    // --- Blocks ---------------------------------------------------------------
    int32_t removeBlock(uint16_t blockId);                                                 // op 28
    int32_t setBlockParam(uint16_t blockId, bool isModelParam, uint32_t paramIndex,
                          const JxVariant& value);                                         // op 30
    int32_t insertBlock(int32_t position, int32_t deviceBlockType, int32_t model, KasmoBlockInfo& info,
                        uint16_t blockId);                                                 // op 39
    int32_t changeBlockModel(uint16_t blockId, int32_t unused, int32_t model, KasmoBlockInfo& info);  // op 40
    int32_t setBlockEnabled(uint16_t blockId, bool enabled);                               // op 41
    int32_t setFlowInput(uint16_t blockId, uint32_t value);                                // op 42
    int32_t setFlowOutput(uint16_t blockId, uint32_t value);                               // op 42
    int32_t getBlockInfo(uint16_t blockId, KasmoBlockInfo& info);                          // op 45
    int32_t selectBlock(uint16_t blockId, int32_t unused, int32_t fallbackPosition);       // op 78
    int32_t setSwitchPosition(uint16_t blockId, uint8_t position);                        // op 96
    int32_t setSwitchWait(uint16_t blockId, uint16_t wait);                                // op 97
    int32_t setBlockSnapshotBypass(uint16_t blockId, bool follows);                        // op 102

    // --- Footswitches and controllers -------------------------------------
    int32_t getSwitchAssignments(int32_t switchIndex, KasmoSwitchAssignments& record);     // op 33
    int32_t getControllerAssignment(uint16_t blockId, bool isModelParam, uint16_t paramIndex,
                                    KasmoControllerAssignment& record);                    // op 36
    int32_t assignParamController(uint16_t blockId, bool isModelParam, uint8_t paramIndex,
                                  uint8_t controller);                                     // op 37
    int32_t assignBypassController(uint16_t blockId, uint8_t controller);                  // op 37
    int32_t assignFootswitch(uint8_t switchIndex, uint16_t blockId);                       // op 56
    int32_t unassignFootswitch(uint8_t switchIndex, uint16_t blockId);                     // op 57
    int32_t setFootswitchMomentary(uint8_t switchIndex, bool momentary);                   // op 58
    int32_t setFootswitchLabel(uint8_t switchIndex, const JxString& label);                // op 59
    int32_t clearFootswitchLabel(uint8_t switchIndex);                                     // op 60
    int32_t setFootswitchColor(uint8_t switchIndex, uint32_t colour);                      // op 61
    int32_t clearFootswitchColor(uint8_t switchIndex);                                     // op 62
    int32_t setControllerMin(uint16_t blockId, bool isModelParam, uint8_t paramIndex,
                             const JxVariant& value);                                      // op 65
    int32_t setControllerMax(uint16_t blockId, bool isModelParam, uint8_t paramIndex,
                             const JxVariant& value);                                      // op 66

    // --- Snapshots ------------------------------------------------------------
    int32_t selectSnapshot(uint8_t index);                                                 // op 88
    int32_t renameSnapshot(uint8_t index, const JxString& name);                           // op 89
    int32_t copySnapshot();                                                                // op 90
    int32_t pasteSnapshot();                                                               // op 91
    int32_t setSnapshotColor(uint8_t index, uint8_t colour);                               // op 98

    // --- Reply decoders ---------------------------------------------------------
    // info is cleared; its slot is reply[13]; the block fields (and blockId)
    // only when reply[24] is a flow block record.
    void decodeBlockInfo(const JxVariant& reply, KasmoBlockInfo& info, uint16_t blockId);
    // Fills record from an op-33 reply; targets through slotTable.
    void decodeSwitchAssignments(const JxVariant& reply, KasmoSwitchAssignments& record);

private:
    using Steps = std::function<void(KasmoNotifyService&)>;

    // Hold, readiness, before-steps on notify (when attached), request,
    // release. Returns kNotReady or the transport's raw result.
    int32_t send(uint8_t op, const JxVariant& args, JxVariant& reply, const Steps& before = {});
    // The part of send after the readiness test, under the caller's RequestHold.
    int32_t sendHeld(uint8_t op, const JxVariant& args, JxVariant& reply, const Steps& before);
    // A request on the block's slot: kBadArgument when it has none. With
    // slotFirst the slot is tested before the readiness test.
    int32_t sendForBlock(uint8_t op, uint16_t blockId, bool slotFirst,
                         const std::function<void(JxVariant& args, uint8_t slot)>& build, JxVariant& reply,
                         const Steps& before = {});
    int32_t sendSimple(uint8_t op, const JxVariant& args, const Steps& before = {});
    int32_t sendBlockSimple(uint8_t op, uint16_t blockId, bool slotFirst,
                            const std::function<void(JxVariant& args, uint8_t slot)>& build,
                            const Steps& before = {});
    int32_t blockChange(uint8_t op, uint16_t blockId, int32_t slot, const JxVariant& args,
                        KasmoBlockInfo& info, bool writeSlot);
    int32_t confirmedChange(uint8_t op, const JxVariant& args, int32_t setlist, int32_t preset, bool store);
    int32_t readSettingsList(uint8_t op, bool& flag, JxVariant& list, const Steps& before);
    // The raw result; value is reply[119] on success, else null.
    int32_t readSetting(uint16_t id, JxVariant& value);
    int32_t setFlowRoute(uint16_t blockId, uint16_t tag, uint32_t value);
    // A block's on/off value (tag 59); echo is the notification it brings back.
    int32_t setBlockFlag(uint8_t op, uint16_t blockId, bool flag, uint32_t echo);
    int32_t setControllerLimit(uint8_t op, uint16_t blockId, bool isModelParam, uint8_t paramIndex,
                               const JxVariant& value);
    int32_t footswitchBlock(uint8_t op, uint8_t switchIndex, uint16_t blockId);

    std::atomic<KasmoNotifyService*> notify_{nullptr};
    JxLock confirmLock_;
    JxEvent storeEvent_;
    int32_t expectedStoreSetlist_ = -1;
    int32_t expectedStorePreset_ = -1;
    JxEvent selectEvent_;
    int32_t expectedSelectSetlist_ = -1;
    int32_t expectedSelectPreset_ = -1;
    JxLock slotLock_;
    uint16_t slotTable_[kSlotTableSize];
};
