// The driver library the system loads: its one export.
#include "drivers/usbaudio/Frame.h"

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject,
                                                                     PUNICODE_STRING registryPath) {
    return usbaudio::DriverEntry(driverObject, registryPath);
}
