#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "simunit/BspPeer.h"

// The unit's side of the service protocol: frames of an 8-byte header
// {u16 kind; u16 service; u32 length} and one MessagePack object, packed
// here with msgpack-c directly (strings as raws with their NUL, 16-bit tag
// keys, buffers as raws), as the host's bridge writes them.
namespace simunit {

// Builds one MessagePack value. Keys are tags written as uint16 values.
class UnitPacker {
public:
    UnitPacker();
    ~UnitPacker();
    UnitPacker(const UnitPacker&) = delete;
    UnitPacker& operator=(const UnitPacker&) = delete;

    UnitPacker& map(uint32_t entries);
    UnitPacker& array(uint32_t entries);
    UnitPacker& key(uint16_t tag);
    UnitPacker& u32(uint32_t v);
    UnitPacker& i32(int32_t v);
    UnitPacker& f32(float v);
    UnitPacker& boolean(bool v);
    UnitPacker& nil();
    UnitPacker& str(const std::string& text);   // raw, NUL included
    UnitPacker& raw(std::span<const uint8_t> bytes);
    // Bytes already packed (a whole value).
    UnitPacker& packed(std::span<const uint8_t> value);
    std::vector<uint8_t> take();

private:
    struct Impl;
    Impl* impl_;
};

std::vector<uint8_t> unitFrame(uint16_t kind, uint16_t service, std::span<const uint8_t> body);
std::vector<uint8_t> unitFrameHeader(uint16_t kind, uint16_t service, uint32_t length);

// What a request got from the unit.
enum class ReplyMode {
    Normal,          // status 0 with the operation's value
    Interim,         // status 1 first, then the normal reply
    Failure,         // status 7 and no code
    FailureCode111,  // status 7 and the value {111: code}
    Late,            // held until releaseLate() (after the host's time-out)
    None,            // no answer at all
    ViaNotify,       // the reply goes out as a notification (code 20 or 1)
    Garbage,         // a frame whose body is not MessagePack
    Oversized,       // a header announcing a body far above any limit
};

// A fault struck at one request (faultAtRequest). The request is taken
// (it counts in requests()) but changes nothing on the unit.
enum class RequestFault {
    Disconnect,   // no answer; the unit drops off the bus (the disconnect hook runs)
    TimeOut,      // no answer at all
    Failure,      // status 7 with the value {111: the failure code}
};

struct UnitRequest {
    uint16_t service = 0;
    uint16_t sequence = 0;
    uint8_t op = 0;
    std::vector<uint8_t> args;   // the packed argument value
};

class NotifySource;

// One service on the unit: reads request frames from the host's bytes and
// answers them. Operations are pluggable: a handler returns the packed reply
// value (the Editor and Librarian models add theirs). Unknown operations are
// answered with the value nil. Thread-safe; output leaves through the
// sender outside the lock, in order.
class ServiceEndpoint {
public:
    using Sender = std::function<void(std::vector<uint8_t> bytes)>;
    using Operation = std::function<std::vector<uint8_t>(const UnitRequest&)>;

    explicit ServiceEndpoint(uint16_t serviceId);
    // Ends the answering thread (replies still held are dropped).
    ~ServiceEndpoint();
    ServiceEndpoint(const ServiceEndpoint&) = delete;
    ServiceEndpoint& operator=(const ServiceEndpoint&) = delete;

    void setSender(Sender sender);
    void setOperation(uint8_t op, Operation handler);
    // The next requests' modes, one each, then Normal again.
    void queueMode(ReplyMode mode);
    void setFailureCode(int32_t code) { failureCode_ = code; }
    // From inside an operation handler only: the request being handled is
    // answered with status 7 and {111: code} (a refusal by the unit).
    void refuseCurrent(int32_t code) { refusal_ = code; refused_ = true; }
    // Where ViaNotify replies go, with code 20 (Editor) or 1 (Librarian).
    void setNotifyRoute(NotifySource* source, uint32_t code);

    // The n-th request from now (0: the next one) meets fault. One at a time.
    void faultAtRequest(uint32_t n, RequestFault fault);
    // Called, outside the endpoint's lock, when a Disconnect fault strikes.
    void setDisconnectHook(std::function<void()> hook);
    // Whether the fault set last has struck.
    bool faultStruck() const;

    // Bytes of the host's stream.
    void feed(std::span<const uint8_t> bytes);
    // Sends the replies held back by ReplyMode::Late.
    void releaseLate();

