/*
 * Carries out an image update against a unit: runArchiveUpdate() opens one session per archive
 * node, selects the node's images and sends them in checksummed chunks. begin() must succeed
 * first, since it fetches the update interface and fills the image table that selectImages() and
 * updateImage() look up. Failures travel mostly as exceptions, and some as negative codes that
 * runArchiveUpdate() turns into exceptions. The session's open and aborted flags decide whether
 * endSession() still sends the closing request.
 */
#include "devicelib/updater/UpdateSession.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace JxUUE {

namespace {

// The top bit marks failure: 0x80000009 is negative as int32_t, while 1 is a success with a
// remark.
bool failed(uint32_t code) { return int32_t(code) < 0; }

void check(uint32_t code) {
    if (failed(code)) throw UpdateException(code);
}

void check(uint32_t code, int32_t deviceResult) {
    // The call's own code comes first; the device's result is looked at once the call itself went
    // through.
    check(code);
    if (deviceResult < 0) throw DeviceException(deviceResult);
}

void say(IProgress* progress, const char* text) {
    if (progress) progress->message(text);
}

void throwIfCancelled(IProgress* progress) {
    if (progress && progress->isCancelled()) throw UpdateException(kResultDeclined);
}

}  // namespace

void fletcherSums(const uint8_t* words, uint32_t count, uint32_t wordSize, uint32_t& sum1, uint32_t& sum2) {
    sum1 = sum2 = 0;
    // Other word sizes leave both sums at 0, and the copy below cannot overrun the 4-byte word.
    if (wordSize != 1 && wordSize != 2 && wordSize != 4) return;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t word = 0;
        std::memcpy(&word, words + size_t(i) * wordSize, wordSize);   // host order, little-endian
        sum1 += word;
        // Adding up the running sum makes the result depend on order: words 1, 2, 3 give 6 and 10,
        // while 3, 2, 1 give 6 and 14. Both sums wrap at 32 bits.
        sum2 += sum1;
    }
}

uint32_t UpdateEngine::Session::begin() {
    uint32_t code = query_->query(&queryRecord);
    // An out-of-range answer gets one second try; whatever that returns stands.
    if (code == kResultQueryOutOfRange) code = query_->query(&queryRecord);
    if (code != kResultDone) return code;
    // Versions 0 and 1 are accepted; the number picks the interface on the next line.
    if (queryRecord.version >= 2) return kResultQueryOutOfRange;
    update = query_->getUpdateInterface(queryRecord.version);
    info = DeviceInfo{};
    check(update->getDeviceInfo(&info));
    int32_t deviceResult = 0;
    const uint32_t begun = update->beginUpdate(&deviceResult);
    check(begun, deviceResult);
    // Set once the unit has accepted the session and before the image table is read, so a failure
    // there leaves a session known to be open.
    open = true;
    for (uint32_t index = 0; index < info.imageCount; ++index) {
        DeviceImageRecord record;
        check(update->getImageInfo(index, &record));
        // The key is the unit's image index, and archive images are matched to it by their id.
        images[index] = record;
    }
    return kResultDone;
}

uint32_t UpdateEngine::Session::selectImages(std::vector<const ImageArchive::Image*>& candidates,
                                             std::vector<const ImageArchive::Image*>& selected,
                                             const UpdateOptions& options) {
    selected.clear();
    // Images the unit insists on go first, whatever their versions.
    for (const auto& [index, device] : images) {
        if (device.state != 4 && device.state != 5) continue;
        // A copy, because a C++17 lambda cannot capture a structured binding.
        const uint32_t id = index;
        auto it = std::find_if(candidates.begin(), candidates.end(), [id](auto* c) { return c->id == id; });
        if (it == candidates.end()) continue;
        selected.push_back(*it);
        // Taken out of the candidates so that the second pass does not select it again.
        candidates.erase(it);
    }
    bool unknown = false;
    for (const ImageArchive::Image* c : candidates) {
        auto found = images.find(c->id);
        if (found == images.end()) {
            unknown = true;
            continue;
        }
        const DeviceImageRecord& device = found->second;
        // An equal version counts as newer, so version 5 over 5 is sent again; 4 over 5 needs
        // allowOlder.
        const bool newer = c->version >= device.version || options.allowOlder;
        bool accepted;
        // State 3 rules an image out whatever the options say. User data ignores versions, and a
        // flagB image needs both its option and a fitting version.
        if (device.state == 3) accepted = false;
        else if (device.type == kImageType_UserData) accepted = options.includeUserData != 0;
        else if (device.flagB) accepted = options.includeFlagged && newer;
        else accepted = newer;
        if (accepted) selected.push_back(c);
    }
    // The caller turns this 1 into its own final code, so images missing from the unit do not fail
    // the update.
    return unknown ? 1 : 0;
}

