#pragma once
// One shared reference that one thread replaces while others take copies of it.
//
// Meant to be std::atomic<std::shared_ptr<T>>, with the same load() and
// store(). libstdc++'s version (GCC 12) releases its internal lock in load()
// with relaxed ordering, so its read of the stored pointer is not ordered
// before the next store() writes it; ThreadSanitizer reports that as a data
// race. A lock held only while the reference itself is copied or swapped is
// plainly correct, and nobody waits on it for longer than that copy.
#include <memory>
#include <mutex>
#include <utility>

namespace tavrel {

template <class T>
class AtomicShared {
 public:
  explicit AtomicShared(std::shared_ptr<T> value) : value_(std::move(value)) {}
  AtomicShared(const AtomicShared&) = delete;
  AtomicShared& operator=(const AtomicShared&) = delete;

  std::shared_ptr<T> load() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }

  void store(std::shared_ptr<T> value) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      value_.swap(value);
    }
    // `value` now holds the old reference; if it was the last one, the old
    // object is freed here, outside the lock.
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> value_;  // guarded by mutex_
};

}  // namespace tavrel
