// Program entry: the splash, the main window with its start-up, the message
// loop. The program takes no arguments; its folder is the folder of the
// executable.
#include <QApplication>
#include <QThread>
#include <memory>

#include "app/app_state.h"
#include "app/application.h"
#include "app/desktop_interaction.h"
#include "app/error_log.h"
#include "app/shell/end_requests.h"
#include "app/shell/main_window.h"
#include "app/shell/users_forms.h"
#include "app/splash.h"
#include "platform/db/format_settings.h"
#include "platform/ui/clock.h"

namespace {

constexpr unsigned long kSplashMilliseconds = 3000;

}  // namespace

int main(int argc, char** argv) {
  qv::QuorvelApplication app(argc, argv);
  // From here on a signal to end the program waits for the program to end
  // as its Exit command does.
  qv::EndRequests end_requests;
  qv::SystemClock clock;
  // Field texts of the engine (dates, numbers) and the date boxes follow the
  // program's formats too.
  const FormatSettings formats = qv::InstallSystemFormats();
  DesktopInteraction ui;
  app.SetInteraction(&ui);
  qv::AppState state(QCoreApplication::applicationDirPath(), ui, clock, formats);
  // Ends the message loop directly: no close question is asked again.
  state.OnTerminate = [] { QCoreApplication::exit(0); };

  std::unique_ptr<Tsplash> splash;
  std::unique_ptr<Tmainfrm> main_window;
  std::unique_ptr<qv::UserForms> user_forms;  // goes before the main window
  end_requests.OnRequest = [&main_window] {
    if (main_window) main_window->EndOnRequest();
  };
  try {
    splash = std::make_unique<Tsplash>();
    splash->show();
    splash->repaint();
    QApplication::processEvents();
    QThread::msleep(kSplashMilliseconds);
    QApplication::setApplicationName(QStringLiteral("Quorvel"));

    main_window = std::make_unique<Tmainfrm>(state);
    mainfrm = main_window.get();
    ui.SetParent(main_window.get());
    // The users and login forms exist before the start-up, so a login it
    // asks for can be shown even when a later start-up step fails.
    user_forms = std::make_unique<qv::UserForms>(*main_window, state);
    main_window->FormCreate();
    // The record dialogs and the other forms are created here, after the
    // main window, in the order of their commands.
  } catch (...) {
    qv::ShowUncaughtException(ui);
  }
  splash.reset();
  if (!main_window) return 1;
  // Start-up ended the program (a required login that can't be done, the
  // tables held by another copy): the window is never shown.
  if (state.TerminateRequested()) return 1;
  // A request to end that came during the start-up (the message loop
  // notices the signal and ends the program) shows no window.
  if (!qv::EndRequests::Pending()) main_window->show();
  const int result = app.exec();
  main_window->FinishEndOnRequest();
  return result;
}
