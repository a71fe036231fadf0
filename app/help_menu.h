// The Help menu and the help buttons of the Administration page: the
// program's documents (Readme.txt, error.log, usermanual.pdf in the program
// folder), a support mail, a bug report mail, the product's web page, the
// about box Taboutfrm and the update check.
//
// The program never updates itself and never downloads anything: the update
// check starts the updater Kestrowl.exe, and only when that file lies in
// the program folder, as a program with an argument list (no shell):
//     "/URL:" + server address + "quorvel.dat"   [, "/SILENT"]
// The server address is a line of servers.txt in the program folder (one
// base address per line, read as a text file of the program). A fresh
// installation has neither file, so both update commands stay disabled.
//
// The server line is drawn by the program's own pseudo-random generator,
// whose 32-bit state is 0 at every start: each draw sets
// state := state * 134775813 + 1 (mod 2^32) and answers (n * state) / 2^32
// for n lines, so the first check of a run takes the first line.
#pragma once

#include <QAction>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <memory>

#include "app/record_forms.h"

namespace qv {

// The version items of the program file.
QString FileVersion();
QString ProductVersion();

inline constexpr const char* kUpdaterFileName = "Kestrowl.exe";
inline constexpr const char* kServerListFileName = "servers.txt";
inline constexpr const char* kSupportAddress = "support@example.com";
inline constexpr const char* kProductWebPage = "https://www.example.com/quorvel";

// The support mail link: "mailto:" + address with the subject (encoded)
// and an empty body.
QUrl SupportMailLink(const QString& subject);

// The program's pseudo-random generator (state 0 at every start).
class ProgramRandom {
 public:
  // A number from 0 to n - 1 (0 for n = 0).
  int Next(int n);

 private:
  uint32_t state_ = 0;
};

// The about box "About".
class Taboutfrm : public RecordForm {
 public:
  explicit Taboutfrm(RecordContext& context, QWidget* parent = nullptr);

  QPlainTextEdit* aboutlist;
  QPushButton* okbtn;

  void FormShow() override;
  void okbtnClick() { accept(); }
};

class HelpMenu {
 public:
  // The menu items are children of `owner` (the main window).
  HelpMenu(RecordContext& context, Taboutfrm& about, QObject* owner = nullptr);
  ~HelpMenu();
  HelpMenu(const HelpMenu&) = delete;
  HelpMenu& operator=(const HelpMenu&) = delete;

  // The Help menu's items, in the menu's order; the main window puts them
  // in its menu. "About" also serves the top panel's "About".
  QAction* Website1;
  QAction* Email1;
  QAction* Reportabug1;
  QAction* Checkforupdates1;
  QAction* Errors1;
  QAction* Readme1;
  QAction* About1;

  // The main window's hidden server list and its selected line (-1: none).
  void BindServerList(QStringList* lines, int* selected);

  void Website1Click();
  void Email1Click();
  void Reportabug1Click();
  void Checkforupdates1Click();
  void Errors1Click();
  void Readme1Click();
  void About1Click();
  void usermanualbtnClick();
  // The silent check of the start-up timer.
  void CheckUpdate();

 private:
  void OpenProgramFile(const QString& name);
  QString UpdaterPath() const;
  QString DrawServer();

  RecordContext& ctx_;
  Taboutfrm& about_;
  QStringList own_lines_;
  int own_selected_ = -1;
  QStringList* lines_ = &own_lines_;
  int* selected_ = &own_selected_;
  ProgramRandom random_;
  QPointer<QObject> commands_;  // owns the menu items
};

}  // namespace qv
