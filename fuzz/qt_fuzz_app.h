// The one QApplication of a fuzz target that needs fonts or widgets, made
// offscreen at start.
#pragma once

#include <QApplication>

namespace fuzz {

inline void StartQt() {
  if (QCoreApplication::instance() != nullptr) return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "quorvel-fuzz";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);  // lives as long as the process
}

}  // namespace fuzz
