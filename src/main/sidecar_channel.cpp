/*
 * Implements the channel as a mutex-guarded deque shared by both ends, with a condition variable
 * waking the receiver. Each end's release marks its side gone under the lock and drops its share
 * of the queue, so later calls on that end find no queue and fail at once.
 */
#include "main/sidecar_channel.hpp"

namespace lumacrest::shell {

bool SignalSender::send(SidecarSignal signal) {
    if (!queue_) return false;
    {
        std::lock_guard guard(queue_->lock);
        // Once the receiver is gone, sends fail instead of piling up signals no one reads.
        if (queue_->receiver_gone) return false;
        queue_->signals.push_back(std::move(signal));
    }
    queue_->arrived.notify_one();
    return true;
}

void SignalSender::release() {
    if (!queue_) return;
    {
        std::lock_guard guard(queue_->lock);
        queue_->sender_gone = true;
    }
    queue_->arrived.notify_one();
    queue_.reset();
}

Received SignalReceiver::receive_until(std::chrono::steady_clock::time_point deadline) {
    if (!queue_) return SenderGone{};
    std::unique_lock guard(queue_->lock);
    queue_->arrived.wait_until(guard, deadline, [&] { return !queue_->signals.empty() || queue_->sender_gone; });
    if (!queue_->signals.empty()) {
        SidecarSignal signal = std::move(queue_->signals.front());
        queue_->signals.pop_front();
        return signal;
    }
    if (queue_->sender_gone) return SenderGone{};
    return ReceiveTimedOut{};
}

void SignalReceiver::release() {
    if (!queue_) return;
    {
        std::lock_guard guard(queue_->lock);
        queue_->receiver_gone = true;
        // Queued signals are discarded here; no receive can follow, since queue_ is reset below.
        queue_->signals.clear();
    }
    queue_.reset();
}

SignalChannel make_signal_channel() {
    auto queue = std::make_shared<detail::SignalQueue>();
    return {SignalSender(queue), SignalReceiver(queue)};
}

}  // namespace lumacrest::shell
