// Tables of the program made by the engine in a temporary folder, for the
// tests of the application's logic: no widgets, no main window.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/logic/app_tables.h"
#include "app/logic/table_layouts.h"
#include "tables/component/dbf_dataset.h"

namespace logic_test {

class LogicFixture : public ::testing::Test {
 protected:
  static constexpr const char* kKey = "logic-test-key";

  LogicFixture() { tables_.SetPassword(kKey); }
  ~LogicFixture() override {
    for (int i = 0; i < qv::kTableCount; ++i) tables_.Close(qv::TableId(i));
  }

  // Creates the empty table of the program's layout and opens it.
  TDataSet& Make(qv::TableId id) {
    const QString path = dir_.filePath(QString::fromLatin1(qv::InfoOf(id).file));
    {
      qv::AppTables maker;
      qv::CreateLayoutTable(maker.Table(id), *qv::FindTableLayout(qv::InfoOf(id).file),
                            path.toStdString(), kKey);
    }
    tables_.Open(id, path);
    return tables_.Table(id);
  }

  QString Folder(const QString& name) {
    QDir(dir_.path()).mkpath(name);
    return dir_.filePath(name);
  }
  void Touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
  }

  QTemporaryDir dir_;
  qv::AppTables tables_;
};

}  // namespace logic_test
