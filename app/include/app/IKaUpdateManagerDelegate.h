#pragma once

#include <cstdint>

#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"

class IJxDeviceLib;

// One receiver of the update manager's notifications.
class IKaUpdateManagerDelegate {
public:
    virtual ~IKaUpdateManagerDelegate() = default;
    // Called on the sending thread (the caller's or the manager's worker).
    virtual void handleUpdateNotification(const JxString& name, const JxVariant& arguments,
                                          void* context) = 0;
    // The device library the delegate works with, or null.
    virtual IJxDeviceLib* deviceLibrary() = 0;
};

// What an application asks of the update manager. The manager lives in
// app_update, which depends on app, so the program hands it over.
class IKaUpdateService {
public:
    virtual ~IKaUpdateService() = default;
    virtual int32_t start() = 0;
    // 0 when this is the first delegate of an enabled manager.
    virtual int32_t addDelegate(IKaUpdateManagerDelegate* delegate, void* context) = 0;
    virtual void removeDelegate(IKaUpdateManagerDelegate* delegate) = 0;
    virtual int32_t registerApp(const JxString& name, const JxString& provider, uint32_t version, uint32_t handle,
                                uint32_t softwareId, uint32_t assocMidiId) = 0;
    virtual int32_t syncComponents() = 0;
};
