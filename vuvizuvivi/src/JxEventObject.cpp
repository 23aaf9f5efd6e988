/*
 * Wraps a platform event reached through a heap cell. close empties the cell, after which set and
 * reset do nothing and wait returns false at once.
 */
#include "vuvizuvivi/JxEventObject.h"

#include "platform/threads/Event.h"

namespace jxdrv {

// The platform event takes a manual-reset flag, hence the inverted autoReset.
JxEventObject::JxEventObject(bool initialState, bool autoReset)
    : cell_(new platform::Event*(new platform::Event(!autoReset, initialState)))
{
}

JxEventObject::~JxEventObject()
{
    close();
    delete cell_;
}

void JxEventObject::set()
{
    if (*cell_)
        (*cell_)->set();
}

void JxEventObject::reset()
{
    if (*cell_)
        (*cell_)->reset();
}

bool JxEventObject::wait(uint32_t ms) { return *cell_ && (*cell_)->wait(ms); }

void JxEventObject::close()
{
    delete *cell_;
    *cell_ = nullptr;
}

} // namespace jxdrv
