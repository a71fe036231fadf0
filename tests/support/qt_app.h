// The one QApplication of a test executable, made on first use; tests that
// build widgets or run queued calls ask for it.
#pragma once

#include <QApplication>
#include <QCoreApplication>

namespace qvtest {

inline QApplication& App() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  static int argc = 1;
  static char name[] = "quorvel-test";
  static char* argv[] = {name, nullptr};
  // The test binaries run without a display when started directly, not only
  // under ctest: without a platform chosen by the caller, widgets draw offscreen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Never destroyed: Qt's own statics are gone by the time static objects
  // would be torn down.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Runs the queued calls (the grids' deferred rebuilds).
inline void RunPending() {
  App();
  QCoreApplication::processEvents();
}

}  // namespace qvtest
