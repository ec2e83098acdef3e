#include "app/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace addrsieve {
namespace {

TEST(worker, jobs_run_in_order_on_the_second_thread) {
  worker second;
  ASSERT_TRUE(second.threaded());
  std::vector<int> done;  // written by the worker only, read after it is idle
  std::atomic<bool> elsewhere{true};
  const auto caller = std::this_thread::get_id();
  for (int i = 0; i < 100; ++i) {
    second.wait_for_room();
    second.post([&done, &elsewhere, caller, i] {
      if (std::this_thread::get_id() == caller) elsewhere = false;
      done.push_back(i);
    });
  }
  second.wait_until_idle();
  ASSERT_EQ(done.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(done[static_cast<std::size_t>(i)], i);
  EXPECT_TRUE(elsewhere);
}

TEST(worker, a_lent_task_runs_while_it_has_work_and_never_once_taken_back) {
  worker second;
  std::atomic<int> left{50};
  std::atomic<int> calls{0};
  second.lend([&] {
    ++calls;
    return --left > 0;
  });
  // A step at a time until it has nothing more to do.
  for (int waited = 0; left > 0 && waited < 10000; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(left, 0);
  // Taken back: once lend returns, the task is not running and never runs
  // again, whatever is asked.
  second.lend({});
  const int after = calls;
  second.work_waiting();
  second.post([] {});
  second.wait_until_idle();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(calls, after);
}

}  // namespace
}  // namespace addrsieve
