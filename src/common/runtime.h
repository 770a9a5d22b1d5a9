#pragma once
// The task runtime: a fixed pool of workers for asynchronous commands, a blocking pool that grows on
// demand (a minutes-long compression never delays a short blocking task), and the hand-over of work to
// the main loop.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace parlune {

using Task = std::function<void()>;

class TaskRuntime {
 public:
  // `workers` fixed worker threads; blocking threads are started when no idle one is free and stop
  // after `idle_timeout` without work.
  explicit TaskRuntime(size_t workers = 4, std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // The process-wide runtime; never destroyed, so no exit path waits for a long task.
  static TaskRuntime& global();

  void spawn(Task task);
  void spawn_blocking(Task task);

  // Runs `f` on the blocking pool and answers its result through a future.
  template <typename F>
  auto blocking(F f) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    spawn_blocking([promise, f = std::move(f)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          f();
          promise->set_value();
        } else {
          promise->set_value(f());
        }
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
    return future;
  }

  size_t blocking_threads() const;

 private:
  struct Blocking;
  void worker_loop();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::shared_ptr<Blocking> blocking_;
};

// Runs a task with every exception caught and logged, so no thread entry ends the process.
void run_guarded(const Task& task, const char* where);

// Work for the main loop. The framework installs the executor that posts to the GLib main context;
// until then (and in tests) tasks wait in a queue that `drain_main_queue` runs.
using MainExecutor = std::function<void(Task)>;
void set_main_executor(MainExecutor executor);
void run_on_main(Task task);
size_t drain_main_queue();

}  // namespace parlune
