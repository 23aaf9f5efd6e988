/*
 * Turns what the undo manager does into text and counters that a test can compare. Each edit
 * operation goes through edit(), which first checks whether the calling thread already holds the
 * edit buffer, then takes the mutex, logs the call and answers the scripted status. takeMutex()
 * and giveMutex() maintain the owner and depth behind that check, and the scripted delegate asks
 * the same question about its own calls. Variants reach the log through describe(), so a whole
 * replay compares as a list of strings. Small builders at the end make the variants that tests
 * feed in.
 */
#pragma once

// Test doubles for the undo manager: a librarian that records every call it
// gets as text and guards the edit buffer with a real mutex, a delegate with
// scripted answers, and an observer counting "UndoBuffer_Changed".

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"
#include "edlib/notifications/JxEdLibNotificationCenter.h"
#include "edlib/presets/IJxEditorLibrarian.h"
#include "edlib/undo/IUndoDelegate.h"
#include "edlib/undo/JxEdLib_UndoMgr.h"

namespace undo_test {

// Two lower-case digits per byte without separators, so 0x6a, 0x00 gives "6a00". A count of 0
// never touches p and gives an empty string.
inline std::string hexBytes(const uint8_t* p, uint32_t n) {
    std::string s;
    char b[4];
    for (uint32_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// Text of a variant tree; integers by value whatever their width, so a tree
// that went through MessagePack (64-bit integers) reads the same.
inline std::string describe(const JxVariant& v) {
    char b[64];
    switch (v.type()) {
    case JxVariant::kNull: return "null";
    case JxVariant::kBool: return v.toBool() ? "true" : "false";
    // %g keeps six significant digits and drops a trailing ".0", so a float 1 reads "1", just like
    // an integer 1.
    case JxVariant::kFloat: std::snprintf(b, sizeof b, "%g", variantToFloat(v, 0)); return b;
    case JxVariant::kString: return "\"" + std::string(v.toString().cString()) + "\"";
    case JxVariant::kBuffer: return "buf:" + hexBytes(v.getBufferData(), v.count());
    case JxVariant::kArray: {
        std::string s = "[";
        for (uint32_t i = 0; i < v.count(); ++i) s += (i ? "," : "") + describe(v.at(i));
        return s + "]";
    }
    case JxVariant::kDictionary: {
        std::string s = "{";
        bool first = true;
        // Entries appear in the dictionary's own iteration order, so two texts match only if that
        // order does too.
        for (auto it = v.asDictionary()->begin(); !it.atEnd(); it.next()) {
            s += (first ? "" : ",") + describe(it.key()) + ":" + describe(it.value());
            first = false;
        }
        return s + "}";
    }
    // Needs its own case: through the signed branch below, a value above the signed 64-bit maximum
    // would print as negative.
    case JxVariant::kUInt64: std::snprintf(b, sizeof b, "%llu", (unsigned long long)v.toUInt64()); return b;
    default: std::snprintf(b, sizeof b, "%lld", (long long)v.toInt64()); return b;
    }
}

// Padded to eight digits, so flags of 3 read "0x00000003" in the expected call texts.
inline std::string hexFlags(uint32_t flags) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", flags);
    return b;
}

class RecordingLibrarian : public IJxEditorLibrarian {
public:
    // Status every edit operation answers.
    int32_t status = 0;
    // Called on the calling thread just before it waits for the edit mutex.
    std::function<void()> beforeMutexWait;

    // The mutex is held after this call even though the returned context is null, so each call
    // needs its unlockEditBuffer().
    IKasmoEditBufferContext* lockEditBuffer() override {
        takeMutex();
        return nullptr;
    }
    void unlockEditBuffer() override { giveMutex(); }

    using IJxEditorLibrarian::setParamValue;
    int32_t setParamValue(const JxParamEdit& e) override {
        return edit("setParamValue(" + std::to_string(e.block.dsp()) + "," + describe(JxVariant(e.block.groupName())) +
                    "," + describe(JxVariant(e.param.id())) + "," + describe(e.value) + "," + hexFlags(e.flags()) + ")");
    }
    // Text arguments come out quoted and numbers bare, as in setDeviceSetting("x",1,0x40000000).
    int32_t setDeviceSetting(const JxVariant& paramID, const JxVariant& value,
                             uint32_t flags) override {
        return edit("setDeviceSetting(" + describe(paramID) + "," + describe(value) + "," +
                    hexFlags(flags) + ")");
    }
    int32_t moveBlock(int32_t dsp, const JxVariant& item, const JxVariant& target,
                      uint32_t flags) override {
        return edit("moveBlock(" + std::to_string(dsp) + "," + describe(item) + "," +
                    describe(target) + "," + hexFlags(flags) + ")");
    }
    int32_t insertBlock(int32_t dsp, const JxVariant& item, const JxVariant& target,
                        uint32_t flags) override {
        return edit("insertBlock(" + std::to_string(dsp) + "," + describe(item) + "," +
                    describe(target) + "," + hexFlags(flags) + ")");
    }
    int32_t removeBlock(int32_t dsp, const JxVariant& item, uint32_t flags) override {
        return edit("removeBlock(" + std::to_string(dsp) + "," + describe(item) + "," +
                    hexFlags(flags) + ")");
    }
    int32_t setPresetData(const JxBuffer& preset) override {
        return edit("setPresetData(" + hexBytes(preset.data(), preset.length()) + ")");
    }
    int32_t loadPreset(const JxString& locator, uint32_t flags) override {
        return edit("loadPreset(" + std::string(locator.cString()) + "," + hexFlags(flags) + ")");
    }
    int32_t clearAllBlocks() override { return edit("clearAllBlocks()"); }
    // Does not go through edit(), so a call made without the edit buffer held is logged but not
    // counted as an unlocked replay.
    void setPresetModified(bool modified) override {
        takeMutex();
        note(modified ? "setPresetModified(true)" : "setPresetModified(false)");
        giveMutex();
    }

    // The librarian's own recording path: begin and commit under its mutex.
    void recordEdit(JxEdLib_UndoMgr& mgr, int32_t operation, const JxVariant& fields,
                    const JxVariant& value) {
        lockEditBuffer();
        mgr.beginRecord(operation, fields);
        mgr.commitRecord(value);
        unlockEditBuffer();
    }

    // Returns a copy taken under the log's own mutex, so reading it does not wait for a thread
    // that holds the edit buffer.
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> hold(callsMutex_);
        return calls_;
    }
    // Clears the log only; the count of unlocked replays carries on.
    void forget() {
        std::lock_guard<std::mutex> hold(callsMutex_);
        calls_.clear();
    }
    // Edit operations that arrived on a thread that did not already hold the
    // edit buffer: a replay made outside the librarian's lock order.
    int unlockedReplays() const { return unlockedReplays_; }
    // The owner is compared first, and the short circuit keeps other threads from reading depth_,
    // which is not atomic.
    bool heldByThisThread() const {
        return owner_.load() == std::this_thread::get_id() && depth_ > 0;
    }

private:
    int32_t edit(const std::string& call) {
        // Must come before takeMutex(): after it the calling thread is always the owner and the
        // check could never fail.
        if (!heldByThisThread()) ++unlockedReplays_;
        takeMutex();
        note(call);
        giveMutex();
        return status;
    }
    void note(const std::string& call) {
        std::lock_guard<std::mutex> hold(callsMutex_);
        calls_.push_back(call);
    }
    void takeMutex() {
        // Runs on each acquisition, including nested ones by a thread that already holds the
        // mutex, so a hook that should act once has to keep track itself.
        if (beforeMutexWait) beforeMutexWait();
        mutex_.lock();
        owner_ = std::this_thread::get_id();
        ++depth_;
    }
    void giveMutex() {
        // The owner is cleared while the mutex is still held; after the unlock it could wipe out
        // the id another thread had just stored. A nested release, depth 2 to 1, leaves the owner
        // in place.
        if (--depth_ == 0) owner_ = std::thread::id();
        mutex_.unlock();
    }

    // Recursive because a replay runs with the edit buffer locked, and each edit operation then
    // locks it again on the same thread.
    std::recursive_mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;    // touched only by the owner
    std::atomic<int> unlockedReplays_{0};
    std::mutex callsMutex_;
    std::vector<std::string> calls_;
};

class ScriptedDelegate : public IUndoDelegate {
public:
    int32_t undoStatus = -3;   // -3: let the manager replay
    int32_t redoStatus = -3;
    int32_t restoreStatus = 0;
    JxVariant undoValue;       // stored by fillUndoValue unless null
    std::vector<std::string> calls;
    RecordingLibrarian* librarian = nullptr;   // when set, checks its lock is held

