#pragma once

#include <functional>

// The whole program between its arguments and its exit status, shared by
// Kasmo Edit itself and by the test runner that links the simulated bus.
struct KaProgramHooks {
    // Before the device manager takes the device centre.
    std::function<void()> beforeDevices;
    // On the UI thread once the launch window is shown.
    std::function<void()> started;
    // After the message loop, before the device manager stops.
    std::function<void()> stopping;
};

// Defined by the editor when it is linked in; weak, so the shell also runs
// with the toolkit's stock widgets alone.
void kaInstallEditorFactories() __attribute__((weak));

int kaRunProgram(int argc, char** argv, const KaProgramHooks& hooks = {});
