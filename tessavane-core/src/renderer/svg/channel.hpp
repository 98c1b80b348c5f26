#pragma once
// A one-way channel between a worker thread and the main thread: unbounded, never blocking.
// The receiver takes messages without waiting and tells "nothing yet" from "the sender is gone".
// A send after the receiver has gone hands the message back, so the sender drops it on its own
// thread.

#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

namespace tessavane_core::renderer::svg {

namespace channel {
struct Empty {};   // no message yet; a sender still exists
struct Closed {};  // no message, and the sender is gone
}  // namespace channel

template <class T>
using Received = std::variant<T, channel::Empty, channel::Closed>;

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::deque<T> queue;
  bool sender_alive = true;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { close(); }

  // Queues the message, or hands it back when the receiver is gone.
  std::expected<void, T> send(T message) {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return std::unexpected(std::move(message));
    state_->queue.push_back(std::move(message));
    return {};
  }

 private:
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->sender_alive = false;
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // A queued message first; "closed" only once the queue is empty and the sender is gone.
  Received<T> try_recv() {
    std::lock_guard lock(state_->mutex);
    if (!state_->queue.empty()) {
      T message = std::move(state_->queue.front());
      state_->queue.pop_front();
      return Received<T>(std::in_place_index<0>, std::move(message));
    }
    if (state_->sender_alive) return channel::Empty{};
    return channel::Closed{};
  }

 private:
  // Messages still queued are discarded, outside the lock.
  void close() {
    if (!state_) return;
    std::deque<T> discarded;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      discarded.swap(state_->queue);
    }
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tessavane_core::renderer::svg
