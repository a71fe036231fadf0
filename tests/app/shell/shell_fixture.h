// A program folder of its own for each test, the application state on it
// with scripted answers and a fixed clock, and the main window started on it.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QTimerEvent>
#include <memory>
#include <utility>
#include <vector>

#include "app/administration_page.h"
#include "app/app_state.h"
#include "app/audit_log.h"
#include "app/installation.h"
#include "app/interface_language.h"
#include "app/logic/record_access.h"
#include "app/shell/main_window.h"
#include "app/shell/users_forms.h"
#include "platform/text/text_file.h"
#include "platform/ui/clock.h"
#include "platform/ui/scripted_interaction.h"
#include "tables/component/dbf_dataset.h"
#include "tests/support/qt_app.h"
#include "tests/support/stepping_clock.h"

namespace shell_test {

using qvtest::App;

inline FormatSettings TestFormats() {
  FormatSettings f;
  f.DateSeparator = '.';
  f.TimeSeparator = ':';
  f.ShortDateFormat = "dd.mm.yyyy";
  f.LongTimeFormat = "hh:nn:ss";
  return f;
}

class ShellFixture : public ::testing::Test {
 public:
  ShellFixture()
      : clock_(QDateTime(QDate(2026, 12, 14), QTime(9, 30, 5))),
        formats_(TestFormats()),
        state_(std::make_unique<qv::AppState>(dir_.path(), ui_, clock_, formats_)) {
    App();
  }
  // A language a test chose does not outlast it.
  ~ShellFixture() override { qv::ApplyInterfaceLanguage(QString(), QString()); }

  QString Folder() const { return dir_.path(); }
  QString File(const QString& name) const { return dir_.filePath(name); }

  // An open table of the application state.
  TDataSet& Tbl(qv::TableId id) { return state_->Tables().Table(id); }
  // The audit log's rows: category and text.
  std::vector<std::pair<QString, QString>> Audit() {
    std::vector<std::pair<QString, QString>> out;
    TDataSet& log = Tbl(qv::TableId::logdb);
    for (log.First(); !log.Eof(); log.Next())
      out.push_back(
          {qv::FieldText(log, qv::kLogCategoryField), qv::FieldText(log, qv::kLogTextField)});
    return out;
  }

  // A fresh installation made by the installation builder: the data
  // folders, the empty tables, the message table and the table key.
  void MakeInstallation() {
    if (Exists(qv::kTableKeyFileName)) return;
    qv::InstallOptions options;
    options.folder = Folder().toStdString();
    qv::BuildInstallation(options);
  }
  std::string Key() const { return qv::ReadTableKey(File(qv::kTableKeyFileName)); }
  QString Table(const char* file) const { return File(QStringLiteral("database/") + file); }

  // Every record of a closed table as texts by field position, read with
  // the installation's key (deleted records hidden, as the program reads).
  std::vector<std::vector<std::string>> Records(const QString& path) const {
    TXBDBFNTX table;
    table.SetDBFFileName(path.toStdString());
    table.AccessMode().SetAccessMode(0x02);
    table.SetSetDeleted(true);
    table.SetTrimCType(true);
    table.Crypt().SetCryptMethod(cmGost);
    table.Crypt().SetPassword(Key());
    table.Crypt().SetActive(true);
    table.Open();
    std::vector<std::vector<std::string>> rows;
    for (table.First(); !table.Eof(); table.Next()) {
      std::vector<std::string> row;
      for (int i = 0; i < table.FieldCount(); ++i) row.push_back(table.Fields()[i]->AsString());
      rows.push_back(row);
    }
    table.Close();
    return rows;
  }
  // Appends one record to a closed table: texts by field position.
  void AppendRecord(const QString& path, const std::vector<std::pair<int, std::string>>& values,
                    bool deleted = false) {
    TXBDBFNTX table;
    table.SetDBFFileName(path.toStdString());
    table.AccessMode().SetAccessMode(0x02);
    table.Crypt().SetCryptMethod(cmGost);
    table.Crypt().SetPassword(Key());
    table.Crypt().SetActive(true);
    table.Open();
    table.Append();
    for (const auto& [position, text] : values) table.Fields()[position]->SetAsString(text);
    table.Post();
    if (deleted) table.Delete();
    table.Close();
  }
  // Audit records of a closed log table: user, category, text.
  std::vector<std::vector<std::string>> AuditRecords() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : Records(Table("log.dbf"))) out.push_back({r[1], r[3], r[4]});
    return out;
  }

  void WriteBytes(const QString& name, const QByteArray& bytes) {
    QFile f(File(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << name.toStdString();
    f.write(bytes);
  }
  QByteArray ReadBytes(const QString& name) const {
    QFile f(File(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  bool Exists(const QString& name) const { return QFileInfo::exists(File(name)); }

  // Creates the main window and runs its start-up.
  Tmainfrm& Start() {
    window_ = std::make_unique<Tmainfrm>(*state_);
    window_->FormCreate();
    return *window_;
  }
  // The program's start as its entry makes it, on a fresh state: the users
  // and login forms exist before FormCreate; `prepare` sets up their
  // context first.
  Tmainfrm& StartWithUserForms(std::unique_ptr<qv::UserForms>& forms,
                               const std::function<void(qv::UsersContext&)>& prepare = {}) {
    forms.reset();
    window_.reset();
    state_ = std::make_unique<qv::AppState>(dir_.path(), ui_, clock_, formats_);
    window_ = std::make_unique<Tmainfrm>(*state_);
    forms = std::make_unique<qv::UserForms>(*window_, *state_);
    if (prepare) prepare(forms->Context());
    window_->FormCreate();
    return *window_;
  }
  // A fresh state and window on the same folder: the next start.
  Tmainfrm& Restart() {
    window_.reset();
    state_ = std::make_unique<qv::AppState>(dir_.path(), ui_, clock_, formats_);
    return Start();
  }

  // What the message loop does when a timer's interval has passed.
  static void Fire(QTimer* timer) {
    ASSERT_TRUE(timer->isActive());
    QTimerEvent tick(timer->timerId());
    QCoreApplication::sendEvent(timer, &tick);
  }

  qv::Settings& Config() { return state_->Config(); }
  QString Message(int n) const { return state_->Messages().Message(n); }
  QStringList ErrorLogLines() const {
    return Exists(qv::kErrorLogFileName) ? qv::ReadTextLines(File(qv::kErrorLogFileName))
                                         : QStringList();
  }

  QTemporaryDir dir_;
  ScriptedInteraction ui_;
  qvtest::SteppingClock clock_;
  FormatSettings formats_;
  std::unique_ptr<qv::AppState> state_;
  std::unique_ptr<Tmainfrm> window_;
};

}  // namespace shell_test
