// The driver library's entry point, as the host looks it up.

#include "drivers/avstream/AudioDevice.h"

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(platform::ks::PDRIVER_OBJECT driver,
                                                                       UNICODE_STRING* registryPath) {
    return avstream::DriverEntryImpl(driver, registryPath);
}
