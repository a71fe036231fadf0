// An installation made by the builder in a temporary folder, its tables
// opened, and the part-version, list and people pages over it; forms are
// answered by steps queued in the test, message boxes by the scripted
// interaction.
#pragma once

#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "app/app_state.h"
#include "app/installation.h"
#include "app/lists_people.h"
#include "app/logic/record_access.h"
#include "app/logic/record_fields.h"
#include "app/product_dialog.h"
#include "app/product_page.h"
#include "app/record_forms.h"
#include "platform/ui/scripted_interaction.h"
#include "tables/component/dbf_dataset.h"
#include "tests/support/form_steps.h"
#include "tests/support/qt_app.h"
#include "tests/support/qt_bytes.h"
#include "tests/support/stepping_clock.h"

namespace qvtest {

// One call of the context's audit hook, which the fixture appends to audit_ in call order.
struct AuditEntry {
  QString category, text;
};

// The part-version, list and people pages with their record dialogs over a
// context of the test's own, wired to each other as the main window wires
// them (app/main_window.cpp).
struct PartPages {
  // Each page and form is given the context by reference. The members are declared context first,
  // so the context is built before anything that holds it.
  explicit PartPages(qv::AppState& state)
      : context(state),
        listfrm(context),
        peoplefrm(context),
        productfrm(context),
        lists(context, listfrm),
        people(context, peoplefrm),
        products(context, productfrm) {
    // Both commands go through the pages' own New handlers, so a dialog that asks for a new list
    // item or person gets the same form flow the user would.
    context.new_list_item = [this] { lists.newlistbtnClick(); };
    context.new_person = [this] { people.addpeoplebtnClick(); };
  }
  // Copying is deleted because the two lambdas above capture this; a copy's context would still
  // call the pages of the original.
  PartPages(const PartPages&) = delete;
  PartPages& operator=(const PartPages&) = delete;

  qv::RecordContext context;
  qv::Tlistfrm listfrm;
  qv::Tpeoplefrm peoplefrm;
  qv::Tproductfrm productfrm;
  qv::ListManagerPage lists;
  qv::PeoplePage people;
  qv::ProductPage products;
};

class PartsFixture : public ::testing::Test {
 protected:
  PartsFixture() : clock_(QDateTime(QDate(2026, 12, 14), QTime(8, 0, 0))) {
    App();
    // The installation is built before AppState exists, so the table key file read through
    // ProgramFile below is already on disk.
    qv::BuildInstallation({dir_.path().toStdString(), ""});
    state_ = std::make_unique<qv::AppState>(dir_.path(), ui_, clock_, formats_);
    // The password is set before any table is opened in the loop below.
    state_->Tables().SetPassword(qv::ReadTableKey(state_->ProgramFile(qv::kTableKeyFileName)));
    // Every folder points inside the temporary directory. The page builds package paths from
    // PackageLoc, so a test expects for example PackageLoc + "/ABD_2.ppap".
    state_->Folders.DBaseLoc = dir_.filePath("database");
    state_->Folders.AttachLoc = dir_.filePath("attachment");
    state_->Folders.PackageLoc = dir_.filePath("packages");
    state_->Folders.BackupLoc = dir_.filePath("backup");
    state_->Folders.VCDDocLoc = dir_.filePath("vcdocuments");
    // Only these five tables are opened: the product, list and people pages and the action counts
    // and log use no others.
    for (qv::TableId id : {qv::TableId::productdb, qv::TableId::listdb, qv::TableId::peopledb,
                           qv::TableId::actiondb, qv::TableId::logdb})
      state_->Tables().Open(
          id, state_->Folders.DBaseLoc + u'/' + QString::fromLatin1(qv::InfoOf(id).file));
    // Tests switch IsAdmin off to check the commands that need an administrator.
    state_->IsAdmin = true;
    state_->WinUserName = QStringLiteral("tester");
    state_->CurrentUser = QStringLiteral("tester");
    // The pages are made only after the state is filled in.
    pages_ = std::make_unique<PartPages>(*state_);
    // No dialog runs modally. Each form shown takes the next step queued with OnForm, so a step
    // must be queued before the command that shows the form.
    pages_->context.run_modal = [this](QDialog& form) { return steps_.Answer(form); };
    // The latest text of each status panel is kept by panel index; tests read panels 2 and 4.
    pages_->context.set_status_text = [this](int panel, const QString& text) {
      panels_[panel] = text;
    };
    pages_->context.audit = [this](const QString& category, const QString& text) {
      audit_.push_back({category, text});
    };
  }

  ~PartsFixture() override {
    // The pages go first because they reach the tables through the context; only then are the
    // tables closed.
    pages_.reset();
    for (int i = 0; i < qv::kTableCount; ++i) state_->Tables().Close(qv::TableId(i));
  }

  TDataSet& Table(qv::TableId id) { return state_->Tables().Table(id); }
  TDataSet& Products() { return Table(qv::TableId::productdb); }
  TDataSet& Lists() { return Table(qv::TableId::listdb); }
  TDataSet& People() { return Table(qv::TableId::peopledb); }
  qv::ProductPage& Page() { return pages_->products; }
  qv::Tproductfrm& ProductForm() { return pages_->productfrm; }

  // Queues the answer to the next form shown.
  template <class Form>
  void OnForm(std::function<void(Form&)> fill) {
    steps_.Then<Form>(std::move(fill));
  }

