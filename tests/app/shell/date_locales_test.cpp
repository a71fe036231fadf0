// Dates under the locales the program meets: every date it writes, it reads
// back, and a package file written under one locale reads under another.
//
// The locale is a real input here. Each case runs this test program again
// with LANG set to the locale (and no LC_* variables), where the child builds
// the application object and takes its formats the way the program does
// (the C library's setlocale through the application object, QLocale's
// system locale, InstallSystemFormats), then works the real main window:
// a package item with a picked and a typed date, saved and read after a
// restart; the grid's date text imported from a CSV file; a date typed into
// the product dialog, stored and shown again. The parent checks what each
// child reports.
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTextStream>
#include <QToolButton>
#include <clocale>

#include "app/application.h"
#include "app/imports.h"
#include "app/logic/record_fields.h"
#include "app/product_dialog.h"
#include "app/product_page.h"
#include "app/settings.h"
#include "packages/document_dialog.h"
#include "packages/package_item_dialog.h"
#include "platform/ui/date_box.h"
#include "tests/app/shell/window_fixture.h"
#include "tests/packages/logic/package_fixture.h"
#include "tests/support/typed_keys.h"

namespace {

using namespace qv;

// What the child does, set by the parent.
constexpr const char* kChildVariable = "QUORVEL_DATE_CHILD";  // the report file
constexpr const char* kWriteVariable = "QUORVEL_DATE_WRITE";  // copy the package here
constexpr const char* kReadVariable = "QUORVEL_DATE_READ";    // read this package file

const QDate kPicked(2026, 11, 30);  // picked from the calendar
const QDate kTyped(2026, 1, 5);     // typed with the keyboard (day and month both below 13)
const QDate kDeadline(2027, 3, 4);

// Types `text` into a date box as a user would: the first section selected,
// then one key per character, then Enter.
void TypeDate(QDateTimeEdit* edit, const QString& text) {
  edit->setFocus();
  qvtest::TypeIntoDateBox(edit, text);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Enter, Qt::NoModifier);
  QCoreApplication::sendEvent(edit, &enter);
}

class DateLocaleChild : public pkgwin::WindowFixture {
 public:
  static void SetUpTestSuite() {
    if (qEnvironmentVariableIsEmpty(kChildVariable)) return;
    // The program's own application object, before any other.
    static int argc = 1;
    static char name[] = "quorvel";
    static char* argv[] = {name, nullptr};
    static auto* app = new QuorvelApplication(argc, argv);
    (void)app;
  }

 protected:
  void Report(const QString& line) { report_ << line << '\n'; }

  QString Shown(const QDate& date) const {
    return QString::fromLatin1(DateToStr(TDateTime(QDate(1899, 12, 30).daysTo(date)), formats_));
  }

  QStringList UnreadableMessages() const {
    QStringList out;
    for (const QString& text : ui_.BoxTexts())
      if (text.contains(QStringLiteral("no date in any form"))) out << text;
    return out;
  }

  // The grid text of a product field of the current row's record.
  QString ProductGridText(const char* field) {
    DataGrid* grid = window_->productgrid;
    shell_test::App().processEvents();
    grid->Model().SyncNow();
    for (int c = 0; c < grid->model()->columnCount(); ++c)
      if (grid->model()->headerData(c, Qt::Horizontal).toString() == QLatin1String(field))
        return grid->model()->index(0, c).data().toString();
    return QStringLiteral("<no column %1>").arg(QLatin1String(field));
  }

  void PackageItemSavedAndReadAfterRestart() {
    Select(0);
    PutFile("packages/plan.pdf", "plan");
    Then<Tpackagefrm>([this](Tpackagefrm& f) {
      f.groupname->setEditText("Control Plan");
      f.itemname->setEditText("Plan");
      f.filename->setText("\\plan.pdf");
      f.filedate->setDate(kPicked);
      TypeDate(f.createdon, kTyped.toString(ProgramDatePattern()));
      EXPECT_EQ(f.createdon->date(), kTyped) << f.createdon->text().toStdString();
      f.okbtnClick();
    });
    Package().newitembtn->click();
    ASSERT_EQ(Grid().Model().RowCount(), 1);
    const PackageRows rows = Grid().Model().Rows();
    EXPECT_EQ(rows[0].file_date, EncodeDate(2026, 11, 30));
    EXPECT_EQ(rows[0].created_on, EncodeDate(2026, 1, 5));
    const QString grid_text = Grid().model()->index(0, kFileDateColumn).data().toString();
    EXPECT_EQ(grid_text, Shown(kPicked));
    Report("grid " + grid_text);
    ui_.AnswerBox(mrYes);
    Package().savepackagebtn->click();
    EXPECT_FALSE(Package().Changed());

    Relaunch();
    Select(0);
    EXPECT_EQ(Grid().Model().Rows(), rows);
    EXPECT_FALSE(Package().Changed());
    EXPECT_TRUE(UnreadableMessages().isEmpty()) << UnreadableMessages().join('\n').toStdString();
    if (!qEnvironmentVariableIsEmpty(kWriteVariable)) {
      QFile::remove(qEnvironmentVariable(kWriteVariable));
      ASSERT_TRUE(
          QFile::copy(Folder("packages") + "/P-1_1.ppap", qEnvironmentVariable(kWriteVariable)));
    }
  }

