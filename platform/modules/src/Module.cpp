/*
 * Wraps the dynamic linker and a few system queries, turning their failures into Win32 error
 * numbers. No state is kept here: a handle is the one dlopen returned, and its reference count is
 * the linker's. Output pointers are cleared before the arguments are checked, so a failed load or
 * lookup leaves null behind.
 */
#include "platform/modules/Module.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace platform::modules {

uint32_t loadLibrary(const char* path, ModuleHandle* out)
{
    if (out)
        *out = nullptr;
    if (!path || !*path || !out)
        return kErrorModNotFound;
    void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    // dlopen gives no error number, so the cause is worked out afterwards: a path with a slash
    // that does not exist gives 126, while an existing file that will not load gives 11.
    if (!h)
        return (std::strchr(path, '/') && access(path, F_OK) != 0) ? kErrorModNotFound
                                                                   : kErrorBadFormat;
    *out = h;
    return 0;
}

uint32_t freeLibrary(ModuleHandle module)
{
    if (!module)
        return kErrorInvalidHandle;
    return dlclose(module) == 0 ? 0 : kErrorInvalidHandle;
}

uint32_t getProcAddress(ModuleHandle module, const char* name, void** out)
{
    if (out)
        *out = nullptr;
    if (!module || !name || !out)
        return kErrorInvalidHandle;
    // Clears any older error, so that the check after dlsym sees only its own.
    dlerror();
    void* p = dlsym(module, name);
    if (!p || dlerror() != nullptr)
        return kErrorProcNotFound;
    *out = p;
    return 0;
}

namespace {
uint32_t programFileName(std::string& out)
{
    char buf[PATH_MAX];
    // readlink adds no terminator, so the name is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return kErrorFileNotFound;
    out.assign(buf, size_t(n));
    return 0;
}
}  // namespace

uint32_t getModuleFileName(ModuleHandle module, std::string& out)
{
    if (!module)
        return programFileName(out);
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map)
        return kErrorInvalidHandle;
    if (!map->l_name || !*map->l_name)   // the program's own entry
        return programFileName(out);
    char resolved[PATH_MAX];
    if (!realpath(map->l_name, resolved))
        return kErrorFileNotFound;
    out = resolved;
    return 0;
}

bool isWow64Process()
{
    if (sizeof(void*) == 8)
        return false;
    // Only a 32-bit build gets here; a 64-bit machine name then means a 64-bit kernel.
    utsname u{};
    if (uname(&u) != 0)
        return false;
    return std::strcmp(u.machine, "x86_64") == 0 || std::strcmp(u.machine, "aarch64") == 0;
}

}  // namespace platform::modules
