#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "simunit/ServiceUnit.h"

// The unit's library as its Librarian service (service 2) shows it: setlists
// of presets (a name and the preset's bytes, or nothing for an empty slot),
// 128 impulse-response slots and the front-panel lock. It plugs its
// operations into a ServiceEndpoint and echoes changes on a NotifySource:
//   2 after a setlist rename (op 3);
//   6 after a preset rename, a named write and a clear (ops 6, 8, 16);
//   5 after every preset write (ops 5, 8), and 4 as well when the slot
//     written is the one playing;
//   7 only for moves made on the panel (movePresetOnPanel).
// Refusals answer {111: code} and change nothing. Thread-safe.
namespace simunit {

class LibrarianUnit {
public:
    struct Preset {
        uint16_t id = 0;                // stays with the preset when it moves
        std::string name = "New Preset";
        std::vector<uint8_t> form;      // empty: the slot answers nil
    };
    struct Setlist {
        std::string name;
        std::vector<Preset> presets;
    };
    struct ImpulseResponse {
        bool filled = false;
        std::string name;
        uint8_t channels = 1;
        uint8_t lengthCode = 1;         // 1, 2, 3: 512, 1024, 2048 frames
        std::string uuid;
        std::vector<uint8_t> samples;   // channels x frames x 4 bytes
    };
    static constexpr uint32_t kSlots = 128;
    // Codes the unit refuses with.
    static constexpr int32_t kRefuseBadIndex = -30;
    static constexpr int32_t kRefuseChecksum = -43;
    static constexpr int32_t kRefuseNoBracket = -2;

    LibrarianUnit(ServiceEndpoint& endpoint, NotifySource* notify);

    // --- what the unit holds (tests set it before the host asks) ---
    Setlist& addSetlist(const std::string& name, uint32_t presets);
    void setPreset(uint32_t setlist, uint32_t slot, const std::string& name, std::vector<uint8_t> form);
    void setImpulseResponse(uint32_t slot, const std::string& name, uint8_t channels, uint8_t lengthCode,
                            const std::string& uuid, std::vector<uint8_t> samples);
    // A library in use: setlists 0 "SETLIST 1" and 1 "SETLIST 2" of
    // presetsPerSetlist presets each, named "S<setlist>P<slot>" with the form
    // the maker gives; all 128 impulse-response slots stereo, 2048 frames,
    // named "IR <slot>" with their own samples and uuids. Replaces what was there.
    using FormMaker = std::function<std::vector<uint8_t>(uint32_t setlist, uint32_t slot)>;
    void fillLibrary(const FormMaker& form, uint32_t presetsPerSetlist = 128);
    std::vector<Setlist> setlists() const;
    ImpulseResponse impulseResponse(uint32_t slot) const;
    void setPlaying(int32_t setlist, int32_t preset);
    // The unit plays a slot (a selection on its Editor service): the slot
    // becomes the one playing and hands out its name and form; an empty slot
    // hands out the new preset, when one was given. False for a slot the
    // library does not have.
    bool play(int32_t setlist, int32_t preset, std::string& name, std::vector<uint8_t>& form);
    // What an empty slot plays: the unit's new preset.
    void setNewPreset(const std::string& name, std::vector<uint8_t> form);

    // --- behaviour ---
    // Op 0 answers nil (a unit with one setlist "PRESETS").
    void setNilSetlists(bool nil);
    // What the unit plays once a write replaced the preset it plays: its
    // name and form, before the unit reports it playing.
    using PlayedRewritten = std::function<void(const std::string& name, const std::vector<uint8_t>& form)>;
    void setPlayedRewritten(PlayedRewritten sink);
    // The name the preset played takes once its slot is renamed (op 6).
    using PlayedRenamed = std::function<void(const std::string& name)>;
    void setPlayedRenamed(PlayedRenamed sink);
    // Ops 103 and 104 answer -2 (a unit without the bracket).
    void setBracketSupported(bool supported);
    // Op 13 answers one-entry elements {slot: name} instead of field maps.
    void setShortImpulseResponseList(bool shortForm);
    // The next `times` requests of op are refused with code.
    void refuse(uint8_t op, int32_t code, uint32_t times = 1);
    // The next request of op is answered with this packed value instead.
    void replaceNextReply(uint8_t op, std::vector<uint8_t> packedValue);

    // --- the panel ---
    void movePresetOnPanel(uint32_t setlist, uint32_t from, uint32_t to);
    // The slot emptied as op 16 empties it ("New Preset", no form), told as op 16 tells it.
    void clearPresetOnPanel(uint32_t setlist, uint32_t slot);

    // --- what the host did ---
    uint32_t lockRequests() const;
    uint32_t unlockRequests() const;
    bool locked() const;
    uint32_t checksumFailures() const;

private:
    std::vector<uint8_t> handle(const UnitRequest& request);
    Preset* presetAt(uint32_t setlist, uint32_t slot);
    void echo(uint32_t code, std::vector<uint8_t> data);

    NotifySource* notify_;
    mutable std::mutex mutex_;
    PlayedRewritten playedRewritten_;
    PlayedRenamed playedRenamed_;
    std::vector<Setlist> setlists_;
    std::vector<ImpulseResponse> irs_ = std::vector<ImpulseResponse>(kSlots);
    uint16_t nextId_ = 0;
    uint32_t uuidCounter_ = 0;
    int32_t playingSetlist_ = -1, playingPreset_ = -1;
    Preset newPreset_;
    bool nilSetlists_ = false;
    bool bracket_ = true;
    bool shortIrList_ = false;
    std::map<uint8_t, std::deque<int32_t>> refusals_;
    std::map<uint8_t, std::vector<uint8_t>> replacements_;
    uint32_t locks_ = 0, unlocks_ = 0, checksumFailures_ = 0;
    bool locked_ = false;
};

}  // namespace simunit
