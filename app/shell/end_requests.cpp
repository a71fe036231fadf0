#include "app/shell/end_requests.h"

#include <fcntl.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <stdexcept>

namespace qv {

namespace {

// What the handler touches: a flag and the pipe's write end. A signal sent
// to the process is taken by whichever thread does not block it, so the
// handler may run beside the main thread: both are atomic (lock-free, and
// so safe in a handler).
std::atomic<int> g_requested{0};
std::atomic<int> g_write_end{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnEndSignal(int) {
  const int saved = errno;
  g_requested.store(1);
  const char byte = 1;
  // A full pipe already holds a request: the byte is not needed.
  (void)::write(g_write_end.load(), &byte, 1);
  errno = saved;
}

}  // namespace

EndRequests::EndRequests() {
  if (g_write_end.load() >= 0) throw std::logic_error("EndRequests: one object at a time");
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::runtime_error("EndRequests: no pipe for the end requests");
  read_end_ = ends[0];
  g_write_end.store(ends[1]);
  g_requested.store(0);
  notifier_ = new QSocketNotifier(read_end_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    char bytes[64];
    while (::read(read_end_, bytes, sizeof bytes) > 0) {
    }
    Request();
  });
  // The manager's argument is not needed: the program ends without asking.
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    connect(gui, &QGuiApplication::commitDataRequest, this, [this] {
      g_requested.store(1);
      Request();
    });
  TakeSignals();
}

void EndRequests::TakeSignals() {
  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < kSignals.size(); ++i) {
    ::sigaction(kSignals[i], nullptr, &earlier_[i]);
    if (earlier_[i].sa_handler == SIG_IGN) continue;  // nohup and the like
    caught_[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
  }
}

EndRequests::~EndRequests() {
  for (size_t i = 0; i < kSignals.size(); ++i)
    if (caught_[i]) ::sigaction(kSignals[i], &earlier_[i], nullptr);
  delete notifier_;
  ::close(read_end_);
  ::close(g_write_end.exchange(-1));
  g_requested.store(0);
}

bool EndRequests::Pending() { return g_requested.load() != 0; }

void EndRequests::Request() {
  if (OnRequest) OnRequest();
}

}  // namespace qv
