#pragma once

#include <cstdint>

class JxVariant;

namespace devicelib::ports {

class IDevicePort;

// Told what happens to a port ("WillOpen", "DidOpen", "WillClose",
// "DidClose", "WillDestroy", "WillChangePortMode", "DidChangePortMode", and
// what users of the port post through it). Called on the posting thread.
class IDevicePortObserver {
public:
    virtual ~IDevicePortObserver() = default;
    virtual void portNotification(IDevicePort* port, const char* name, const JxVariant& args) = 0;
};

// How services, the device object and the update engines use one of a
// unit's ports.
class IDevicePort {
public:
    virtual ~IDevicePort() = default;
    virtual int32_t open() = 0;
    virtual int32_t close() = 0;
    virtual int32_t read(void* buffer, int32_t count) = 0;
    virtual int32_t readExact(void* buffer, int32_t count) = 0;
    virtual int32_t write(const void* buffer, int32_t count) = 0;
    virtual int32_t getPortId() = 0;
    virtual int32_t changePortMode(int32_t mode) = 0;
    virtual void* getTransport() = 0;
    virtual void addObserver(IDevicePortObserver* observer) = 0;
    virtual void removeObserver(IDevicePortObserver* observer) = 0;
    virtual void notifyObservers(const char* name, const JxVariant& args) = 0;
    // Keeps the port whole until unpin(): an owner that retires it waits for
    // the pin. Take it only while the port has not yet told the caller
    // "WillDestroy". Ports whose owner never retires them under their users
    // need nothing here.
    virtual void pin() {}
    virtual void unpin() {}
};

}  // namespace devicelib::ports
