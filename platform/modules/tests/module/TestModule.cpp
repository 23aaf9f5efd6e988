// A loadable module for the tests: one export and a version record.
#include "platform/modules/ModuleVersion.h"

KASMO_MODULE_VERSION(1, 95, 3, 27);

extern "C" __attribute__((visibility("default"))) int kasmoTestModuleAnswer()
{
    return 42;
}
