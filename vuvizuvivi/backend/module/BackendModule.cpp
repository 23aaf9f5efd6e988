// The back-end library the Vuvizuvivi loads: the exports come from vuvizuvivi_backend.
#include "platform/modules/ModuleVersion.h"

KASMO_MODULE_VERSION(1, 0, 0, 0);