  void GridTextImportedFromCsv() {
    const QString text = Grid().model()->index(0, kFileDateColumn).data().toString();
    QStringList header, row;
    for (int i = 0; i < 21; ++i) header << QStringLiteral("C%1").arg(i);
    row << "CSV-1"
        << "1"
        << "Approved"
        << ""
        << ""
        << ""
        << ""
        << ""
        << "" << text << ""
        << ""
        << ""
        << ""
        << "True"
        << ""
        << ""
        << ""
        << ""
        << ""
        << "";
    const QString csv = PutFile("import/dates.csv",
                                (header.join(',') + "\r\n" + row.join(',') + "\r\n").toLatin1());
    ui_.Clear();
    ui_.AnswerChooser(csv);
    window_->imports->importcsvbtnClick();
    std::optional<QDate> imported;
    TDataSet& db = Tbl(TableId::productdb);
    WalkAllRecords(db, [&] {
      if (FieldText(db, product_fields::PARTNUMBER) == "CSV-1")
        imported = FieldDate(db, product_fields::CREATEDON);
    });
    EXPECT_EQ(imported, kPicked) << ui_.BoxTexts().join('\n').toStdString();
  }

  void ProductDialogDateStoredAndShown() {
    Select(0);
    Then<Tproductfrm>([this](Tproductfrm& f) {
      f.status->setEditText("Approved");
      TypeDate(f.deadline->Editor(), kDeadline.toString(ProgramDatePattern()));
      EXPECT_TRUE(f.deadline->Checked());
      f.okbtnClick();
    });
    window_->products->editproductbtnClick();
    Select(0);
    EXPECT_EQ(FieldDate(Tbl(TableId::productdb), product_fields::DEADLINE), kDeadline);
    const QString grid_text = ProductGridText("DEADLINE");
    EXPECT_EQ(grid_text, Shown(kDeadline));
    QString box_text;
    Then<Tproductfrm>([&](Tproductfrm& f) {
      EXPECT_TRUE(f.deadline->Checked());
      box_text = f.deadline->Editor()->text();
      f.cancelbtnClick();
    });
    window_->products->editproductbtnClick();
    EXPECT_EQ(box_text, Shown(kDeadline));
    Report("product " + grid_text + " " + box_text);
  }

  // A package file written under another locale, as the package of P-2.
  void ReadOtherLocalesPackage() {
    ASSERT_TRUE(
        QFile::copy(qEnvironmentVariable(kReadVariable), Folder("packages") + "/P-2_1.ppap"));
    ui_.Clear();
    Select(1);
    ASSERT_EQ(Grid().Model().RowCount(), 1);
    EXPECT_EQ(Grid().Model().Row(0).file_date, EncodeDate(2026, 11, 30));
    EXPECT_EQ(Grid().Model().Row(0).created_on, EncodeDate(2026, 1, 5));
    EXPECT_TRUE(UnreadableMessages().isEmpty()) << UnreadableMessages().join('\n').toStdString();
    Report("read " + Grid().model()->index(0, kFileDateColumn).data().toString());
  }

  QString report_text_;
  QTextStream report_{&report_text_};
};

TEST_F(DateLocaleChild, RunsUnderTheLocaleItIsGiven) {
  if (qEnvironmentVariableIsEmpty(kChildVariable)) GTEST_SKIP() << "run by DateLocales";
  formats_ = InstallSystemFormats();
  Report(QStringLiteral("formats %1 %2 %3 %4")
             .arg(QString::fromStdString(formats_.ShortDateFormat))
             .arg(QChar(formats_.DateSeparator))
             .arg(QString::fromStdString(formats_.LongTimeFormat))
             .arg(QChar(formats_.TimeSeparator)));
  Open();
  if (!qEnvironmentVariableIsEmpty(kReadVariable)) {
    ReadOtherLocalesPackage();
  } else {
    PackageItemSavedAndReadAfterRestart();
    GridTextImportedFromCsv();
    ProductDialogDateStoredAndShown();
  }
  QFile out(qEnvironmentVariable(kChildVariable));
  ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
  out.write(report_text_.toUtf8());
}

