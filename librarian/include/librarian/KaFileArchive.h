#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corelib/containers/JxBuffer.h"
#include "corelib/files/JxFileArchive.h"
#include "corelib/text/JxString.h"

// A backup file (".kab"): a node archive of the unit's device information
// ('KaDI'), description ('DESC'), setlist names ('SLNM'), global settings
// ('GLOB'), impulse-response slots ('I000'-'I07F') and setlists ('SL00',
// 'SL01'). Made on the stack for one job or one read.
class KaFileArchive : public JxFileArchive {
public:
    struct DeviceInfo {
        uint32_t modelId = 0;
        uint32_t firmwareVersion = 0;
        uint32_t buildId = 0;
        uint32_t reserved = 0;
        int64_t backupTime = 0;
    };
    static constexpr uint32_t kDeviceInfoSize = 24;

    static int32_t code(const char* fourCC);
    static int32_t impulseCode(uint32_t slot);
    static int32_t setlistCode(uint32_t setlist);
    static const int32_t kDeviceInfoCode, kDescriptionCode, kSetlistNamesCode, kGlobalsCode;

    explicit KaFileArchive(const char* path) : JxFileArchive(path) {}

    int32_t writeDeviceInfo(const DeviceInfo& info);
    int32_t writeDescription(const JxString& text);
    int32_t writeSetlistNames(const std::vector<JxString>& names);
    int32_t writeImpulse(uint32_t slot, const JxBuffer& data);
    int32_t readDeviceInfo(DeviceInfo& info);
    int32_t readDescription(JxString& text);
    int32_t readSetlistNames(std::vector<JxString>& names);
    int32_t readSetlist(uint32_t setlist, JxBuffer& out);
    int32_t readImpulse(uint32_t slot, JxBuffer& out);
};

// Whether a restore of the parts in optionFlags can go through without
// meeting a damaged node: 'KaDI' of 24 bytes, and every selected node that
// is present inflates to its recorded size and holds an item of its kind
// (global settings text, an impulse-response record or audio file, a
// setlist). The archive is open for reading; the status of the first fault.
int32_t checkBackupNodes(KaFileArchive& archive, uint32_t optionFlags);
