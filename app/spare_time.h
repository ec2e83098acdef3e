#pragma once
// A thread's spare time, lent out: another part of the run hands over a task
// that the thread does whenever it has nothing of its own to do.

#include <functional>

namespace addrsieve {

class spare_time {
 public:
  // Does a piece of work, if there is any; false when there was none.
  using task = std::function<bool()>;

  // Sets the task (an empty one for none). Once a task is replaced, it is
  // not running and is not called again.
  virtual void lend(task work) = 0;
  // The task may have work again: it is called as soon as the thread is
  // free, and again as long as it returns true.
  virtual void work_waiting() = 0;

 protected:
  ~spare_time() = default;
};

}  // namespace addrsieve
