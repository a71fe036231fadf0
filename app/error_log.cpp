#include "app/error_log.h"

#include <QFile>
#include <QFileInfo>
#include <new>

#include "app/mess_dlgs.h"
#include "platform/sys/exceptions.h"
#include "platform/sys/file_replacement.h"
#include "platform/text/ansi_text.h"
#include "platform/text/text_file.h"

namespace qv {

QString ErrorLogLine(const QString& tag, const QDateTime& moment, const FormatSettings& formats,
                     const QString& class_name, const QString& message) {
  return tag + ShortDateText(moment, formats) + u'/' + LongTimeText(moment, formats) + u'/' +
         class_name + u'/' + message;
}

ErrorLog::ErrorLog(QString file_path, const Clock& clock, const FormatSettings& formats)
    : file_path_(std::move(file_path)), clock_(clock), formats_(formats) {}

void ErrorLog::Load() {
  lines_.clear();
  unsaved_.clear();
  if (QFileInfo::exists(file_path_)) lines_ = ReadTextLines(file_path_);
}

void ErrorLog::Clear() {
  lines_.clear();
  unsaved_.clear();
}

void ErrorLog::Append(const QString& tag, const QString& class_name, const QString& message) {
  const QString line = ErrorLogLine(tag, clock_.Now(), formats_, class_name, message);
  lines_.append(line);
  unsaved_.append(line);
}

void ErrorLog::Save() {
  // The file as it is now, whoever wrote it last (another copy of the program
  // appends to it too), followed by the lines this run has not saved yet:
  // no save drops a line that another one stored. The file's lock keeps
  // another process's save from slipping between the read and the
  // replacement. A file that can't be read raises EFOpenError and stays as it
  // is; the unsaved lines wait for the next save.
  const xb::FileUpdateLock lock(QFile::encodeName(file_path_).toStdString());
  QStringList lines;
  if (QFileInfo::exists(file_path_)) lines = ReadTextLines(file_path_);
  lines += unsaved_;
  WriteTextLines(file_path_, lines);
  lines_ = lines;
  unsaved_.clear();
}

CaughtError DescribeCurrentException() {
  try {
    throw;
  } catch (const Exception& e) {
    return {QString::fromStdString(e.ClassName()), FromEngineText(e.Message())};
  } catch (const std::bad_alloc&) {
    return {QStringLiteral("EOutOfMemory"), QStringLiteral("Out of memory")};
  } catch (const std::exception& e) {
    return {QStringLiteral("Exception"), FromEngineText(e.what())};
  } catch (...) {
    return {QStringLiteral("Exception"), QStringLiteral("Unknown exception")};
  }
}

bool RunGuarded(Interaction& ui, ErrorLog& log, const QString& tag,
                const std::function<void()>& handler, ErrorBox box, ErrorLogSaving saving) {
  try {
    handler();
    return true;
  } catch (...) {
    const CaughtError error = DescribeCurrentException();
    try {
      const QString text = error.class_name + QStringLiteral(": ") + error.message;
      if (box == ErrorBox::MessageDialog)
        MessDlgs::MessageDlg(ui, text, mtError, {mbOK}, 0);
      else
        ui.StandardMessageDlg(text, mtError, {mbOK}, 0);
      log.Append(tag, error.class_name, error.message);
      if (saving == ErrorLogSaving::Save) log.Save();
    } catch (...) {
      // Saving the log failed (or the box itself): what is left is the
      // default error display.
      ShowUncaughtException(ui);
    }
    return false;
  }
}

void ShowUncaughtException(Interaction& ui) {
  try {
    ui.ShowException(DescribeCurrentException().message);
  } catch (...) {
    // Nothing is left to show it with; never let it reach the event loop.
  }
}

}  // namespace qv
