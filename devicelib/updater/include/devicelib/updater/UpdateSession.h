#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "devicelib/updater/ImageArchive.h"
#include "devicelib/updater/JxUUEException.h"
#include "devicelib/updater/UpdateDevice.h"

namespace JxUUE {

struct UpdateOptions {
    uint8_t allowOlder = 0;
    uint8_t force = 0;
    uint8_t includeFlagged = 0;
    uint8_t includeUserData = 0;
    uint8_t reserved[8] = {};
    uint32_t maxChunkBytes = 32768;
};

// Where a session reports how far it is; cancelling is asked for, never pushed.
class IProgress {
public:
    virtual ~IProgress() = default;
    virtual void progress(uint32_t done, uint32_t total, bool reset) = 0;
    virtual void slot1(uint32_t) {}
    virtual void message(const char* text) = 0;
    virtual void setImage(int32_t index, int32_t count) = 0;
    virtual bool isCancelled() = 0;
};

// Running sums of a chunk's words: 1-, 2- and 4-byte words in host order;
// any other word size leaves both 0.
void fletcherSums(const uint8_t* words, uint32_t count, uint32_t wordSize, uint32_t& sum1, uint32_t& sum2);

// One archive node written to one device.
class UpdateEngine {
public:
    class Session {
    public:
        explicit Session(IDevQueryInterface* query) : query_(query) {}

        uint32_t begin();
        // 1 when a candidate has no device image, else 0.
        uint32_t selectImages(std::vector<const ImageArchive::Image*>& candidates,
                              std::vector<const ImageArchive::Image*>& selected, const UpdateOptions& options);
        // endImage's code; every failure throws.
        uint32_t updateImage(const ImageArchive::Image& image, InStream& stream, const UpdateOptions& options,
                             IProgress* progress);

        IDevUpdateInterface_V1* update = nullptr;
        QueryRecord queryRecord;
        std::map<uint32_t, DeviceImageRecord> images;
        DeviceInfo info;
        bool open = false;
        bool aborted = false;

    private:
        IDevQueryInterface* query_;
    };

    ~UpdateEngine();
    uint32_t beginSession(IDevQueryInterface* query);
    uint32_t endSession();
    Session* session() { return session_.get(); }

private:
    std::unique_ptr<Session> session_;
};

// Writes every node of the archive over the connection. 0, or 1 when some
// archive image has no device image; throws UpdateException, DeviceException
// or UUEResultEx on failure. An archive without nodes fails with 0x80000000.
int32_t runArchiveUpdate(const ImageArchive& archive, UUEResult& result, devicelib::bsp::BspConnection* connection,
                         const UpdateOptions& options, IProgress* progress);

}  // namespace JxUUE
