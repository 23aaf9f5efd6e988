/*
 * Delivers named notifications to registered handlers on the posting thread. table_ finds the
 * observer list for a name, while lists_ keeps every list so the destructor can free them. Posts
 * may overlap, but a change to the observers runs alone: it holds back new outer posts and waits
 * for running ones. gate_ protects only the counters and is not held while handlers run, so each
 * enter call must be matched by its leave call.
 */
#include "edlib/notifications/JxEdLibNotificationCenter.h"

#include <algorithm>
#include <vector>

namespace {

constexpr uint32_t kBuckets = 31;

// Centres this thread is posting on right now. A post nested inside a
// handler must not wait for a pending change: that change waits for the
// outer post, which waits for the nested one.
thread_local std::vector<const JxEdLibNotificationCenter*> t_posting;

bool postingOn(const JxEdLibNotificationCenter* centre) {
    return std::find(t_posting.begin(), t_posting.end(), centre) != t_posting.end();
}

}  // namespace

JxEdLibNotificationCenter::JxEdLibNotificationCenter() : table_(kBuckets) {}

JxEdLibNotificationCenter::~JxEdLibNotificationCenter() {
    // Waits for running posts to finish before the lists they walk are freed.
    enterChange();
    table_.clear();
    for (auto* n = lists_.head(); n; n = n->next) {
        delete n->value;
    }
    lists_.clear();
    leaveChange();
}

// Call with gate_ held; it is held again on return. It must be released during the wait because
// leaveChange needs it, and the count is checked again since another change may have begun
// meanwhile.
void JxEdLibNotificationCenter::waitUntilNoChanges() {
    while (activeChanges_ > 0) {
        gate_.unlock();
        changesDone_.wait(-1);
        gate_.lock();
    }
}

void JxEdLibNotificationCenter::enterPost() {
    bool nested = postingOn(this);
    t_posting.push_back(this);
    gate_.lock();
    if (!nested) {
        waitUntilNoChanges();
    }
    // The first post in resets the event and the last one out sets it, so a waiting change wakes
    // only when no post is left.
    if (activePosts_++ == 0) {
        postsDone_.reset();
    }
    gate_.unlock();
}

void JxEdLibNotificationCenter::leavePost() {
    gate_.lock();
    if (--activePosts_ == 0) {
        postsDone_.set();
    }
    gate_.unlock();
    t_posting.pop_back();
}

void JxEdLibNotificationCenter::enterChange() {
    gate_.lock();
    waitUntilNoChanges();
    // Announcing the change before waiting for posts stops new outer posts from starting, so the
    // active count can drain. A handler must not add or remove observers on the same centre: the
    // change would wait for the post that is calling it.
    if (activeChanges_++ == 0) {
        changesDone_.reset();
    }
    while (activePosts_ > 0) {
        gate_.unlock();
        postsDone_.wait(-1);
        gate_.lock();
    }
    gate_.unlock();
}

void JxEdLibNotificationCenter::leaveChange() {
    gate_.lock();
    if (--activeChanges_ == 0) {
        changesDone_.set();
    }
    gate_.unlock();
}

void JxEdLibNotificationCenter::addObserver(JxEdLibNotificationHandler* handler, const JxString& name,
                                            void*) {
    if (!handler) {
        return;
    }
    enterChange();
    ObserverList* list = nullptr;
    bool ok = true;
    if (!table_.find(name, list)) {
        list = new (std::nothrow) ObserverList();
        ok = list && lists_.append(list);
        // If the table insert fails, the list just appended is taken out again, so both containers
        // agree before it is deleted.
        if (ok && !table_.insert(name, list)) {
            lists_.removeLast();
            ok = false;
        }
        if (!ok) {
            delete list;
        }
    }
    if (ok) {
        bool present = false;
        for (auto* n = list->head(); n && !present; n = n->next) {
            // Adding the same handler twice for a name has no effect, so one removal is enough.
            present = n->value.handler == handler && n->value.senderFilter == nullptr;
        }
        ok = present || list->append(Observer{handler, nullptr});
    }
    // The change is closed before the throw; otherwise later posts and changes would wait for it
    // forever.
    leaveChange();
    if (!ok) {
        throw kJxExceptionNoMemory;
    }
}

void JxEdLibNotificationCenter::removeObserver(JxEdLibNotificationHandler* handler,
                                               const JxString& name, void*) {
    enterChange();
    ObserverList* list = nullptr;
    if (table_.find(name, list)) {
        for (auto* n = list->head(); n; n = n->next) {
            if (n->value.handler == handler && n->value.senderFilter == nullptr) {
                list->erase(n);
                // Stops here because n has just been erased and its next link can no longer be
                // followed.
                break;
            }
        }
        if (list->count() == 0) {
            // Out of the table and out of the owned lists, so it is freed once.
            table_.remove(name);
            for (auto* n = lists_.head(); n; n = n->next) {
                if (n->value == list) {
                    lists_.erase(n);
                    break;
                }
            }
            delete list;
        }
    }
    leaveChange();
}

void JxEdLibNotificationCenter::postNotification(const JxString& name, void* sender,
                                                 const JxVariant& payload) {
    enterPost();
    // Leaves the post even if a handler throws, so changes are not locked out.
    struct Leave {
        JxEdLibNotificationCenter* centre;
        ~Leave() { centre->leavePost(); }
    } leave{this};
    ObserverList* list = nullptr;
    if (table_.find(name, list)) {
        // Lists change only while no post runs, so the walk needs no lock.
        for (auto* n = list->head(); n; n = n->next) {
            const Observer& o = n->value;
            // A null filter accepts any sender, and that is what addObserver stores.
            if (o.senderFilter == nullptr || o.senderFilter == sender) {
                o.handler->handleNotification(name, payload, sender);
            }
        }
    }
}