  // Adds a list item through the List Manager's New command.
  void AddListItem(int list, const QString& item) {
    // The step captures list and item by reference. This holds because newlistbtnClick shows the
    // form and runs the step before AddListItem returns.
    OnForm<qv::Tlistfrm>([&](qv::Tlistfrm& f) {
      // The group index chooses which list the item joins.
      f.group->setCurrentIndex(list);
      f.item->setText(item);
      f.okbtnClick();
    });
    pages_->lists.newlistbtnClick();
  }

  struct PersonSpec {
    QString name, group, company;
    bool active = true, involved = true, create = false, approve = false, submit = false,
         release = false;
  };
  void AddPerson(const PersonSpec& p) {
    // By default a person is active and involved and holds none of the create, approve, submit or
    // release rights.
    OnForm<qv::Tpeoplefrm>([&](qv::Tpeoplefrm& f) {
      f.pname->setText(p.name);
      f.pgroup->setEditText(p.group);
      f.pcompany->setEditText(p.company);
      f.pactive->setChecked(p.active);
      f.involved->setChecked(p.involved);
      f.rcreate->setChecked(p.create);
      f.rapprove->setChecked(p.approve);
      f.rsubmit->setChecked(p.submit);
      f.rrelease->setChecked(p.release);
      f.okbtnClick();
    });
    pages_->people.addpeoplebtnClick();
  }

  struct PartSpec {
    QString part, status = QStringLiteral("Approved"), name;
    // Each click raises the version by one from 0, so 2 clicks give the key "ABC_2" for part ABC.
    int version_clicks = 0;  // "+" presses from 0
    bool active = true;
    std::optional<QDate> deadline;
  };
  // The spec it builds has no name and no deadline.
  static PartSpec P(const QString& part, const QString& status = QStringLiteral("Approved"),
                    int version_clicks = 0, bool active = true) {
    PartSpec spec;
    spec.part = part;
    spec.status = status;
    spec.version_clicks = version_clicks;
    spec.active = active;
    return spec;
  }
  // New part version through the page's New command and the dialog's OK.
  void AddPart(const PartSpec& p) {
    OnForm<qv::Tproductfrm>([&](qv::Tproductfrm& f) {
      f.partnumber->setText(p.part);
      for (int i = 0; i < p.version_clicks; ++i) f.upversionClick();
      f.status->setEditText(p.status);
      f.pname->setEditText(p.name);
      f.active->setChecked(p.active);
      // The deadline box is touched only when a date is given; otherwise the form keeps its own
      // default.
      if (p.deadline) {
        f.deadline->SetChecked(true);
        f.deadline->SetDate(*p.deadline);
      }
      f.okbtnClick();
    });
    Page().addnewproductbtnClick();
  }

  // Moves the product table to the record with this key and clicks it.
  void Select(const QString& key) {
    TDataSet& db = Products();
    // The scan compares PARTNUMBER + '_' + VERSION and stops at the first match. With two ABC_1
    // records, the earlier one is selected.
    for (db.First(); !db.Eof(); db.Next())
      if (qv::FieldText(db, qv::product_fields::PARTNUMBER) + u'_' +
              qv::FieldText(db, qv::product_fields::VERSION) ==
          key)
        break;
    // With no match the assertion returns from Select, so the click is skipped.
    ASSERT_FALSE(db.Eof()) << key.toStdString();
    Page().productgridCellClick();
  }

  // Keys of the records the product table shows, in order.
  QStringList ShownKeys() {
    QStringList keys;
    TDataSet& db = Products();
    // The current record is remembered so the scan doesn't change the selection. An empty table
    // gives -1, and then nothing is restored.
    const int at = db.IsEmpty() ? -1 : db.RecNo();
    // First and Next walk only the records the active filter lets through, so the keys follow the
    // filter.
    for (db.First(); !db.Eof(); db.Next())
      keys << qv::FieldText(db, qv::product_fields::PARTNUMBER) + u'_' +
                  qv::FieldText(db, qv::product_fields::VERSION);
    if (at > 0) db.SetRecNo(at);
    return keys;
  }

  QByteArray ProdActiveBytes() {
    QFile f(state_->ProgramFile(QStringLiteral("prodactive.dat")));
    // A marker instead of empty bytes, so a missing file never equals an expected empty list.
    if (!f.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
    return f.readAll();
  }

  static QByteArray Utf16File(const QStringList& lines) { return test_support::Utf16File(lines); }

  // Texts of the message boxes since the last Clear.
  QStringList Boxes() const { return ui_.BoxTexts(); }
  // The message text by number, so tests compare with the installation's own wording.
  QString Msg(int n) const { return state_->Messages().Message(n); }

  // dir_ is declared first, so it is destroyed last, after the state and pages that use its files.
  // clock_, formats_ and ui_ likewise come before state_ and outlive it.
  QTemporaryDir dir_;
  qvtest::SteppingClock clock_;
  FormatSettings formats_ = DefaultFormatSettings();
  ScriptedInteraction ui_;
  std::unique_ptr<qv::AppState> state_;
  std::unique_ptr<PartPages> pages_;
  test_support::FormSteps steps_;
  std::map<int, QString> panels_;
  std::vector<AuditEntry> audit_;
};

}  // namespace qvtest
