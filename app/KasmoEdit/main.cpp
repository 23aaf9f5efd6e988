// Kasmo Edit: one window per unit, one process per user.

#include "app/program/KaProgram.h"
#include "devicelib/bsp/BspRouter.h"
#include "platform/modules/ModuleVersion.h"
#include "platform/rtkit/RealtimeKit.h"
#include "platform/threads/Slice.h"
#include "platform/timers/Timers.h"

KASMO_MODULE_VERSION(1, 11, 0, 0);
KASMO_MODULE_VERSION_STRINGS("Kasmo Edit", "com.corvane.KasmoEdit");

int main(int argc, char** argv) {
    // Only the shipped program: the router's thread and its timer keep time
    // ahead of the rest (tests and the runner stay at normal priority).
    devicelib::bsp::BspRouter::setRealTimePriority(true);
    platform::timers::allowTimeCritical();
    // An ordinary user has no right to real time: the desktop's broker may grant it.
    platform::rtkit::enable();
    // The UI thread answers a person's hand: on a core busy with a build its
    // wake-ups should not wait out a compiler's time slice. Threads started
    // after this take the same slice; none gets a larger share of a core.
    platform::requestShortSlice();
    return kaRunProgram(argc, argv);
}
