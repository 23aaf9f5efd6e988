#pragma once

// User-mode device I/O and device discovery.
//
// Device I/O: CreateFileA on a device-interface path, DeviceIoControl and
// CloseHandle, answered by whatever endpoint published the interface (the
// simulated kernel's framework, platform/wdf). Calls block on the clock, so a
// pending request costs no wall time in a simulation.
//
// Discovery: one registry of present devices (instance id, parent, hardware
// ids, description) and their interfaces (class, path), fed by sources (the
// simulated kernel host today; the real system and the simulated bus later),
// with arrival, removal and power notifications delivered on a thread of
// their own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/Kernel.h"

namespace platform::deviceio {

using DWORD = uint32_t;
using BOOL = int;
using LPDWORD = DWORD*;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~uintptr_t{0});

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 1;
constexpr DWORD FILE_SHARE_WRITE = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

// Win32 errors this layer reports.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_BAD_COMMAND = 22;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_SEM_TIMEOUT = 121;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
constexpr DWORD ERROR_NO_SYSTEM_RESOURCES = 1450;
constexpr DWORD ERROR_DEVICE_REMOVED = 1617;

// The Win32 error for a completion status (ERROR_MR_MID_NOT_FOUND for a
// status with no mapping).
DWORD win32ErrorFromStatus(NTSTATUS status);

DWORD GetLastError();
void SetLastError(DWORD error);

struct OVERLAPPED;
struct SECURITY_ATTRIBUTES;

// Opens an interface path, optionally followed by a file name inside the
// device ("\\?\...{class}\ReferenceString\More"). Matching is
// case-insensitive. Overlapped I/O is not offered.
HANDLE CreateFileA(const char* path, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES* security,
                   DWORD disposition, DWORD flags, HANDLE templateFile);
// Buffered device control: returns when the request is completed, with the
// status mapped to GetLastError. A warning status (STATUS_BUFFER_OVERFLOW)
// still returns its data.
BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                     LPDWORD bytesReturned, OVERLAPPED* overlapped);
// Cleanup (pending requests of the handle are cancelled), then close once
// the handle's last request is done.
BOOL CloseHandle(HANDLE handle);

// ---- what a source of device I/O provides --------------------------------

// One open file of an endpoint.
class OpenFile {
public:
    virtual ~OpenFile() = default;
    // Sends one buffered device-control request; blocks until completion.
    virtual NTSTATUS deviceControl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                                   uint32_t* information) = 0;
    virtual void cleanup() = 0;  // cancels what the file has pending
    virtual void close() = 0;    // waits for the file's requests, then closes it
};

class Endpoint {
public:
    virtual ~Endpoint() = default;
    // fileName is what follows the interface path (with its leading '\').
    virtual NTSTATUS open(const std::u16string& fileName, std::unique_ptr<OpenFile>* file) = 0;
};

// ---- discovery ---------------------------------------------------------------

struct DeviceNode {
    std::string instanceId;  // "USB\VID_0E41&PID_4247\SIM0001"
    std::string parent;      // instance id of the parent node, empty for a root
    std::vector<std::string> hardwareIds;
    std::string description;
};

struct InterfaceInfo {
    GUID interfaceClass;
    std::string path;        // "\\?\usb#vid_0e41&pid_4247#sim0001#{...}\ReferenceString"
    std::string instanceId;  // the device node that exposes it
};

// Sources add and remove what they see; arrivals and removals of interfaces
// are notified, devices are looked up.
void addDevice(const DeviceNode& node);
void removeDevice(const std::string& instanceId);
// A null endpoint: an interface that can be listed but not opened.
void addInterface(const InterfaceInfo& info, std::shared_ptr<Endpoint> endpoint);
void removeInterface(const std::string& path);

// The interface path of an interface a device exposes.
std::string makeInterfacePath(const std::string& instanceId, const GUID& interfaceClass,
                              const std::string& referenceString);
std::string guidText(const GUID& guid);  // "{db88d911-bde3-443a-9bff-d29f59653e89}"

std::vector<DeviceNode> presentDevices();
std::optional<DeviceNode> findDevice(const std::string& instanceId);
std::vector<std::string> childrenOf(const std::string& instanceId);
// Present interfaces of one class, in arrival order.
std::vector<InterfaceInfo> presentInterfaces(const GUID& interfaceClass);

enum class EventKind { InterfaceArrival, InterfaceRemoval, Suspend, Resume };
struct DeviceEvent {
    EventKind kind;
    GUID interfaceClass;  // interface events
    std::string path;     // interface events
};
using Listener = std::function<void(const DeviceEvent&)>;
// Listeners are called on the notification thread, in order of events.
// unregisterListener returns once no call to that listener is running.
int registerListener(Listener listener);
void unregisterListener(int id);
// Power events come from a power source (the system's, or a test).
void notifyPower(EventKind suspendOrResume);
// Returns once every event posted so far was delivered.
void flushNotifications();

}  // namespace platform::deviceio
