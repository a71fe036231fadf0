// The application object of the running program, with the one handler for
// exceptions that no event handler caught: none of them crosses the event
// loop; each is shown by the default error display and the program goes on.
#pragma once

#include <QApplication>
#include <functional>

#include "platform/ui/interaction.h"

namespace qv {

// Runs one delivery of an event; an exception it lets out is shown through
// `ui` (when there is one) and the event counts as not handled.
bool DeliverGuarded(Interaction* ui, const std::function<bool()>& deliver);

class QuorvelApplication : public QApplication {
 public:
  QuorvelApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  void SetInteraction(Interaction* ui) { ui_ = ui; }

  bool notify(QObject* receiver, QEvent* event) override;

 private:
  Interaction* ui_ = nullptr;
};

}  // namespace qv
