/*
 * Installs the formats and an application object that passes each event delivery through
 * DeliverGuarded.
 */
#include "app/application.h"

#include <clocale>

#include "app/error_log.h"
#include "platform/ui/clock.h"
#include "platform/ui/date_box.h"

namespace qv {

FormatSettings InstallSystemFormats() {
  const FormatSettings formats = SystemFormatSettings();
  SetDefaultFormatSettings(formats);
  SetProgramDatePattern(QtDatePattern(formats));
  return formats;
}

QuorvelApplication::QuorvelApplication(int& argc, char** argv) : QApplication(argc, argv) {
  std::setlocale(LC_NUMERIC, "C");
}

bool DeliverGuarded(Interaction* ui, const std::function<bool()>& deliver) {
  try {
    return deliver();
  } catch (...) {
    // With no Interaction set, the exception is dropped without display and the event counts as
    // not handled.
    if (ui != nullptr) ShowUncaughtException(*ui);
    return false;
  }
}

bool QuorvelApplication::notify(QObject* receiver, QEvent* event) {
  return DeliverGuarded(ui_, [&] { return QApplication::notify(receiver, event); });
}

}  // namespace qv
