// The Vuvizuvivi shared library: the exports come from vuvizuvivi_api.
#include "platform/modules/ModuleVersion.h"

KASMO_MODULE_VERSION(1, 95, 0, 0);