// --- the parent ----------------------------------------------------------------------

struct ChildRun {
  QString locale;
  QString write, read;  // package files to write to or read from
  std::unique_ptr<QProcess> process;
  QString report;
};

class DateLocales : public ::testing::Test {
 protected:
  static bool Installed(const char* locale) {
    const std::string saved = std::setlocale(LC_TIME, nullptr);
    const bool ok = std::setlocale(LC_TIME, locale) != nullptr;
    std::setlocale(LC_TIME, saved.c_str());
    return ok;
  }

  // Runs the children at once and waits for them all.
  void RunAll(std::vector<ChildRun>& runs) {
    for (ChildRun& run : runs) {
      ASSERT_TRUE(Installed(run.locale.toLatin1().constData()))
          << run.locale.toStdString() << " is not installed (Debian: locales-all)";
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      for (const QString& key : env.keys())
        if (key.startsWith("LC_") || key == "LANGUAGE") env.remove(key);
      env.insert("LANG", run.locale);
      env.insert("QT_QPA_PLATFORM", "offscreen");
      env.insert(kChildVariable, dir_.filePath(run.locale + run.read.section('/', -1) + ".txt"));
      if (!run.write.isEmpty()) env.insert(kWriteVariable, run.write);
      if (!run.read.isEmpty()) env.insert(kReadVariable, run.read);
      run.process = std::make_unique<QProcess>();
      run.process->setProcessEnvironment(env);
      run.process->setProcessChannelMode(QProcess::MergedChannels);
      run.process->start(QCoreApplication::applicationFilePath(),
                         {"--gtest_filter=DateLocaleChild.*"});
    }
    for (ChildRun& run : runs) {
      run.process->waitForFinished(300000);
      const QString output = QString::fromUtf8(run.process->readAll());
      EXPECT_EQ(run.process->exitCode(), 0) << run.locale.toStdString() << ":\n"
                                            << output.toStdString();
      QFile report(run.process->processEnvironment().value(kChildVariable));
      report.open(QIODevice::ReadOnly);
      run.report = QString::fromUtf8(report.readAll());
    }
  }

  QTemporaryDir dir_;
};

TEST_F(DateLocales, EveryDateTheProgramWritesReadsBackUnderEveryLocale) {
  qvtest::App();
  struct Case {
    const char* locale;
    const char* formats;  // the program's date and time formats there
    const char* shown;    // 30 November 2026 as the program shows it
  };
  const Case cases[] = {
      {"C", "dd/mm/yyyy . hh:nn:ss :", "30.11.2026"},
      {"C.UTF-8", "dd/mm/yyyy . hh:nn:ss :", "30.11.2026"},
      {"POSIX", "dd/mm/yyyy . hh:nn:ss :", "30.11.2026"},
      {"en_US.UTF-8", "m/d/yyyy / hh:nn:ss :", "11/30/2026"},
      {"en_GB.UTF-8", "dd/mm/yyyy / hh:nn:ss :", "30/11/2026"},
      {"de_DE.UTF-8", "dd/mm/yyyy . hh:nn:ss :", "30.11.2026"},
      {"fr_FR.UTF-8", "dd/mm/yyyy / hh:nn:ss :", "30/11/2026"},
      {"hu_HU.UTF-8", "dd/mm/yyyy . h:nn:ss :", "30.11.2026"},
      {"ko_KR.UTF-8", "dd/mm/yyyy . hh:nn:ss :", "30.11.2026"},
      {"ja_JP.UTF-8", "yyyy/mm/dd / hh:nn:ss :", "2026/11/30"},
      {"pl_PL.UTF-8", "d/mm/yyyy . hh:nn:ss :", "30.11.2026"},
  };
  std::vector<ChildRun> runs;
  for (const Case& c : cases) {
    ChildRun run;
    run.locale = QLatin1String(c.locale);
    run.write = dir_.filePath(run.locale + ".ppap");
    runs.push_back(std::move(run));
  }
  RunAll(runs);
  for (size_t i = 0; i < runs.size(); ++i) {
    const Case& c = cases[i];
    const QStringList lines = runs[i].report.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << c.locale << ": " << runs[i].report.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("formats ") + c.formats) << c.locale;
    EXPECT_EQ(lines[1], QStringLiteral("grid ") + c.shown) << c.locale;
    // 4 March 2027 in the same form as the grid shows 30 November 2026.
    QString deadline = QString::fromLatin1(c.shown)
                           .replace(QStringLiteral("2026"), QStringLiteral("2027"))
                           .replace(QStringLiteral("30"), QStringLiteral("04"))
                           .replace(QStringLiteral("11"), QStringLiteral("03"));
    if (std::string_view(c.locale).starts_with("en_US")) deadline = "3/4/2027";
    if (std::string_view(c.locale).starts_with("pl_PL")) deadline = "4.03.2027";
    EXPECT_EQ(lines[2], "product " + deadline + " " + deadline) << c.locale;
    // Four-digit years in the file.
    const QByteArray bytes = pkgtest::Bytes(runs[i].write);
    EXPECT_TRUE(QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2),
                                   (bytes.size() - 2) / 2)
                    .contains(QLatin1String(c.shown)))
        << c.locale;
  }

  // Files carried between locales.
  const std::pair<const char*, const char*> carried[] = {
      {"de_DE.UTF-8", "C.UTF-8"},
      {"C.UTF-8", "de_DE.UTF-8"},
      {"hu_HU.UTF-8", "de_DE.UTF-8"},
      {"ja_JP.UTF-8", "en_US.UTF-8"},  // year first reads everywhere
  };
  std::vector<ChildRun> readers;
  for (const auto& [writer, reader] : carried) {
    ChildRun run;
    run.locale = QLatin1String(reader);
    run.read = dir_.filePath(QLatin1String(writer) + ".ppap");
    readers.push_back(std::move(run));
  }
  RunAll(readers);
  for (const ChildRun& run : readers)
    EXPECT_TRUE(run.report.contains("\nread "))
        << run.locale.toStdString() << " reading " << run.read.toStdString() << ":\n"
        << run.report.toStdString();
}

}  // namespace

