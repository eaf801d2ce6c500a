/*
 * Hands closures to one of two Boost.Asio thread pools, where they wait until a thread takes them
 * or shutdown drops them.
 */
#include "shell/runtime.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

namespace shell {

struct Runtime::Pools {
  Pools(unsigned workers, unsigned blocking) : worker(workers), blocking_pool(blocking) {}
  boost::asio::thread_pool worker;
  boost::asio::thread_pool blocking_pool;
};

Runtime::Runtime(unsigned workers, unsigned blocking)
    : pools_(std::make_unique<Pools>(workers, blocking)) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) {
  boost::asio::post(pools_->worker, std::move(task));
}

void Runtime::spawn_blocking(std::function<void()> task) {
  boost::asio::post(pools_->blocking_pool, std::move(task));
}

void Runtime::after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<boost::asio::steady_timer>(pools_->worker.get_executor(), delay);
  // The handler holds the timer's own pointer, since destroying the timer would cancel the wait.
  timer->async_wait([timer, task = std::move(task)](const boost::system::error_code& error) {
    if (!error) task();
  });
}

void Runtime::shutdown() {
  if (!pools_) return;
  // Both pools are told to stop before either is joined, so neither starts queued work while the
  // other finishes.
  pools_->worker.stop();
  pools_->blocking_pool.stop();
  pools_->worker.join();
  pools_->blocking_pool.join();
}

}  // namespace shell
