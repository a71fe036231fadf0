// A fixed clock that can be made to move on between two readings, as the
// system clock does when midnight passes while a command runs: each reading
// answers the next queued moment; the last one then stays.
#pragma once

#include <QDateTime>
#include <deque>
#include <initializer_list>

#include "platform/ui/clock.h"

namespace qvtest {

class SteppingClock : public qv::FixedClock {
 public:
  using qv::FixedClock::FixedClock;

  void Queue(std::initializer_list<QDateTime> moments) {
    queued_.assign(moments.begin(), moments.end());
    if (!queued_.empty()) Set(queued_.back());
  }
  QDateTime Now() const override {
    if (queued_.empty()) return qv::FixedClock::Now();
    const QDateTime next = queued_.front();
    queued_.pop_front();
    return next;
  }

 private:
  mutable std::deque<QDateTime> queued_;
};

}  // namespace qvtest
