// The simulated kernel: violations, tracing, strings and floating-point state.

#include "KernelInternal.h"

#include <cfenv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kernel/KernelSim.h"

using namespace platform::kernel;
using namespace platform::kernel::detail;

namespace {

// Allocated once and never deleted, so a detached thread still running while the process exits can
// record a violation without touching a destroyed object. The other accessors below rely on the
// same thing.
std::mutex& violationMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::vector<std::string>& violationList() {
    static auto* v = new std::vector<std::string>;
    return *v;
}

std::mutex& traceMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::function<void(const std::string&)>& traceSink() {
    static auto* f = new std::function<void(const std::string&)>;
    return *f;
}

ULONG traceV(const char* format, va_list args) {
    // The lock stays held while the sink runs, so once setTraceSink returns, the old sink is no
    // longer in use. A sink must not call DbgPrint or setTraceSink itself: the mutex is not
    // recursive.
    std::lock_guard<std::mutex> hold(traceMutex());
    if (!traceSink()) {
        return 0;
    }
    // Longer messages are cut to 1023 characters plus the terminator.
    char text[1024];
    vsnprintf(text, sizeof text, format, args);
    traceSink()(text);
    return 0;
}

}  // namespace

namespace platform::kernel::detail {

// Only records the breach and returns, so the caller carries on with its work at the wrong level.
void requireIrqlAtMost(KIRQL most, const char* call) {
    if (tIrql > most) {
        recordViolation(std::string(call) + " called at IRQL " + std::to_string(tIrql) + " (at most " +
                        std::to_string(most) + " allowed)");
    }
}

}  // namespace platform::kernel::detail

namespace platform::kernel {

void recordViolation(const std::string& what) {
    fprintf(stderr, "kernel violation: %s\n", what.c_str());
    std::lock_guard<std::mutex> hold(violationMutex());
    violationList().push_back(what);
}

std::vector<std::string> takeViolations() {
    std::lock_guard<std::mutex> hold(violationMutex());
    std::vector<std::string> out;
    // The swap empties the shared list under the lock, so each violation is handed out once.
    out.swap(violationList());
    return out;
}

size_t violationCount() {
    std::lock_guard<std::mutex> hold(violationMutex());
    return violationList().size();
}

void setTraceSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> hold(traceMutex());
    traceSink() = std::move(sink);
}

// Sets the calling thread's level directly, without the direction checks of KeRaiseIrql and
// KeLowerIrql.
void setCurrentIrql(KIRQL irql) {
    tIrql = irql;
}

}  // namespace platform::kernel

// ---- floating point --------------------------------------------------------

NTSTATUS KeSaveFloatingPointState(PKFLOATING_SAVE save) {
    requireIrqlAtMost(DISPATCH_LEVEL, "KeSaveFloatingPointState");
    static_assert(sizeof(fenv_t) <= sizeof(save->State));
    fenv_t env;
    if (fegetenv(&env) != 0) {
        return STATUS_UNSUCCESSFUL;
    }
    // Copying through a local fenv_t puts no alignment demand on State. The assertion above covers
    // the restoring copy as well.
    memcpy(save->State, &env, sizeof env);
    return STATUS_SUCCESS;
}

// The save area must come from a successful KeSaveFloatingPointState, as its bytes are loaded
// unchecked.
NTSTATUS KeRestoreFloatingPointState(PKFLOATING_SAVE save) {
    fenv_t env;
    memcpy(&env, save->State, sizeof env);
    return fesetenv(&env) == 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// ---- strings and tracing -------------------------------------------------------

void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source) {
    size_t n = 0;
    while (source && source[n]) {
        ++n;
    }
    // The text is shared, not copied, so source must outlive destination. A null source gives a
    // null buffer and zero lengths.
    destination->Buffer = const_cast<PWCH>(source);
    // Lengths are in bytes and Length leaves out the terminator: with a two-byte WCHAR, three
    // characters give 6 here and 8 for MaximumLength.
    destination->Length = static_cast<USHORT>(n * sizeof(WCHAR));
    destination->MaximumLength = static_cast<USHORT>(source ? (n + 1) * sizeof(WCHAR) : 0);
}

ULONG DbgPrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    traceV(format, args);
    va_end(args);
    return 0;
}

// The two leading arguments are ignored, so no message is filtered out by them.
ULONG DbgPrintEx(ULONG, ULONG, const char* format, ...) {
    va_list args;
    va_start(args, format);
    traceV(format, args);
    va_end(args);
    return 0;
}

void KasmoKernelAssert(bool condition, const char* text, const char* file, int line) {
    if (!condition) {
        recordViolation(std::string("assertion failed: ") + text + " at " + file + ":" + std::to_string(line));
    }
}
