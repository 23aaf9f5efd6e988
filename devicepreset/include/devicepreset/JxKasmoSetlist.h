#pragma once

#include <cstdint>

#include "corelib/containers/JxVariant.h"
#include "devicepreset/IKasmoSetlistLibrarian.h"
#include "edlib/presets/JxSetlist.h"

class IKasmoLibrarianService;

// The unit's setlist: the generic setlist of Kasmo presets, read from
// setlist files with a report per slot and transferred to and from one of
// the unit's setlists slot by slot through its Librarian service.
//
// One thread at a time (the librarian's worker). The transfers call the
// service synchronously and hold the librarian's edit-buffer mutex only to
// read the edit buffer's record and position and to convert one preset,
// never across a service call. Each slot done posts "EdLib_TaskProgress"
// with the caller's progress dictionary; the service's abort flag is read
// before each slot (and cleared when it stopped the transfer).
//
// Slot report (results / info "presetResults"): {"name", "result", "type"?}.
class JxKasmoSetlist : public JxSetlist {
public:
    static constexpr int32_t kAborted = -6;
    static constexpr int32_t kNoService = -8207;
    // A slot name that tells reorderPresets to keep the unit's name.
    static constexpr const char* kKeepName = "\t";

    // Application name and version come from the librarian; no presets.
    JxKasmoSetlist(IKasmoSetlistLibrarian& librarian, int32_t deviceId, uint32_t deviceVersion);

    bool isSupportedDevice(int32_t deviceId) const override;        // 0x210007, 0x210008
    bool isSupportedDeviceVersion(uint32_t deviceVersion) const override;   // any
    // A new JxKasmoPreset of the setlist's device; the caller owns it.
    JxEdLibPresetV5* createPreset() override;

    // Writes every slot (a failed one as {}); always 0.
    int32_t toVariant(JxVariant& payload, JxVariant& meta, JxVariant& info) override;
    // Reads the file's slots: -8309 (nothing changed) for a device other than
    // the unit's, -8317 (nothing changed) for more than 128 slots; otherwise
    // the first failed slot's status, else the last slot's (-1 without
    // slots). null, [] and {} are empty slots; a slot of another kind (a
    // number, a text) stays empty and fails with -8318. A slot naming a model
    // the definitions do not know is left empty and flagged skipped; other
    // failed slots keep what was read.
    int32_t fromVariant(const JxVariant& payload, const JxVariant& meta, JxVariant& info) override;

    // Writes the slots into the unit's setlist (no more than it holds) and
    // then names them. A slot that is skipped, or whose conversion or write
    // fails, keeps its content and name on the unit. 0; -6 aborted; -8312
    // when a slot was skipped (also after an abort); -8207 without service;
    // the failing status of the slot count or of the naming; else the first
    // failed slot's status (each slot's own in results "presetResults"), or
    // the failure of the closing bracket.
    int32_t uploadToDevice(IKasmoLibrarianService* service, int32_t setlist, JxVariant& results,
                           JxVariant& progress);
    // Replaces the slots with the unit's setlist and takes the unit's device.
    // 0; -6 aborted (the slots read are kept); -8207 without service; the
    // status of the name or count query (nothing changed); or, when slots
    // failed to read, the first failed slot's status (each slot's own in
    // results "presetResults").
    int32_t downloadFromDevice(IKasmoLibrarianService* service, int32_t setlist, JxVariant& results,
                               JxVariant& progress);

private:
    void postProgress(JxVariant& progress);

    IKasmoSetlistLibrarian& librarian_;
};
