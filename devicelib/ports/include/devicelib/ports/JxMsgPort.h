#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "corelib/containers/JxArray.h"
#include "corelib/threads/JxEvent.h"
#include "corelib/threads/JxMutex.h"
#include "devicelib/bsp/BspRouter.h"
#include "devicelib/ports/IDevicePort.h"

namespace devicelib::ports {

// Status codes of ports.
enum : int32_t {
    kPortNotOpen = -1,
    kPortNotSupported = -3,
    kPortShortRead = -41,            // readExact got fewer bytes than asked
    kPortModeRefused = -9105,        // bad mode, or not allowed from the present one
    kPortModeEmptyReply = -9122,     // the reply header gives no payload
    kPortModeShortReply = -9123,     // the reply header ended before its 8 bytes
    kPortModeShortRequest = -9124,   // the 9-byte request did not go out whole
    kPortModeReplyTooLarge = -9125,  // the reply payload would not fit 4088 bytes
    kPortModeNoReply = -9126,        // no reply within kReplyLimitMs (the port is then closed)
    kPortAborted = -9127,            // abort(), or a device's activation the unit's leaving, ended the open
    kPortConnectFailed = -9300,
    kPortAlreadyOpen = 2,
};

// The base of every port: the observer list behind a gate that lets any
// number of notifications run together and makes an observer change wait
// for running notifications (and later notifications for a pending change).
// An observer must not add or remove observers of the same port from inside
// its notification: the change would wait for that notification.
class JxMsgPort : public IDevicePort {
public:
    JxMsgPort(int32_t portId, int32_t timeoutMs, int32_t heartbeatMs);
    // Posts "WillDestroy" while the observers are still registered.
    ~JxMsgPort() override;

    int32_t open() override { return 0; }
    int32_t close() override { return 0; }
    int32_t read(void*, int32_t) override { return kPortNotOpen; }
    int32_t readExact(void*, int32_t) override { return kPortNotOpen; }
    int32_t write(const void*, int32_t) override { return kPortNotOpen; }
    int32_t getPortId() override;
    int32_t changePortMode(int32_t) override { return kPortNotSupported; }
    void* getTransport() override { return nullptr; }
    void addObserver(IDevicePortObserver* observer) override;
    void removeObserver(IDevicePortObserver* observer) override;
    void notifyObservers(const char* name, const JxVariant& args) override;
    virtual int32_t reserved12() { return 0; }

    uint32_t observerCount();

protected:
    // Called with stateMutex_ held; lets it go while a change runs.
    void waitForNoChangesLocked();
    void readerEnter();
    void readerLeave();
    void writerEnter();
    void writerLeave();
    void post(const char* name);
    // Posts "WillDestroy" once; a derived port calls it while what its
    // observers still use is alive.
    void announceDestroy();

    JxMutex apiMutex_;
    JxMutex stateMutex_;
    bool open_ = false;
    bool closing_ = false;
    int32_t timeoutMs_;
    int32_t heartbeatMs_;
    std::atomic<int32_t> portId_;
    JxArray<IDevicePortObserver*> observers_{8};
    int32_t notifications_ = 0;
    int32_t changes_ = 0;
    JxEvent notificationsDone_;
    JxEvent changesDone_;
    bool destroyAnnounced_ = false;
};

// A port over one BSP connection to a unit address.
class JxBspMsgPort : public JxMsgPort {
public:
    // The connection is made now while the router runs; without a router
    // the port has none and stays closed.
    JxBspMsgPort(int32_t portId, uint16_t localPort, uint16_t remoteAddress, int32_t timeoutMs,
                 int32_t heartbeatMs);
    // Retires the port, then destroys the connection.
    ~JxBspMsgPort() override;
    // Closes, posts "WillDestroy" (once), then waits for reads and writes
    // still inside the connection to return and for every pin. An owner
    // whose port others may still call retires it before deleting it, so no
    // call meets the port half destroyed.
    void retire();

    // Ends an open under way (its connect and reads) and refuses later ones
    // with kPortAborted: for an owner going away while another thread may be
    // opening the port.
    void abort();

    // 0, kPortAlreadyOpen, kPortAborted, or the connection's error. 0 without
    // a connection too (the port stays closed).
    int32_t open() override;
    int32_t close() override;
    int32_t read(void* buffer, int32_t count) override;
    int32_t readExact(void* buffer, int32_t count) override;
    int32_t write(const void* buffer, int32_t count) override;
    void* getTransport() override { return connection_; }
    void pin() override;
    void unpin() override { leaveCall(); }
    bool isOpen();

protected:
    // A read or write inside the connection; false when the port is closed.
    bool enterCall();
    void leaveCall();

    uint16_t localPort_;
    uint16_t remoteAddress_;
    bsp::BspConnection* connection_ = nullptr;
    std::atomic<bool> aborted_{false};

private:
    std::mutex callsMutex_;
    std::condition_variable callsDone_;
    int32_t calls_ = 0;
    bool destroying_ = false;
};

// A BSP port that names the unit's service it talks to by its port mode:
// 1 updater transport, 2 Editor, 3 Librarian, 4 firmware identity, 5 Notify.
class JxCorvaneMsgPort : public JxBspMsgPort {
public:
    static constexpr size_t kReplyBufferSize = 4096;
    static constexpr uint32_t kMaxReplyPayload = kReplyBufferSize - 8;

    JxCorvaneMsgPort(int32_t portMode, uint16_t localPort, uint16_t remoteAddress, int32_t timeoutMs,
                     int32_t heartbeatMs);

    // Opens the connection, then asks for the construction mode.
    int32_t open() override;
    int32_t changePortMode(int32_t mode) override;
    // Asks the unit for the mode; a unit silent past kReplyLimitMs fails it
    // with kPortModeNoReply. A reply read that fails (an unplugged unit)
    // gives the connection's error, never a short reply.
    virtual int32_t requestPortMode(int32_t mode);
    virtual int32_t reserved14() { return 0; }

    // The last reply: 8-byte header and payload.
    const uint8_t* replyBuffer() const { return reply_; }

private:
    uint8_t reply_[kReplyBufferSize]{};
};

}  // namespace devicelib::ports
