#pragma once
// The one-way channel from the stdout reader to the launcher.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

namespace lumacrest::shell {

struct SidecarReady {
    std::string token;
    std::uint16_t port = 0;
    bool operator==(const SidecarReady&) const = default;
};
struct SidecarStarting {
    bool operator==(const SidecarStarting&) const = default;
};
struct SidecarFailed {
    bool operator==(const SidecarFailed&) const = default;
};
using SidecarSignal = std::variant<SidecarReady, SidecarStarting, SidecarFailed>;

namespace detail {
struct SignalQueue {
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<SidecarSignal> signals;
    bool sender_gone = false;
    bool receiver_gone = false;
};
}  // namespace detail

// The sending end; dropping it tells the receiver that no more signals come.
class SignalSender {
public:
    explicit SignalSender(std::shared_ptr<detail::SignalQueue> queue) : queue_(std::move(queue)) {}
    SignalSender(SignalSender&&) noexcept = default;
    SignalSender& operator=(SignalSender&&) = delete;
    ~SignalSender() { release(); }

    // False when the receiver is gone; never blocks.
    bool send(SidecarSignal signal);
    void release();

private:
    std::shared_ptr<detail::SignalQueue> queue_;
};

struct ReceiveTimedOut {};
struct SenderGone {};
using Received = std::variant<SidecarSignal, ReceiveTimedOut, SenderGone>;

// The receiving end; dropping it makes later sends fail.
class SignalReceiver {
public:
    explicit SignalReceiver(std::shared_ptr<detail::SignalQueue> queue) : queue_(std::move(queue)) {}
    SignalReceiver(SignalReceiver&&) noexcept = default;
    SignalReceiver& operator=(SignalReceiver&&) = delete;
    ~SignalReceiver() { release(); }

    // Signals sent before the sender went away are still delivered.
    Received receive_until(std::chrono::steady_clock::time_point deadline);
    void release();

private:
    std::shared_ptr<detail::SignalQueue> queue_;
};

struct SignalChannel {
    SignalSender sender;
    SignalReceiver receiver;
};
SignalChannel make_signal_channel();

}  // namespace lumacrest::shell
