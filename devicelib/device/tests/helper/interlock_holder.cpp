// Takes a family's interlock, says so on stdout, and holds it until killed.
#include <cstdio>
#include <unistd.h>

#include "devicelib/device/JxDeviceLibInterlock.h"

int main(int argc, char** argv) {
    JxDeviceLibInterlock interlock;
    const int32_t status = interlock.acquire(0x210007, argc > 1 ? argv[1] : "OstrelInterlock");
    std::printf("%d\n", int(status));
    std::fflush(stdout);
    if (status != 0) return 1;
    for (;;) ::pause();
}
