// The application object of the running program, with the one handler for
// exceptions that no event handler caught: none of them crosses the event
// loop; each is shown by the default error display and the program goes on.
#pragma once

#include <QApplication>
#include <functional>

#include "platform/db/format_settings.h"
#include "platform/ui/interaction.h"

namespace qv {

// Runs one delivery of an event; an exception it lets out is shown through
// `ui` (when there is one) and the event counts as not handled.
bool DeliverGuarded(Interaction* ui, const std::function<bool()>& deliver);

// The application object takes the user's locale for everything of the C
// library but numbers: the engine's number texts (table fields, index keys,
// the text forms of numbers) are written and read in the C library's plain
// form with "." and put the user's separator in themselves, so the C
// library's number category stays "C" (else "62,5" would read as 62 and a
// table field would be written with a comma under a German locale).
// The program's formats under the system locale (ProgramFormatSettings),
// made the engine's default formats and the date boxes' format. Called once
// at start, after the application object exists.
FormatSettings InstallSystemFormats();

class QuorvelApplication : public QApplication {
 public:
  QuorvelApplication(int& argc, char** argv);
  void SetInteraction(Interaction* ui) { ui_ = ui; }

  bool notify(QObject* receiver, QEvent* event) override;

 private:
  Interaction* ui_ = nullptr;
};

}  // namespace qv