    void fillUndoValue(JxVariant& pending) override {
        calls.push_back("fill");
        // With a null undoValue the pending record is left as it was, with no "undoValue" key
        // added.
        if (!undoValue.isNull()) pending["undoValue"] = undoValue;
    }
    void captureRedoState(JxVariant& record) override {
        calls.push_back("capture");
        // A fixed marker, so a test can recognise in the record that the redo state came from this
        // delegate.
        record["Ka:dspStateForRedo"] = JxVariant("captured");
        checkLocked();
    }
    int32_t undoOperation(JxVariant& record) override {
        calls.push_back("undo" + std::to_string(record["operation"].toInt32()));
        checkLocked();
        return undoStatus;
    }
    int32_t redoOperation(JxVariant& record) override {
        calls.push_back("redo" + std::to_string(record["operation"].toInt32()));
        checkLocked();
        return redoStatus;
    }
    int32_t restoreState(int32_t dsp, const JxVariant& state) override {
        calls.push_back("restoreState(" + std::to_string(dsp) + "," + describe(state) + ")");
        return restoreStatus;
    }
    // Covers captureRedoState(), undoOperation() and redoOperation(); the other two callbacks do
    // not check. It stays 0 while librarian is null.
    int unlockedCalls = 0;

private:
    void checkLocked() {
        if (librarian && !librarian->heldByThisThread()) ++unlockedCalls;
    }
};

class ChangeCounter : public JxEdLibNotificationHandler {
public:
    std::atomic<int> posts{0};
    std::function<void()> onPost;
    void handleNotification(const JxString& name, const JxVariant& payload,
                            void* sender) override {
        // A post with a payload or a sender is ignored, so a count of 1 also proves the form of
        // the notification.
        if (name == "UndoBuffer_Changed" && payload.isNull() && sender == nullptr) {
            ++posts;
            // Called after the increment, so the hook sees a count that includes the current post.
            if (onPost) onPost();
        }
    }
};

// A dictionary from alternating keys and values.
inline JxVariant dict(std::initializer_list<std::pair<const char*, JxVariant>> entries) {
    // Made a dictionary up front, so an empty list gives an empty dictionary and not a null
    // variant.
    JxVariant d;
    d.makeDictionary();
    for (const auto& e : entries) d[e.first] = e.second;
    return d;
}

// The bytes travel with their count, so zeros inside the data are kept.
inline JxVariant bytes(std::initializer_list<uint8_t> b) {
    JxVariant v;
    v.makeBuffer();
    std::vector<uint8_t> data(b);
    v.setBufferData(data.data(), static_cast<uint32_t>(data.size()));
    return v;
}

}  // namespace undo_test
