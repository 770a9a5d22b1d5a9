/*
 * Runs a task runtime and the main-thread queue through their promises on timing, reuse and order.
 * The runtime tests each build their own TaskRuntime and learn of finished work through futures,
 * atomics or the blocking thread count. The main queue is reached through free functions and so is
 * shared by the whole process, which is why its test takes the executor out again at the end.
 */
#include "common/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace {
using namespace std::chrono_literals;
using parlune::TaskRuntime;

TEST(Runtime, ShortBlockingTaskIsNotHeldBackByLongOnes) {
  TaskRuntime rt(2, 2s);
  std::atomic<bool> release{false};
  std::atomic<int> long_started{0};
  for (int i = 0; i < 6; ++i) {
    rt.spawn_blocking([&] {
      ++long_started;
      while (!release) std::this_thread::sleep_for(1ms);
    });
  }
  auto short_task = rt.blocking([] { return 42; });
  // The long tasks stay busy; the short one must still get a thread of its own.
  ASSERT_EQ(short_task.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(short_task.get(), 42);
  while (long_started < 6) std::this_thread::sleep_for(1ms);
  // Six threads are still held by the loops and the short task needed one more, so 6 + 1 = 7.
  EXPECT_GE(rt.blocking_threads(), 7u);
  release = true;
}

TEST(Runtime, IdleBlockingThreadsAreReusedAndRetire) {
  TaskRuntime rt(1, 100ms);
  rt.blocking([] {}).get();
  // Long enough for the thread to go idle, yet well under the 100 ms limit, so the second call
  // finds it alive.
  std::this_thread::sleep_for(20ms);
  rt.blocking([] {}).get();
  EXPECT_EQ(rt.blocking_threads(), 1u);
  // Polls for at most 200 * 10 ms = 2 s and stops early at zero.
  for (int i = 0; i < 200 && rt.blocking_threads() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(rt.blocking_threads(), 0u);
}

TEST(Runtime, WorkersRunTasksAndSurviveExceptions) {
  TaskRuntime rt(2);
  std::promise<void> done;
  rt.spawn([] { throw std::runtime_error("boom"); });
  rt.spawn([&] { done.set_value(); });
  EXPECT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  auto failing = rt.blocking([]() -> int { throw std::runtime_error("inside"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(Runtime, MainQueueRunsInOrderUntilAnExecutorIsInstalled) {
  std::vector<int> seen;
  parlune::run_on_main([&] { seen.push_back(1); });
  parlune::run_on_main([&] { seen.push_back(2); });
  EXPECT_EQ(parlune::drain_main_queue(), 2u);
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  std::vector<parlune::Task> posted;
  parlune::run_on_main([&] { seen.push_back(3); });
  parlune::set_main_executor([&](parlune::Task t) { posted.push_back(std::move(t)); });
  parlune::run_on_main([&] { seen.push_back(4); });
  // Installing the executor handed over the still queued task 3, and task 4 went to it directly.
  ASSERT_EQ(posted.size(), 2u);
  for (auto& t : posted) t();
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
  parlune::set_main_executor(nullptr);
}
}  // namespace
