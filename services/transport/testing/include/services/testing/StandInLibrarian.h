#pragma once

#include <cstdint>

#include "corelib/threads/JxEvent.h"
#include "edlib/notifications/JxEdLibNotificationCenter.h"
#include "edlib/notifications/JxEdLibNotificationHandler.h"
#include "services/KasmoNotifyService.h"

// The librarian's part in the services' life, for tests until the librarian
// exists: the handshake chain (Editor, then Librarian, then Notify), the
// routing of reply codes 1 and 20 to the transports, and the confirmations
// of a select (code 4) and a store (code 5) of an expected location.
class StandInLibrarian : public KasmoNotifySvcDelegate, public JxEdLibNotificationHandler {
public:
    StandInLibrarian();
    ~StandInLibrarian() override;

    JxEdLibNotificationCenter& center() { return center_; }
    // Services taking part (any may be null). Not owned.
    void setServices(KasmoServiceBase* editor, KasmoServiceBase* librarian, KasmoNotifyService* notify);

    void expectSelect(int32_t setlist, int32_t preset);
    void expectStore(int32_t setlist, int32_t preset);
    bool waitSelect(int32_t timeoutMs) { return selectEvent_.wait(timeoutMs); }
    bool waitStore(int32_t timeoutMs) { return storeEvent_.wait(timeoutMs); }
    // The Notify service once the chain completed (null before).
    KasmoNotifyService* chainedNotify() const { return chainedNotify_; }

    void onLibrarianReply(const JxVariant& data) override;
    void onEditorReply(const JxVariant& data) override;
    void onPresetSaved(const JxVariant& data106) override;
    void onPresetChanged(const JxVariant& data106) override;
    void handleNotification(const JxString& name, const JxVariant& payload, void* sender) override;

private:
    JxEdLibNotificationCenter center_;
    KasmoServiceBase* editor_ = nullptr;
    KasmoServiceBase* librarian_ = nullptr;
    KasmoNotifyService* notify_ = nullptr;
    KasmoNotifyService* chainedNotify_ = nullptr;
    JxMutex lock_;
    int32_t selectSetlist_ = -1, selectPreset_ = -1;
    int32_t storeSetlist_ = -1, storePreset_ = -1;
    JxEvent selectEvent_;
    JxEvent storeEvent_;
};