uint32_t UpdateEngine::Session::updateImage(const ImageArchive::Image& image, InStream& stream,
                                            const UpdateOptions& options, IProgress* progress) {
    if (progress) progress->progress(0, 1, true);
    say(progress, "Preparing update");
    auto found = images.find(image.id);
    if (found == images.end()) throw UpdateException(kResultFailure, "Invalid image ID in update archive");
    ImageRequest request;
    request.imageId = image.id;
    request.flags = image.flags | (options.force ? 1u : 0u);
    // Checked before negotiation, so a mismatch ends the update of this image without a request to
    // the unit.
    if (image.wordSize != found->second.wordSize) throw UpdateException(kResultFailure, "Image word size mismatch");
    request.wordCount = image.wordCount;
    request.attribute1 = image.attribute1;
    request.attribute2 = image.attribute2;

    say(progress, "Negotiating update");
    throwIfCancelled(progress);
    NegotiationAnswer answer;
    check(update->negotiateImage(request, &answer));

    say(progress, "Starting update");
    throwIfCancelled(progress);
    int32_t deviceResult = 0;
    const uint32_t started = update->startImage(&deviceResult);
    check(started, deviceResult);

    const uint32_t wordSize = image.wordSize;
    // The option counts bytes and the unit counts words: 4096 bytes at 4 bytes a word make 1024.
    // If the unit then allows 512, chunks have at most 512 words, provided kTableEntryLimit is no
    // lower.
    const uint32_t hostLimit = options.maxChunkBytes / wordSize;
    char text[96];
    std::snprintf(text, sizeof text, "constraints.maxChunkSize %d, %d\n", int(answer.chunkLimit), int(hostLimit));
    say(progress, text);
    // Never more than one chunk's count fits the wire, whatever both sides allow.
    const uint32_t chunkSize = std::min({hostLimit, answer.chunkLimit, kTableEntryLimit});
    // A limit of no words would never move the image on.
    if (chunkSize == 0 && image.wordCount > 0) throw UpdateException(kResultFailure, "Chunk size of zero words");
    std::vector<uint8_t> buffer(size_t(chunkSize) * wordSize, 0);

    std::snprintf(text, sizeof text, "Sending update, %d words\n", int(image.wordCount));
    say(progress, text);
    if (progress) progress->progress(0, image.wordCount, false);
    uint32_t remaining = image.wordCount, sent = 0, index = 0, next = 0;
    while (remaining > 0) {
        // The unit may ask for the size of the next chunk, with 0 meaning no wish. The wish is
        // capped at chunkSize because the buffer holds no more. With 1000 words left and a
        // chunkSize of 512, the sizes are 512 and 488.
        const uint32_t n = std::min({remaining, next ? next : chunkSize, chunkSize});
        const int32_t got = stream.read(buffer.data(), wordSize, n);
        if (got < 1) throw UpdateException(kResultFailure, "Stream read failed (error)");
        if (uint32_t(got) < n) throw UpdateException(kResultFailure, "Stream read failed (count mismatch)");
        UpdateChunk chunk{index, 0, 0, n, wordSize, buffer.data()};
        fletcherSums(buffer.data(), n, wordSize, chunk.sum1, chunk.sum2);
        // Cleared before the call so that an earlier wish does not carry over when the unit
        // expresses none.
        next = 0;
        deviceResult = 0;
        const uint32_t code = update->sendChunk(chunk, &deviceResult, &next);
        sent += n;
        remaining -= n;
        if (progress) progress->progress(sent, image.wordCount, false);
        throwIfCancelled(progress);
        // Looked at after the cancel test, so a cancelled update ends as declined even if this
        // chunk failed as well.
        check(code, deviceResult);
        ++index;
    }
    say(progress, text);
    if (progress) progress->progress(0, 1, true);
    say(progress, "Ending update");
    // Also reached for an image of no words, which is started and ended without a chunk.
    const uint32_t code = update->endImage(&deviceResult);
    check(code, deviceResult);
    return code;
}

UpdateEngine::~UpdateEngine() { endSession(); }

uint32_t UpdateEngine::beginSession(IDevQueryInterface* query) {
    // Closes an earlier session first, so the engine holds one at a time.
    endSession();
    session_ = std::make_unique<Session>(query);
    return session_->begin();
}

uint32_t UpdateEngine::endSession() {
    if (!session_) return kResultFailure;
    uint32_t code = kResultDone;
    if (session_->open) {
        // Cleared before the request, so finishSession() is not sent a second time should it
        // throw.
        session_->open = false;
        if (!session_->aborted) {
            int32_t deviceResult = 0;
            FinishReply reply;
            code = session_->update->finishSession(1, 0, &deviceResult, &reply);
        }
    }
    session_.reset();
    return code;
}

int32_t runArchiveUpdate(const ImageArchive& archive, UUEResult& result, devicelib::bsp::BspConnection* connection,
                         const UpdateOptions& options, IProgress* progress) {
    // An archive without nodes keeps this failure code, as the loop below is what replaces it.
    result = UUEResult{int32_t(kResultFailure), ""};
    UpdateEngine engine;
    bool unknown = false;
    for (const auto& node : archive.nodes) {
        auto device = std::make_unique<UpdateDevice>(connection);
        try {
            const uint32_t begun = engine.beginSession(device.get());
            // begin() returns some failures instead of throwing them; from here both kinds take
            // the same way out.
            if (failed(begun)) throw UUEResultEx{{int32_t(begun), ""}};
            std::vector<const ImageArchive::Image*> candidates, selected;
            for (const auto& image : node->images) candidates.push_back(image.get());
            if (engine.session()->selectImages(candidates, selected, options) == 1) unknown = true;
            const int32_t count = int32_t(selected.size());
            for (int32_t i = 0; i < count; ++i) {
                const ImageArchive::Image& image = *selected[size_t(i)];
                if (progress) progress->setImage(i, count);
                MemoryInStream words(image.words.data(), uint32_t(image.words.size()));
                const uint32_t code = engine.session()->updateImage(image, words, options, progress);
                if (failed(code)) throw UUEResultEx{{int32_t(code), ""}};
            }
            const uint32_t ended = engine.endSession();
            result.code = int32_t(ended);
            if (failed(ended)) throw UUEResultEx{{int32_t(ended), ""}};
        } catch (...) {
            // The device is destroyed before the engine as the exception leaves. Without this
            // mark, the engine's destructor would call finishSession() through an interface
            // obtained from a device that no longer exists.
            if (engine.session()) engine.session()->aborted = true;
            throw;
        }
    }
    // One unknown image in some node is enough for 1, but a failure code is not overwritten.
    if (result.code >= 0 && unknown) result.code = 1;
    return result.code;
}

}  // namespace JxUUE
