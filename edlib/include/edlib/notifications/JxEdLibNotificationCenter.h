#pragma once

#include <cstdint>

#include "corelib/containers/JxHashTable.h"
#include "corelib/containers/JxList.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"
#include "corelib/threads/JxEvent.h"
#include "corelib/threads/JxMutex.h"
#include "edlib/notifications/JxEdLibNotificationHandler.h"

// Synchronous publish and subscribe by notification name. A post calls
// every observer of the name, in registration order, on the posting thread
// before it returns. Posts may run on several threads at once and may nest
// (an observer may post); adding or removing an observer waits until no post
// is in progress and holds new posts back meanwhile. Handlers are not owned.
class JxEdLibNotificationCenter {
public:
    struct Observer {
        JxEdLibNotificationHandler* handler;   // not owned
        void* senderFilter;                    // null: every sender
    };

    JxEdLibNotificationCenter();
    // Deletes every observer list; handlers are not told.
    virtual ~JxEdLibNotificationCenter();
    JxEdLibNotificationCenter(const JxEdLibNotificationCenter&) = delete;
    JxEdLibNotificationCenter& operator=(const JxEdLibNotificationCenter&) = delete;

    // Registers handler for name (once: a second registration changes
    // nothing). sender is unused. Throws eJxException 1 when out of memory.
    void addObserver(JxEdLibNotificationHandler* handler, const JxString& name, void* sender);
    // Removes handler's registration for name; the name goes when its last
    // observer does. Unknown names and handlers are ignored. sender is unused.
    void removeObserver(JxEdLibNotificationHandler* handler, const JxString& name, void* sender);
    // Calls handleNotification(name, payload, sender) on every observer of
    // name whose filter is null or sender. Names compare case-sensitively.
    void postNotification(const JxString& name, void* sender, const JxVariant& payload);

private:
    friend class JxEdLibNotificationCenterTestPeer;
    using ObserverList = JxList<Observer>;

    void enterPost();
    void leavePost();
    void enterChange();
    void leaveChange();
    void waitUntilNoChanges();   // gate mutex held on entry and exit

    JxHashTable<JxString, ObserverList*> table_;
    JxList<ObserverList*> lists_;     // every list the table holds; owned
    JxMutex gate_;
    int32_t activePosts_ = 0;
    int32_t activeChanges_ = 0;
    JxEvent postsDone_;               // signalled while activePosts_ is 0
    JxEvent changesDone_;             // signalled while activeChanges_ is 0
};
