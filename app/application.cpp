#include "app/application.h"

#include "app/error_log.h"

namespace qv {

bool DeliverGuarded(Interaction* ui, const std::function<bool()>& deliver) {
  try {
    return deliver();
  } catch (...) {
    if (ui != nullptr) ShowUncaughtException(*ui);
    return false;
  }
}

bool QuorvelApplication::notify(QObject* receiver, QEvent* event) {
  return DeliverGuarded(ui_, [&] { return QApplication::notify(receiver, event); });
}

}  // namespace qv
