// The error log: one line per exception that an event handler caught, kept
// in memory for the whole run and saved to error.log in the program folder
// after each logged error. Several copies of the program (a second one that
// could not start, a backup running beside it) add to the one file: a save
// adds this run's new lines to the file as it is then.
//
// Line: the handler's tag (which itself ends with "/"), the date in the short
// date format, "/", the time in the long time format, "/", the exception's
// class name, "/", the exception's message, with nothing in between, e.g.
//   ProductFrmOKBtn/14.12.2026/09:30:05/EDatabaseError/Field 'X' not found
// error.log is a text file of the program's convention: byte order mark
// FF FE, UTF-16 little-endian lines, each ended by CR LF. It is replaced
// atomically on every save, under the file's update lock.
//
// RunGuarded is the guard every event handler that works on tables or files
// runs its body in: an exception ends the body, shows "Class: message" in an
// error box with OK, appends the line with the handler's tag and saves the
// log. No exception leaves it.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "platform/ui/clock.h"
#include "platform/ui/interaction.h"

namespace qv {

inline constexpr const char* kErrorLogFileName = "error.log";

QString ErrorLogLine(const QString& tag, const QDateTime& moment, const FormatSettings& formats,
                     const QString& class_name, const QString& message);

class ErrorLog {
 public:
  ErrorLog(QString file_path, const Clock& clock, const FormatSettings& formats);

  const QString& FilePath() const { return file_path_; }
  const QStringList& Lines() const { return lines_; }

  // Start-up: the lines of error.log when the file exists, else none.
  // Raises EFOpenError when the file exists and can't be read.
  void Load();
  void Clear();
  // Appends the line for an exception caught now by the handler `tag`.
  void Append(const QString& tag, const QString& class_name, const QString& message);
  // Adds the lines appended since the last save to error.log as the file is
  // now (another copy of the program may have added to it meanwhile) and
  // replaces the file; the memory then holds the file's lines. Raises
  // EFOpenError when the file exists and can't be read (it then stays as it
  // is) and EFCreateError when it can't be written.
  void Save();

 private:
  QString file_path_;
  const Clock& clock_;
  const FormatSettings& formats_;
  QStringList lines_;
  QStringList unsaved_;  // appended since the last save
};

// Class name and message of the exception being handled (call inside a
// catch block): Exception and its descendants report their own class name;
// std::bad_alloc reads as EOutOfMemory, any other exception as Exception.
struct CaughtError {
  QString class_name;
  QString message;
};
CaughtError DescribeCurrentException();

// Which box shows a caught error: the main window's handlers use the
// program's message dialog, the record dialogs the standard box.
enum class ErrorBox { MessageDialog, StandardBox };
// Three delete handlers append their line and leave the saving to the next
// handler that saves.
enum class ErrorLogSaving { Save, AppendOnly };

// Runs `handler`; answers true when it ran through without an exception.
bool RunGuarded(Interaction& ui, ErrorLog& log, const QString& tag,
                const std::function<void()>& handler, ErrorBox box = ErrorBox::MessageDialog,
                ErrorLogSaving saving = ErrorLogSaving::Save);

// The application-wide handler for an exception no guard caught (call inside
// a catch block): the default error display with the message.
void ShowUncaughtException(Interaction& ui);

}  // namespace qv
