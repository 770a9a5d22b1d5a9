/*
 * Runs tasks on fixed workers, on a blocking pool that grows and shrinks, and on the main loop.
 * `spawn` and `spawn_blocking` queue work under a mutex and wake a thread, which runs it through
 * `run_guarded` with the mutex released. Main-loop tasks go to the installed executor, or wait in
 * a queue until one is set or the queue is drained.
 */
#include "common/runtime.h"

#include <exception>

#include "common/log.h"
#include "common/thread_name.h"

namespace parlune {

void run_guarded(const Task& task, const char* where) {
  try {
    task();
  } catch (const std::exception& e) {
    logf("{} ended abnormally: {}", where, e.what());
  } catch (...) {
    logf("{} ended abnormally", where);
  }
}

// State of the blocking pool. Its threads are detached and each holds a `shared_ptr` to it, so it
// can outlive the `TaskRuntime`. The mutex guards the queue, the counts and `stopping`.
struct TaskRuntime::Blocking {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Task> queue;
  size_t threads = 0;
  size_t idle = 0;
  std::chrono::milliseconds idle_timeout;
  bool stopping = false;

  static void loop(std::shared_ptr<Blocking> self) {
    set_thread_name("parlune-block");
    std::unique_lock lock(self->mutex);
    for (;;) {
      if (self->queue.empty()) {
        ++self->idle;
        bool woke = self->wake.wait_for(lock, self->idle_timeout,
                                        [&] { return !self->queue.empty() || self->stopping; });
        --self->idle;
        // A false `woke` means the timeout passed without work. When stopping, the thread leaves
        // only once the queue is empty, so queued tasks still run.
        if (!woke || (self->queue.empty() && self->stopping)) break;
        if (self->queue.empty()) continue;
      }
      Task task = std::move(self->queue.front());
      self->queue.pop_front();
      lock.unlock();
      run_guarded(task, "blocking task");
      // Destroys the task's captures before locking again; a destructor that spawned work would
      // otherwise deadlock on this mutex.
      task = nullptr;
      lock.lock();
    }
    --self->threads;
  }
};

TaskRuntime::TaskRuntime(size_t workers, std::chrono::milliseconds idle_timeout)
    : blocking_(std::make_shared<Blocking>()) {
  blocking_->idle_timeout = idle_timeout;
  if (workers == 0) workers = 1;
  for (size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { worker_loop(); });
}

// Joins the fixed workers, which first finish what is queued, but does not wait for the blocking
// threads.
TaskRuntime::~TaskRuntime() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
  {
    std::lock_guard lock(blocking_->mutex);
    blocking_->stopping = true;
  }
  blocking_->wake.notify_all();
}

TaskRuntime& TaskRuntime::global() {
  static TaskRuntime* runtime = [] {
    unsigned n = std::thread::hardware_concurrency();
    // Keeps the count between 2 and 8; `hardware_concurrency` may answer 0, which gives 2.
    return new TaskRuntime(n < 2 ? 2 : (n > 8 ? 8 : n));
  }();
  return *runtime;
}

void TaskRuntime::worker_loop() {
  set_thread_name("parlune-worker");
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    run_guarded(task, "async task");
    task = nullptr;
    lock.lock();
  }
}

void TaskRuntime::spawn(Task task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

// A notified thread counts as idle until it wakes, so idle threads are compared with the queue
// length and not with zero. With one idle thread, two quick calls make the queue 2 long, and 1 < 2
// starts another.
void TaskRuntime::spawn_blocking(Task task) {
  std::unique_lock lock(blocking_->mutex);
  blocking_->queue.push_back(std::move(task));
  // Start a thread unless enough idle ones are waiting for what is queued.
  if (blocking_->idle < blocking_->queue.size()) {
    ++blocking_->threads;
    try {
      std::thread(Blocking::loop, blocking_).detach();
    } catch (const std::system_error& e) {
      // Takes back the count made above; the task stays queued for a thread that is already
      // running.
      --blocking_->threads;
      logf("could not start a blocking thread: {}", e.what());
    }
  }
  lock.unlock();
  blocking_->wake.notify_one();
}

size_t TaskRuntime::blocking_threads() const {
  std::lock_guard lock(blocking_->mutex);
  return blocking_->threads;
}

namespace {
std::mutex main_mutex;
MainExecutor main_executor;
std::deque<Task> main_queue;
}  // namespace

void set_main_executor(MainExecutor executor) {
  std::deque<Task> pending;
  {
    std::lock_guard lock(main_mutex);
    main_executor = std::move(executor);
    if (main_executor) pending.swap(main_queue);
  }
  // Run after the lock is released, because `run_on_main` takes the same mutex.
  for (auto& t : pending) run_on_main(std::move(t));
}

void run_on_main(Task task) {
  MainExecutor executor;
  {
    std::lock_guard lock(main_mutex);
    if (!main_executor) {
      main_queue.push_back(std::move(task));
      return;
    }
    executor = main_executor;
  }
  executor(std::move(task));
}

// Also runs tasks that are queued while it drains, and counts those that threw.
size_t drain_main_queue() {
  size_t ran = 0;
  for (;;) {
    Task task;
    {
      std::lock_guard lock(main_mutex);
      if (main_queue.empty()) return ran;
      task = std::move(main_queue.front());
      main_queue.pop_front();
    }
    run_guarded(task, "main-loop task");
    ++ran;
  }
}

}  // namespace parlune
