/*
 * Stands between the services in tests: a successful handshake notification opens the next service
 * in the chain, and replies that arrived as notifications are passed to the engine of the service
 * that asked. Preset notifications are compared with an expected location and release the matching
 * waiter. The lock covers the expectations, but the service pointers are read without it, so
 * setServices() has to run before any service opens.
 */
#include "services/testing/StandInLibrarian.h"

StandInLibrarian::StandInLibrarian() {
    center_.addObserver(this, JxString(kServiceHandshakeComplete), nullptr);
}

StandInLibrarian::~StandInLibrarian() {
    center_.removeObserver(this, JxString(kServiceHandshakeComplete), nullptr);
}

void StandInLibrarian::setServices(KasmoServiceBase* editor, KasmoServiceBase* librarian, KasmoNotifyService* notify) {
    lock_.lock();
    editor_ = editor;
    librarian_ = librarian;
    notify_ = notify;
    lock_.unlock();
}

void StandInLibrarian::expectSelect(int32_t setlist, int32_t preset) {
    lock_.lock();
    selectSetlist_ = setlist;
    selectPreset_ = preset;
    // Clears a confirmation left from an earlier select, which would otherwise end the next wait
    // at once.
    selectEvent_.reset();
    lock_.unlock();
}

void StandInLibrarian::expectStore(int32_t setlist, int32_t preset) {
    lock_.lock();
    storeSetlist_ = setlist;
    storePreset_ = preset;
    storeEvent_.reset();
    lock_.unlock();
}

void StandInLibrarian::onLibrarianReply(const JxVariant& data) {
    // The reference is held until the call returns; with no service or no engine the reply is
    // dropped.
    if (const auto engine = librarian_ != nullptr ? librarian_->engineRef() : nullptr) {
        engine->handleNotifiedReply(data);
    }
}

void StandInLibrarian::onEditorReply(const JxVariant& data) {
    if (const auto engine = editor_ != nullptr ? editor_->engineRef() : nullptr) {
        engine->handleNotifiedReply(data);
    }
}

void StandInLibrarian::onPresetSaved(const JxVariant& data106) {
    const int32_t setlist = data106[JxVariant(uint32_t(107))].toInt32();
    const int32_t preset = data106[JxVariant(uint32_t(108))].toInt32();
    lock_.lock();
    // A match uses up the expectation, so a repeated notification does not set the event again.
    // Other locations leave it armed.
    if (setlist == selectSetlist_ && preset == selectPreset_) {
        selectSetlist_ = selectPreset_ = -1;
        selectEvent_.set();
    }
    lock_.unlock();
}

void StandInLibrarian::onPresetChanged(const JxVariant& data106) {
    const int32_t setlist = data106[JxVariant(uint32_t(107))].toInt32();
    const int32_t preset = data106[JxVariant(uint32_t(108))].toInt32();
    lock_.lock();
    if (setlist == storeSetlist_ && preset == storePreset_) {
        storeSetlist_ = storePreset_ = -1;
        storeEvent_.set();
    }
    lock_.unlock();
}

void StandInLibrarian::handleNotification(const JxString& name, const JxVariant& payload, void* sender) {
    // A failed handshake stops the chain here, and the next service stays closed.
    if (name != JxString(kServiceHandshakeComplete) || payload.toInt32() != 0) {
        return;
    }
    if (sender != nullptr && sender == editor_ && librarian_ != nullptr) {
        librarian_->open();
    } else if (sender != nullptr && sender == librarian_ && notify_ != nullptr) {
        notify_->open();
    } else if (sender != nullptr && sender == notify_) {
        chainedNotify_ = notify_;
    }
}