namespace {

using namespace qv;

class PackageDates : public pkgwin::WindowFixture {
 protected:
  QString Cell(int row, int column) { return Grid().model()->index(row, column).data().toString(); }
  // Opens the in-cell editor of a date cell and presses one of its buttons.
  void PressInCell(int row, int column, const char* button) {
    EditCell(row, column);
    auto* b = Grid().viewport()->findChild<QToolButton*>(QLatin1String(button));
    ASSERT_NE(b, nullptr) << button;
    b->click();
    // The closed editor goes at once, so the next one is the only one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    shell_test::App().processEvents();
  }
  // The package page shown with one row of a package file.
  void ShowPackageRow(const QString& line) {
    Open();
    PutFile("packages/spec.pdf", "spec");
    WriteBytes("packages/P-1_1.ppap", pkgtest::Utf16File(line + "\r\n"));
    Select(0);
    window_->tabs->setCurrentWidget(Package().Widget());
    window_->show();
    shell_test::App().processEvents();
  }
  // Opens the in-cell editor of a date cell.
  void EditCell(int row, int column) {
    const QModelIndex index = Grid().model()->index(row, column);
    Grid().setCurrentIndex(index);
    Grid().edit(index);
    shell_test::App().processEvents();
  }
};

// A date cell that no form reads: one message naming the file, the row and
// the column; the package is not changed by the load; the row shows the
// text and the next save writes it back unchanged, unless a date is set.
TEST_F(PackageDates, UnreadableDateCellIsKeptAsTextWithItsMessage) {
  Open();
  PutFile("packages/spec.pdf", "spec");
  const QString file = Folder("packages") + "/P-1_1.ppap";
  WriteBytes("packages/P-1_1.ppap",
             pkgtest::Utf16File("1;False;G;I;\\spec.pdf;next week;;;Anna;14 12 2026;100;c\r\n"
                                "2;False;G2;I2;\\spec.pdf;;;;Anna;31.02.2026;100;d\r\n"));
  Select(0);
  EXPECT_EQ(ui_.BoxTexts(),
            QStringList{"Dates in \"" + file +
                        "\" that are no date in any form the program reads are kept as they are "
                        "written and saved back unchanged until a date is set in the cell:\n"
                        "Row 1, column FileDate: \"next week\"\n"
                        "Row 2, column CreatedOn: \"31.02.2026\""});
  EXPECT_FALSE(Package().Changed());
  EXPECT_FALSE(Package().savepackagebtn->isEnabled());
  window_->tabs->setCurrentWidget(Package().Widget());
  window_->show();
  shell_test::App().processEvents();
  EXPECT_EQ(Cell(0, kFileDateColumn), "next week");
  EXPECT_EQ(Cell(0, kCreatedOnColumn), "14.12.2026");  // written under C before: it reads
  EXPECT_EQ(Cell(1, kFileDateColumn), "");
  EXPECT_EQ(Cell(1, kCreatedOnColumn), "31.02.2026");

  // The item dialog opens such a cell on today, unticked; OK keeps its text.
  Grid().SelectRow(0);
  Then<Tpackagefrm>([](Tpackagefrm& f) {
    EXPECT_EQ(f.filedate->date(), QDate(2026, 12, 14));
    f.comment->setText("checked");
    f.okbtnClick();
  });
  Package().editpackageitembtn->click();
  EXPECT_EQ(Cell(0, kFileDateColumn), "next week");
  EXPECT_EQ(Cell(0, kCommentColumn), "checked");

  // The grid's date editor: "Today" and "None".
  PressInCell(1, kCreatedOnColumn, "todayButton");
  EXPECT_EQ(Cell(1, kCreatedOnColumn), "14.12.2026");
  PressInCell(0, kCreatedOnColumn, "noneButton");
  EXPECT_EQ(Cell(0, kCreatedOnColumn), "");
  EXPECT_TRUE(Package().Changed());
  window_->hide();

  ui_.Clear();
  ui_.AnswerBox(mrYes);
  Package().savepackagebtn->click();
  EXPECT_EQ(DecodeText(ReadBytes("packages/P-1_1.ppap")),
            "1;False;G;I;\\spec.pdf;next week;;;Anna;;100;checked\r\n"
            "2;False;G2;I2;\\spec.pdf;;;;Anna;14.12.2026;100;d\r\n");
  Relaunch();
  Select(0);
  EXPECT_EQ(ui_.BoxTexts().size(), 1);  // "next week" is still named
  EXPECT_EQ(Cell(0, kFileDateColumn), "next week");
}

// The grid's date editor opened before midnight and "Today" pressed after
// it: the cell gets the day it was pressed on.
TEST_F(PackageDates, TodayInTheCellEditorIsTheDayItIsPressedOn) {
  ShowPackageRow("1;False;G;I;\\spec.pdf;;;;Anna;;100;c");
  clock_.Set(QDateTime(QDate(2026, 12, 14), QTime(23, 59, 0)));
  EditCell(0, kFileDateColumn);
  auto* today = Grid().viewport()->findChild<QToolButton*>(QStringLiteral("todayButton"));
  ASSERT_NE(today, nullptr);
  clock_.Set(QDateTime(QDate(2026, 12, 15), QTime(0, 1, 0)));
  today->click();
  shell_test::App().processEvents();
  EXPECT_EQ(Cell(0, kFileDateColumn), "15.12.2026");
  window_->hide();
}

// Old dates in a package: the grid's date editor opened on one and left
// without choosing a date writes it back as it was, also before the year
// 100, which the editor can't show.
TEST_F(PackageDates, TheCellEditorLeavesOldDatesAsTheyAre) {
  ShowPackageRow("1;False;G;I;\\spec.pdf;01.02.1850;;;Anna;03.04.0050;100;c");
  for (const int column : {kFileDateColumn, kCreatedOnColumn}) {
    EditCell(0, column);
    Grid().setCurrentIndex(Grid().model()->index(0, kCommentColumn));  // the editor commits
    shell_test::App().processEvents();
  }
  EXPECT_EQ(Cell(0, kFileDateColumn), "01.02.1850");
  EXPECT_EQ(Cell(0, kCreatedOnColumn), "03.04.0050");
  window_->hide();
}

// [Settings] UseManifest: set, a change of a date leaves the tick alone;
// not set, choosing a date ticks the box. Alike in every record dialog.
TEST_F(PackageDates, UseManifestLeavesTheTickAlone) {
  Open();
  for (const bool manifest : {false, true}) {
    Config().Write(keys::UseManifest, manifest);
    bool product_tick = !manifest, document_tick = !manifest;
    Then<Tproductfrm>([&](Tproductfrm& f) {
      EXPECT_FALSE(f.deadline->Checked());
      f.deadline->Editor()->setDate(QDate(2027, 3, 4));
      product_tick = f.deadline->Checked();
      f.cancelbtnClick();
    });
    window_->products->addnewproductbtnClick();
    Then<Tdocfrm>([&](Tdocfrm& f) {
      EXPECT_FALSE(f.docexpiration->Checked());
      f.docexpiration->Editor()->setDate(QDate(2027, 3, 4));
      document_tick = f.docexpiration->Checked();
      f.cancelbtnClick();
    });
    Documents().newdocbtnClick();
    EXPECT_EQ(product_tick, !manifest) << manifest;
    EXPECT_EQ(document_tick, !manifest) << manifest;
  }
}

}  // namespace
