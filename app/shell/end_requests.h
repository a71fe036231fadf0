// Requests to end the program that come from outside it: SIGTERM (shutdown,
// `kill`), SIGHUP (the terminal or the session is gone), SIGINT (Ctrl+C in
// the terminal the program was started from) and the session manager's
// request to save before the desktop session ends.
//
// A signal handler may do nothing but async-signal-safe work: it sets a flag
// and writes one byte to a pipe of its own. The main thread reads the pipe
// through a socket notifier, so the request reaches the program as an event
// of its message loop, where the program can end as its Exit command does.
// A signal that was ignored when the program started (as `nohup` leaves
// SIGHUP) stays ignored.
#pragma once

#include <signal.h>

#include <QObject>
#include <array>
#include <functional>

class QSocketNotifier;

namespace qv {

class EndRequests : public QObject {
 public:
  // Catches the three signals and listens for the session's end; one object
  // at a time per process, made after the application object.
  EndRequests();
  // Gives the signals back their earlier handling.
  ~EndRequests() override;
  EndRequests(const EndRequests&) = delete;
  EndRequests& operator=(const EndRequests&) = delete;

  // Runs in the main thread from the message loop at each request (a
  // second signal calls it again: the callee decides what that changes).
  std::function<void()> OnRequest;

  // A request has come, also before the message loop could notice it (a
  // signal during the start-up).
  static bool Pending();

 private:
  void TakeSignals();
  void Request();

  static constexpr std::array<int, 3> kSignals{SIGTERM, SIGHUP, SIGINT};
  std::array<struct sigaction, kSignals.size()> earlier_{};
  std::array<bool, kSignals.size()> caught_{};
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace qv
