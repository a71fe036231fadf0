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
//
// The pipe is made once and kept open until the process ends. A handler
// that read the write end just before an object went away may still write
// after it: had the descriptor been closed, its number could by then name a
// file opened meanwhile, and the byte would land in that file.
std::atomic<int> g_requested{0};
std::atomic<int> g_write_end{-1};
static_assert(std::atomic<int>::is_always_lock_free);
int g_read_end = -1;
bool g_watching = false;

extern "C" void OnEndSignal(int) {
  const int saved = errno;
  g_requested.store(1);
  const char byte = 1;
  // A full pipe already holds a request: the byte is not needed.
  (void)::write(g_write_end.load(), &byte, 1);
  errno = saved;
}

void DrainPipe() {
  char bytes[64];
  while (::read(g_read_end, bytes, sizeof bytes) > 0) {
  }
}

}  // namespace

EndRequests::EndRequests() {
  if (g_watching) throw std::logic_error("EndRequests: one object at a time");
  if (g_read_end < 0) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
      throw std::runtime_error("EndRequests: no pipe for the end requests");
    g_read_end = ends[0];
    g_write_end.store(ends[1]);
  }
  g_watching = true;
  // Bytes of an earlier object's requests are not this one's.
  DrainPipe();
  g_requested.store(0);
  notifier_ = new QSocketNotifier(g_read_end, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    DrainPipe();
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
  DrainPipe();
  g_requested.store(0);
  g_watching = false;
}

bool EndRequests::Pending() { return g_requested.load() != 0; }

void EndRequests::Request() {
  if (OnRequest) OnRequest();
}

}  // namespace qv
