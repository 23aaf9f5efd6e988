// The Control Panel runner: "Rundll32.exe shell32.dll,Control_RunDLL
// <applet>,0,<parameters>". Loads the applet and calls CPlApplet in the
// shell's order; exit status 0 once the applet ran, 1 when it refused to
// start (another instance), 2 when it could not be loaded.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "controlpanel/AppletEntry.h"

namespace cp = controlpanel;

using CplFn = intptr_t (*)(void*, uint32_t, intptr_t, intptr_t);

int main(int argc, char** argv) {
    // The applet and its parameters follow the entry point, which may carry
    // the applet after a space or stand alone.
    std::string appletArg;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.rfind("shell32.dll", 0) == 0) continue;
        if (!appletArg.empty()) appletArg += ' ';
        appletArg += word;
    }
    if (appletArg.empty()) {
        std::fprintf(stderr, "usage: %s shell32.dll,Control_RunDLL <applet>,0,<parameters>\n", argv[0]);
        return 2;
    }
    std::string path = appletArg, parameters;
    const size_t cut = appletArg.find(",0,");
    if (cut != std::string::npos) {
        path = appletArg.substr(0, cut);
        parameters = appletArg.substr(cut + 3);
    }
    // A bare file name is looked for beside the runner.
    if (path.find('/') == std::string::npos) {
        char buffer[4096] = {};
        const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
        const std::string self = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string(argv[0]);
        const size_t slash = self.rfind('/');
        if (slash != std::string::npos) path = self.substr(0, slash + 1) + path;
    }
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
        return 2;
    }
    auto cpl = reinterpret_cast<CplFn>(dlsym(module, "CPlApplet"));
    if (!cpl) {
        dlclose(module);
        return 2;
    }
    if (cpl(nullptr, cp::CPL_INIT, 0, 0) == 0) {
        dlclose(module);
        return 1;
    }
    cpl(nullptr, cp::CPL_GETCOUNT, 0, 0);
    cp::NewCplInfo info{};
    cpl(nullptr, cp::CPL_NEWINQUIRE, 0, reinterpret_cast<intptr_t>(&info));
    const std::u16string wide(parameters.begin(), parameters.end());
    if (cpl(nullptr, cp::CPL_STARTWPARMS, 0, reinterpret_cast<intptr_t>(wide.c_str())) == 0)
        cpl(nullptr, cp::CPL_DBLCLK, 0, 0);
    cpl(nullptr, cp::CPL_STOP, 0, 0);
    cpl(nullptr, cp::CPL_EXIT, 0, 0);
    dlclose(module);
    return 0;
}
