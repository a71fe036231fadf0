// The decisions of the pages and what the record dialogs write, tested on
// tables alone: this executable links no widgets.
#include <QFileInfo>

#include "app/logic/action_counts.h"
#include "app/logic/part_version_choice.h"
#include "app/logic/product_record.h"
#include "app/logic/record_access.h"
#include "app/logic/record_fields.h"
#include "app/logic/record_values.h"
#include "platform/sys/exceptions.h"
#include "tests/app/logic/logic_fixture.h"

namespace qv {
// Readable reports of record values.
void PrintTo(const RecordValues& values, std::ostream* out) {
  *out << values.Describe().toStdString();
}
}  // namespace qv

namespace {

using namespace qv;
using logic_test::LogicFixture;

// A fixed day that every deadline, creation and modification date below is measured from, so each
// expected value is the same on every run.
const QDate kToday(2026, 12, 14);

// --- action counts ---------------------------------------------------------------

class ActionCountTest : public LogicFixture {
 protected:
  // One action row as the test writes it; the version is text here and is stored as an integer.
  struct Action {
    const char* part;
    const char* version;
    bool closed;
    std::optional<QDate> deadline;
  };
  // Appends a record and sets the fields needed to count it, with an action text so the row is not
  // empty; a missing deadline is stored as no date.
  void Add(TDataSet& db, const Action& a) {
    using namespace action_fields;
    WriteRecord(db, true, [&] {
      SetFieldText(db, PARTNUMBER, QString::fromLatin1(a.part));
      db.Fields()[VERSION]->SetAsInteger(QString::fromLatin1(a.version).toInt());
      SetFieldText(db, AACTION, QStringLiteral("do"));
      SetFieldFlag(db, CLOSED, a.closed);
      SetFieldDate(db, ADEADLINE, a.deadline);
    });
  }
};

// Counts are checked by exact part number and version: "P-10" and "P-" must not count as "P-1". Of
// the five "P-1" version 1 rows, four are not closed, and two (today and yesterday) are due by the
// day.
TEST_F(ActionCountTest, AllOpenAndExpiredOfOnePartVersionOverTheWholeTable) {
  TDataSet& db = Make(TableId::actiondb);
  const Action actions[] = {
      {"P-1", "1", false, std::nullopt},         // open, no deadline
      {"P-1", "1", false, kToday},               // due today: expired
      {"P-1", "1", false, kToday.addDays(-1)},   // past: expired
      {"P-1", "1", false, kToday.addDays(1)},    // tomorrow: open only
      {"P-1", "1", true, kToday.addDays(-30)},   // closed: never expired
      {"P-1", "2", false, kToday.addDays(-1)},   // another version
      {"P-10", "1", false, kToday.addDays(-1)},  // a part whose number begins alike
      {"P-", "1", false, kToday.addDays(-1)},
  };
  for (const Action& a : actions) Add(db, a);

  // The page's filter and record stay as they were.
  ApplyFilter(db, QStringLiteral("CLOSED=True"));
  // A filter that hides every open action is applied first, so the expected 5, 4, 2 also shows
  // that counting ignores the filter the page set.
  db.First();
  const int recno = db.RecNo();
  EXPECT_EQ(CountActions(db, "P-1", "1", kToday), (ActionCounts{5, 4, 2}));
  // The filter and the current record must come back unchanged, because the page shows this same
  // table.
  EXPECT_TRUE(db.Filtered());
  EXPECT_EQ(db.Filter(), "CLOSED=True");
  EXPECT_EQ(db.RecNo(), recno);

  EXPECT_EQ(CountActions(db, "P-1", "2", kToday), (ActionCounts{1, 1, 1}));
  // Sixty days earlier, none of the deadlines has been reached and the closed one never counts, so
  // the expired count drops to 0 while the other two counts stay 5 and 4.
  EXPECT_EQ(CountActions(db, "P-1", "1", kToday.addDays(-60)), (ActionCounts{5, 4, 0}));
  EXPECT_EQ(CountActions(db, "P-2", "1", kToday), ActionCounts{});
  // A closed table yields the empty counts instead of an error.
  db.Close();
  EXPECT_EQ(CountActions(db, "P-1", "1", kToday), ActionCounts{});
}

// The expiry rule on its own: an open action with a deadline on or before the day. Having no
// deadline, a deadline tomorrow, or being closed all mean not expired.
TEST(ActionExpiry, OpenAndDueTodayOrBefore) {
  const struct {
    bool closed;
    std::optional<QDate> deadline;
    bool expired;
  } cases[] = {{false, std::nullopt, false},
               {false, kToday, true},
               {false, kToday.addDays(-1), true},
               {false, kToday.addDays(1), false},
               {true, kToday.addDays(-1), false}};
  for (const auto& c : cases) EXPECT_EQ(IsExpiredAction(c.closed, c.deadline, kToday), c.expired);
}

// --- the choice of a part version --------------------------------------------------

class PartVersionChoiceTest : public LogicFixture {
 protected:
  // Builds a package folder and an attachment folder inside the temporary folder, with one file in
  // each. A third file sits beside them, outside both, so a stored path that climbs out with ".."
  // can be told apart from one that is missing.
  PartVersionChoiceTest() {
    folders_.PackageLoc = Folder("packages");
    folders_.AttachLoc = Folder("attachment");
    Touch(folders_.PackageLoc + "/psw.pdf");
    Touch(folders_.AttachLoc + "/drawing.pdf");
    Touch(dir_.filePath("outside.pdf"));
  }
  // Adds one record for "P 7" version 3 per call and chooses from it. The table is only made on
  // the first call, because Make would build it again.
  PartVersionChoice Choose(const QString& status, const QString& psw, const QString& attachment) {
    using namespace product_fields;
    TDataSet& db = tables_.IsOpen(TableId::productdb) ? tables_.Table(TableId::productdb)
                                                      : Make(TableId::productdb);
    WriteRecord(db, true, [&] {
      SetFieldText(db, PARTNUMBER, QStringLiteral("P 7"));
      db.Fields()[VERSION]->SetAsInteger(3);
      SetFieldText(db, STATUS, status);
      SetFieldFlag(db, ACTIVE, true);
      SetFieldText(db, PSW, psw);
      SetFieldText(db, ATTACHMENT, attachment);
    });
    // The record just written is the last one, and the choice reads the current record.
    db.Last();
    return ChoosePartVersion(db, folders_, {"Approved", "Interim", "Rejected"});
  }
  DataFolders folders_;
};

// The status's place in the list passed to Choose picks the button: Approved is the first, Interim
// the second, Rejected the third. A status not in the list falls back to the first. A warrant path
// is offered only when the file exists inside the package folder; with a backslash or a slash in
// front, the name is still read inside that folder.
TEST_F(PartVersionChoiceTest, TheStatusChoosesTheWarrantButton) {
  using Buttons = std::array<bool, 3>;
  const struct {
    const char* status;
    const char* psw;
    Buttons buttons;
  } cases[] = {
      {"Approved", "\\psw.pdf", {true, false, false}},
      {"Interim", "\\psw.pdf", {false, true, false}},
      {"Rejected", "/psw.pdf", {false, false, true}},
      {"Draft", "\\psw.pdf", {true, false, false}},              // no status word: the first button
      {"Approved", "\\..\\outside.pdf", {false, false, false}},  // leaves its folder
      {"Approved", "\\missing.pdf", {false, false, false}},
      {"Approved", "", {false, false, false}},
  };
  for (const auto& c : cases) {
    const PartVersionChoice choice = Choose(c.status, c.psw, QString());
    EXPECT_EQ(choice.warrant_buttons, c.buttons) << c.status << " " << c.psw;
    // A warrant file is set exactly when some button is lit, so no button ever points at a file
    // that is not there.
    EXPECT_EQ(choice.warrant.has_value(), c.buttons != Buttons{}) << c.psw;
    EXPECT_FALSE(choice.attachment.has_value());
  }
}

TEST_F(PartVersionChoiceTest, SelectionPackageFileAndAttachment) {
  const PartVersionChoice choice = Choose("Approved", "\\psw.pdf", "\\drawing.pdf");
  EXPECT_EQ(choice.selection.part_number, "P 7");
  EXPECT_EQ(choice.selection.version, "3");
  EXPECT_TRUE(choice.selection.active);
  // The package file name is the part number, an underscore and the version, with the space in "P
  // 7" kept.
  EXPECT_EQ(choice.selection.package_file, folders_.PackageLoc + "/P 7_3.ppap");
  EXPECT_EQ(choice.warrant, QFileInfo(folders_.PackageLoc + "/psw.pdf").absoluteFilePath());
  ASSERT_TRUE(choice.attachment.has_value());
  EXPECT_EQ(QFileInfo(*choice.attachment).fileName(), "drawing.pdf");

  // The attachment is held to its own folder in the same way: a path that leaves it gives no
  // attachment.
  EXPECT_FALSE(Choose("Approved", "", "\\..\\outside.pdf").attachment.has_value());
}

// --- what the record dialogs write -----------------------------------------------

const FieldSpec kActionForm[] = {
    {action_fields::PARTNUMBER, FieldKind::Text}, {action_fields::VERSION, FieldKind::Integer},
    {action_fields::AACTION, FieldKind::Text},    {action_fields::ADETAILS, FieldKind::Text},
    {action_fields::ADEADLINE, FieldKind::Date},  {action_fields::CLOSED, FieldKind::Flag},
    {action_fields::ACLOSEDON, FieldKind::Date}};

// A new action records its creator and creation day. A later edit by someone else leaves these
// alone and sets the modifier and the modification day instead. Multi-line and non-ASCII text, and
// a cleared deadline, must read back equal.
TEST_F(LogicFixture, ActionWritesItsFieldsTheCreatorOnceAndTheLastChange) {
  using namespace action_fields;
  TDataSet& db = Make(TableId::actiondb);
  RecordValues values;
  values.SetText(PARTNUMBER, "P-1")
      .SetText(VERSION, "4")
      .SetText(AACTION, "Check \u00e9")
      .SetText(ADETAILS, "line 1\nline 2")
      .SetDate(ADEADLINE, kToday)
      .SetFlag(CLOSED, false);
  WriteAction(db, true, values, kActionForm, "anna", kToday);
  ASSERT_EQ(db.RecordCount(), 1);
  EXPECT_EQ(ReadRecordValues(db, kActionForm), values);
  EXPECT_EQ(FieldText(db, ACREATEDBY), "anna");
  EXPECT_EQ(FieldDate(db, ACREATEDON), kToday);

  values.SetFlag(CLOSED, true).SetDate(ACLOSEDON, kToday.addDays(1)).SetDate(ADEADLINE, {});
  WriteAction(db, false, values, kActionForm, "ben", kToday.addDays(1));
  EXPECT_EQ(db.RecordCount(), 1);
  EXPECT_EQ(ReadRecordValues(db, kActionForm), values);
  EXPECT_EQ(FieldText(db, ACREATEDBY), "anna");
  EXPECT_EQ(FieldDate(db, ACREATEDON), kToday);
  EXPECT_EQ(FieldText(db, AMODIFBY), "ben");
  EXPECT_EQ(FieldDate(db, AMODIFON), kToday.addDays(1));
}

// A version that is not a number throws while the fields are being set, for an insert and for an
// edit alike. The table must be back in browse mode afterwards, and after a refresh only the first
// record remains, with its text unchanged.
TEST_F(LogicFixture, AFailedWriteLeavesNothingPending) {
  using namespace action_fields;
  TDataSet& db = Make(TableId::actiondb);
  RecordValues values;
  values.SetText(PARTNUMBER, "P-1").SetText(VERSION, "1").SetText(AACTION, "kept");
  WriteAction(db, true, values, kActionForm, "anna", kToday);

  RecordValues bad = values;
  bad.SetText(VERSION, "one").SetText(AACTION, "lost");
  EXPECT_THROW(WriteAction(db, true, bad, kActionForm, "anna", kToday), EConvertError);
  EXPECT_EQ(db.State(), dsBrowse);
  EXPECT_THROW(WriteAction(db, false, bad, kActionForm, "anna", kToday), EConvertError);
  EXPECT_EQ(db.State(), dsBrowse);
  db.Refresh();
  EXPECT_EQ(db.RecordCount(), 1);
  EXPECT_EQ(FieldText(db, AACTION), "kept");
}

TEST_F(LogicFixture, ListItemAndPersonWriteTheirFields) {
  using namespace list_fields;
  TDataSet& listdb = Make(TableId::listdb);
  const FieldSpec list_form[] = {{LGROUP, FieldKind::Text},
                                 {LITEM, FieldKind::Text},
                                 {LCOMMENT, FieldKind::Text},
                                 {LREADONLY, FieldKind::Flag},
                                 {LNODELETE, FieldKind::Flag}};
  // The list id is passed apart from the form's fields and is stored in LISTID, which the form
  // does not hold.
  RecordValues item;
  item.SetText(LGROUP, "Customer/Supplier").SetText(LITEM, "O'Neil GmbH").SetFlag(LNODELETE, true);
  WriteListItem(listdb, true, item, list_form, lists::Customer);
  EXPECT_EQ(ReadRecordValues(listdb, list_form), item);
  EXPECT_EQ(listdb.Fields()[LISTID]->AsInteger(), lists::Customer);

  using namespace people_fields;
  TDataSet& peopledb = Make(TableId::peopledb);
  std::vector<FieldSpec> person_form;
  // The person form is built from position ranges, so it depends on PNAME through PCOMMENT and
  // PACTIVE through PRELEASE each lying next to each other in the layout.
  for (int f = PNAME; f <= PCOMMENT; ++f) person_form.push_back({f, FieldKind::Text});
  for (int f = PACTIVE; f <= PRELEASE; ++f) person_form.push_back({f, FieldKind::Flag});
  RecordValues person;
  person.SetText(PNAME, "Eva")
      .SetText(PGROUP, "Quality")
      .SetFlag(PACTIVE, true)
      .SetFlag(PINVOLVED, true)
      .SetFlag(PAPPROVE, true);
  WritePerson(peopledb, true, person, person_form);
  EXPECT_EQ(ReadRecordValues(peopledb, person_form), person);
  // Clearing the flags on an edit must store them as false and rewrite the one record, not add a
  // second.
  person.SetFlag(PINVOLVED, false).SetFlag(PAPPROVE, false);
  WritePerson(peopledb, false, person, person_form);
  EXPECT_EQ(peopledb.RecordCount(), 1);
  EXPECT_EQ(ReadRecordValues(peopledb, person_form), person);
}

// LISTID comes from the entry selected in the group box, never from what
// the text spells.
TEST(ListIdOfTheGroupBox, OnlyTheSelectedEntryWhileTheBoxShowsItsName) {
  // The index in this list stands for the list id in these cases.
  const QStringList names = {"Status", "Product Name", "Customer/Supplier", "PPAP Element"};
  const struct {
    int selected;
    const char* shown;
    int list_id;
  } cases[] = {
      {3, "PPAP Element", 3},    // chosen from the list
      {0, "Status", 0},          // the first list is a list too
      {-1, "Status", -1},        // a list's name typed, nothing selected
      {-1, "", -1},              // nothing at all
      {3, "PPAP Elements", -1},  // chosen, then the text changed
      {3, "ppap element", -1},   // the name in other letters is other text
      {1, "Status", -1},         // the text of another entry than the selected one
      {4, "Contacts", -1},       // no such entry
  };
  // Only an entry that is selected and still shows its exact name gives its index; every other
  // case gives -1.
  for (const auto& c : cases)
    EXPECT_EQ(ChosenListId(c.selected, names, c.shown), c.list_id) << c.selected << " " << c.shown;
}

TEST_F(LogicFixture, ProductWritesANewVersionWithItsRecordIdAndRefusesWhatDoesNotFit) {
  using namespace product_fields;
  TDataSet& db = Make(TableId::productdb);
  std::vector<FieldSpec> form;
  for (int f : {PARTNUMBER, VERSION, STATUS, NAME, CUSTOMER, CONTACT, CUSTNO, PREFERENCE,
                DREFERENCE, MOD, SAMPLESIZE, PSW})
    form.push_back({f, FieldKind::Text});
  form.push_back({ACTIVE, FieldKind::Flag});
  form.push_back({DEADLINE, FieldKind::Date});

  // A new product starts at version "0" and active.
  RecordValues part = NewProductValues();
  EXPECT_EQ(part.Text(VERSION), "0");
  EXPECT_TRUE(part.Flag(ACTIVE));
  part.SetText(PARTNUMBER, "A-1")
      .SetText(STATUS, "Approved")
      .SetText(NAME, "Bracket")
      .SetText(CUSTOMER, "ACME")
      .SetText(SAMPLESIZE, " 5 ")
      .SetText(PSW, "\\psw.pdf")
      .SetDate(DEADLINE, kToday);
  // The sample size is stored trimmed: " 5 " becomes "5".
  WriteProduct(db, true, part, form, "tester", kToday, QTime(9, 5, 7));
  EXPECT_EQ(FieldText(db, RECID), "0957");
  EXPECT_EQ(FieldText(db, SAMPLESIZE), "5");
  EXPECT_EQ(FieldText(db, MODIFIEDBY), "tester");
  EXPECT_EQ(FieldDate(db, MODIFIEDON), kToday);

  // The next version keeps what describes the part and drops the submission.
  const RecordValues next = NextVersionValues(ReadRecordValues(db, form));
  EXPECT_EQ(next.Text(PARTNUMBER), "A-1");
  EXPECT_EQ(next.Text(VERSION), "1");
  EXPECT_EQ(next.Text(NAME), "Bracket");
  EXPECT_EQ(next.Text(CUSTOMER), "ACME");
  EXPECT_TRUE(next.Text(STATUS).isEmpty());
  EXPECT_TRUE(next.Text(PSW).isEmpty());
  EXPECT_FALSE(next.Date(DEADLINE).has_value());
  EXPECT_TRUE(next.Flag(ACTIVE));
  RecordValues last;
  last.SetText(VERSION, "999");
  // Going from 999 to 1000 is allowed here, even though writing a version of "1000" is refused
  // below.
  EXPECT_EQ(NextVersionValues(last).Text(VERSION), "1000");
  EXPECT_THROW(NextVersionValues(RecordValues().SetText(VERSION, "x")), EConvertError);

  // Numbers wider than their fields, and an edit of an inactive part
  // version, are refused before anything is written.
  const struct {
    const char* version;
    const char* sample;
  } refused[] = {{"1000", ""}, {"", ""}, {"1", "1000"}, {"1", "many"}};
  for (const auto& r : refused) {
    RecordValues bad = next;
    bad.SetText(VERSION, r.version).SetText(SAMPLESIZE, r.sample);
    EXPECT_ANY_THROW(WriteProduct(db, true, bad, form, "tester", kToday, QTime(10, 0, 0)));
    EXPECT_EQ(db.State(), dsBrowse);
  }
  EXPECT_EQ(db.RecordCount(), 1);
  // After the stored version is made inactive, an edit throws a database error and its version is
  // still "0".
  WriteRecord(db, false, [&] { SetFieldFlag(db, ACTIVE, false); });
  EXPECT_THROW(WriteProduct(db, false, next, form, "tester", kToday, QTime(10, 0, 0)),
               EDatabaseError);
  EXPECT_EQ(FieldText(db, VERSION), "0");
}

}  // namespace
