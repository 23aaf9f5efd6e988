/*
 * Ties one managed thread to an object by its id, where 0 means none, and leaves the work to the
 * shared JxThreadManager. start refuses while an id is held, and join drops it whatever the
 * outcome.
 */
#include "vuvizuvivi/JxThread.h"

#include "vuvizuvivi/JxCoreStatus.h"

namespace jxdrv {

using namespace jxcore;

JxThread::JxThread(JxThreadBody body, void* userData) : body_(body), userData_(userData) {}

// Destruction can block for five seconds, plus the short wait inside kill.
JxThread::~JxThread() { join(5000); }

bool JxThread::isRunning() { return id_ != 0 && JxThreadManager::instance().isRunning(id_); }

int32_t JxThread::start()
{
    if (id_ != 0)
        return kFailure;
    return JxThreadManager::instance().start(body_, userData_, id_);
}

int32_t JxThread::join(uint32_t ms)
{
    if (id_ == 0)
        return kOk;
    JxThreadManager& m = JxThreadManager::instance();
    int32_t r = m.join(id_, ms);
    if (r == kTimeout)
        m.kill(id_);
    id_ = 0;
    return r;
}

} // namespace jxdrv
