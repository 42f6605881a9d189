// Unbounded multi-producer multi-consumer channel.
//
//   auto [tx, rx] = make_channel<Job>();
//   std::thread([rx] { while (auto job = rx.recv()) run(*job); }).detach();
//   tx.send(Job{...});
//
// Sender and Receiver are cheap copyable handles; copies share the channel. The channel counts live
// senders and live receivers: sending fails once every receiver is gone, and receiving reports the
// disconnect once every sender is gone and the queue has been drained. A moved-from or
// default-constructed handle is detached from any channel and behaves as if the other side were gone.
//
// A receiver can also close the channel for everyone at once (Receiver::close), which is how a pool of
// consumers is shut down while producers still hold senders.
//
// The shared state is owned by the handles alone (reference-counted, no globals), so a detached thread
// blocked in recv() when the process exits neither crashes nor holds up the exit.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace torvane::engine {

template <class T>
class Sender;
template <class T>
class Receiver;

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel();

enum class RecvStatus { Value, Empty, Disconnected };

// Result of a non-blocking receive: a value, or why there is none.
template <class T>
struct TryRecv {
  RecvStatus status = RecvStatus::Empty;
  std::optional<T> value;  // engaged exactly when status == Value

  bool has_value() const { return status == RecvStatus::Value; }
  explicit operator bool() const { return has_value(); }
  bool empty() const { return status == RecvStatus::Empty; }
  bool disconnected() const { return status == RecvStatus::Disconnected; }
  T& operator*() { return *value; }
  T* operator->() { return &*value; }
};

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;  // a value arrived, the last sender left or the channel was closed
  std::deque<T> queue;
  std::size_t senders = 1;
  std::size_t receivers = 1;
  bool closed = false;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) { retain(); }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      Sender copy(other);
      swap(copy);
    }
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { release(); }

  // Queues the value; returns false (and drops it) when no receiver is alive.
  bool send(T value) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receivers == 0 || state_->closed) return false;
      state_->queue.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return true;
  }

  bool receivers_gone() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->receivers == 0 || state_->closed;
  }

  void swap(Sender& other) noexcept { state_.swap(other.state_); }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void retain() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void release() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->ready.notify_all();  // wake every blocked receiver to see the disconnect
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(const Receiver& other) : state_(other.state_) { retain(); }
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(const Receiver& other) {
    if (this != &other) {
      Receiver copy(other);
      swap(copy);
    }
    return *this;
  }
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  // Blocks until a value arrives; nullopt once every sender is gone and the queue is empty, or once
  // the channel is closed.
  std::optional<T> recv() const {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0 || state_->closed; });
    return take(lock);
  }

  TryRecv<T> try_recv() const {
    if (!state_) return {RecvStatus::Disconnected, std::nullopt};
    std::unique_lock lock(state_->mutex);
    if (!state_->queue.empty()) return {RecvStatus::Value, take(lock)};
    return {state_->senders == 0 || state_->closed ? RecvStatus::Disconnected : RecvStatus::Empty, std::nullopt};
  }

  bool senders_gone() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0 || state_->closed;
  }

  // Closes the channel for every handle: what is queued is dropped, every blocked and later receive
  // reports the disconnect and every later send fails.
  void close() const {
    if (!state_) return;
    std::deque<T> dropped;  // destroyed outside the lock
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
      dropped.swap(state_->queue);
    }
    state_->ready.notify_all();
  }

  void swap(Receiver& other) noexcept { state_.swap(other.state_); }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::optional<T> take(std::unique_lock<std::mutex>&) const {
    if (state_->queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(state_->queue.front()));
    state_->queue.pop_front();
    return value;
  }

  void retain() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
  }
  void release() {
    if (!state_) return;
    std::deque<T> dropped;  // values nobody can receive any more; destroyed outside the lock
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->receivers == 0) dropped.swap(state_->queue);
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(std::move(state))};
}

}  // namespace torvane::engine
