/*
 * Runs submitted tasks on a fixed set of threads that share one queue under one mutex. Destruction
 * lets the workers empty the queue, then joins them.
 */
#include "host/task_pool.hpp"

#include "base/threads.hpp"

namespace quarvel {

TaskPool::TaskPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) {
    workers_.emplace_back([this] {
      nameCurrentThread("task pool");
      while (true) {
        std::function<void()> task;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
          // Woken with nothing queued means stopping, so tasks still waiting run first.
          if (tasks_.empty()) return;
          task = std::move(tasks_.front());
          tasks_.pop_front();
        }
        // Run without the lock, so other workers can take tasks meanwhile and a task may itself
        // submit.
        task();
      }
    });
  }
}

TaskPool::~TaskPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& w : workers_) w.join();
}

void TaskPool::submit(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
}

}  // namespace quarvel
