// Runs a release step when a scope ends, also when it ends by an exception.
// An exception from the release itself is dropped, so it never replaces the
// one in flight (unlocks, restoring a probe pointer, closing temporary files).
#pragma once

#include <utility>

namespace xb {

template <class F>
class Finally {
 public:
  explicit Finally(F f) : f_(std::move(f)) {}
  Finally(const Finally&) = delete;
  Finally& operator=(const Finally&) = delete;
  ~Finally() {
    try {
      f_();
    } catch (...) {
    }
  }

 private:
  F f_;
};

}  // namespace xb