    // A slow unit: from now on each request is taken and acted on at once,
    // in order, but its answer leaves delayMs of platform/clock after it
    // arrived (0: at once again), sent by a thread of the endpoint's own
    // (a clock simulation thread). kNeverAnswer: no answer at all.
    static constexpr uint64_t kNeverAnswer = ~uint64_t(0);
    void setAnswerDelayMs(uint64_t delayMs);
    // Answers waiting for their time (not yet sent).
    size_t heldAnswers() const;
    std::vector<UnitRequest> requests() const;
    // How many requests were taken, without copying them: cheap enough to
    // ask while the unit serves a transfer.
    size_t requestCount() const;
    // Frames the unit could not read (bad header kind or body).
    uint32_t badFrames() const;

    // Bridges to a BSP port: the endpoint reads the port's bytes and writes
    // its replies there. The caller keeps the handler while the port lives.
    class PortHandler : public BspPortHandler {
    public:
        explicit PortHandler(ServiceEndpoint& endpoint) : endpoint_(endpoint) {}
        void opened(BspPeer& peer) override;
        void received(BspPeer& peer) override;

    private:
        ServiceEndpoint& endpoint_;
    };

private:
    void handleFrame(uint16_t kind, const std::vector<uint8_t>& body, std::vector<std::vector<uint8_t>>& out);
    std::vector<uint8_t> reply(uint16_t seq, uint32_t status, std::span<const uint8_t> value);

    const uint16_t serviceId_;
    mutable std::mutex mutex_;
    Sender sender_;
    std::map<uint8_t, Operation> operations_;
    std::deque<ReplyMode> modes_;
    int32_t failureCode_ = -5;
    bool refused_ = false;    // set by the handler running now, under mutex_
    int32_t refusal_ = 0;
    NotifySource* notify_ = nullptr;
    uint32_t notifyCode_ = 20;
    std::vector<uint8_t> pending_;
    std::vector<std::vector<uint8_t>> late_;
    std::vector<UnitRequest> requests_;
    uint32_t badFrames_ = 0;
    bool faultArmed_ = false;
    bool faultStruck_ = false;
    bool disconnectNow_ = false;
    size_t faultIndex_ = 0;
    RequestFault fault_ = RequestFault::TimeOut;
    std::function<void()> disconnectHook_;

    // Delayed answers: due time (clock ns) and frame, in arrival order.
    void answerLoop();
    uint64_t answerDelayMs_ = 0;
    std::deque<std::pair<uint64_t, std::vector<uint8_t>>> delayed_;
    std::condition_variable answerCv_;
    std::thread answerThread_;
    bool answerStop_ = false;
};

// The unit's Notify port: sends notifications {105: code, 106: data}. The
// Notify service has no handshake exchange: the host's open alone starts it.
// Meaning of two codes, as the unit uses them:
//   4: the unit now plays the preset at (setlist 107, preset 108): it follows
//      a select, and a write into the slot being played.
//   5: the preset in a slot (107, 108) was stored.
class NotifySource {
public:
    using Sender = ServiceEndpoint::Sender;

    void setSender(Sender sender);
    // One notification; data is a packed value (empty: nil). Notifications
    // leave in the order they were made, through the sender outside the
    // lock. A send made while another is in the sender (a re-entrant one
    // from an Editor request the write served, or another thread's) is
    // queued and leaves, right after, through the thread already sending.
    // A sender that throws loses its own frame; the exception reaches the
    // caller and the frames queued behind it leave with the next send.
    void send(uint32_t code, std::span<const uint8_t> data);

    // --- scripted actions on the unit's panel -----------------------------
    void knobBurst(int count, uint32_t kind = 0);       // code 30 with 121 = kind
    void presetLoad(uint32_t subCode);                   // code 23 with 23 = sub
    void flowChange(uint32_t code, uint32_t group, uint32_t type);   // 26 or 49
    void snapshotBurst(bool stored);                     // 42, then 46 (stored) or 47
    void footswitchMove(uint32_t sw);                    // 33, then 31
    void controller(uint32_t block);                     // 34
    void cursor(uint32_t position);                      // 39
    void setting(uint16_t id, int32_t value);            // 22 with 106{118 = id}
    void refresh();                                      // 32
    void midiClock(bool on);                             // 50
    void presetPlaying(int32_t setlist, int32_t preset); // 4
    void presetStored(int32_t setlist, int32_t preset);  // 5
    uint32_t sent() const;

private:
    mutable std::mutex mutex_;
    Sender sender_;
    uint32_t sent_ = 0;
    std::deque<std::vector<uint8_t>> queued_;  // frames made, not yet in the sender
    bool sending_ = false;                     // a thread is in the sender
};

}  // namespace simunit
