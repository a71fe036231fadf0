// Data-set protocol: navigation, the buffer window, editing, states and events.
#include <gtest/gtest.h>

#include "tests/support/memory_dataset.h"

namespace {

// Builds an in-memory data set with rows R1 to Rn. Row i has QTY i, PRICE i*1.5 and ACTIVE true
// for odd i; row 5, for example, has QTY 5, PRICE 7.5 and ACTIVE true. The rows are added before
// Open, so the data set starts closed.
std::unique_ptr<MemoryDataSet> MakeNames(int rows) {
  auto ds = std::make_unique<MemoryDataSet>(std::vector<MemoryDataSet::Column>{
      {"NAME", ftString, 10}, {"QTY", ftInteger}, {"PRICE", ftFloat}, {"ACTIVE", ftBoolean}});
  for (int i = 1; i <= rows; ++i)
    ds->AddRow(
        {Variant("R" + std::to_string(i)), Variant(i), Variant(i * 1.5), Variant(i % 2 == 1)});
  return ds;
}

// Uses the usual First, Eof, Next loop and collects each NAME. It leaves the data set at Eof, so
// later checks that depend on position must move first.
std::vector<std::string> WalkForward(TDataSet& ds) {
  std::vector<std::string> names;
  for (ds.First(); !ds.Eof(); ds.Next()) names.push_back(ds.FieldByName("NAME")->AsString());
  return names;
}

// The mirror of WalkForward, using Last, Bof and Prior. It leaves the data set at Bof on the first
// record.
std::vector<std::string> WalkBackward(TDataSet& ds) {
  std::vector<std::string> names;
  for (ds.Last(); !ds.Bof(); ds.Prior()) names.push_back(ds.FieldByName("NAME")->AsString());
  return names;
}

// Records the data-set events and the link notifications in order.
struct EventLog {
  std::vector<std::string> items;
  // Attach replaces any handler already assigned to these events. Tests that set their own
  // OnNewRecord therefore do not attach a log.
  void Attach(TDataSet& ds) {
    // add returns a handler bound to one string literal, so each event appends its own label. The
    // literals live for the whole program, so capturing the pointer stays valid.
    auto add = [this](const char* name) {
      return [this, name](TDataSet&) { items.push_back(name); };
    };
    ds.BeforeOpen = add("BeforeOpen");
    ds.AfterOpen = add("AfterOpen");
    ds.BeforeClose = add("BeforeClose");
    ds.AfterClose = add("AfterClose");
    ds.BeforeInsert = add("BeforeInsert");
    ds.AfterInsert = add("AfterInsert");
    ds.BeforeEdit = add("BeforeEdit");
    ds.AfterEdit = add("AfterEdit");
    ds.BeforePost = add("BeforePost");
    ds.AfterPost = add("AfterPost");
    ds.BeforeCancel = add("BeforeCancel");
    ds.AfterCancel = add("AfterCancel");
    ds.BeforeDelete = add("BeforeDelete");
    ds.AfterDelete = add("AfterDelete");
    ds.BeforeScroll = add("BeforeScroll");
    ds.AfterScroll = add("AfterScroll");
    ds.OnNewRecord = add("OnNewRecord");
  }
};

// A data link that records what it is told.
class RecordingLink : public TDataLink {
 public:
  std::vector<std::string> events;

 protected:
  // Active is read at the moment of the call, so the entry shows whether the link just became
  // active or inactive.
  void ActiveChanged() override { events.push_back(Active() ? "active" : "inactive"); }
  void DataSetChanged() override { events.push_back("changed"); }
  void DataSetScrolled(int distance) override {
    events.push_back("scrolled " + std::to_string(distance));
  }
  void EditingChanged() override { events.push_back(Editing() ? "editing" : "not editing"); }
  void RecordChanged(TField* field) override {
    // A null field means the whole record changed. Otherwise the entry names the single field that
    // was set, for example "field QTY".
    events.push_back(field ? "field " + field->FieldName() : "record");
  }
  void UpdateData() override { events.push_back("update data"); }
};

TEST(DataSetNavigation, WalksBothWaysWithEofAndBof) {
  // Window sizes 1, 3 and 10 are smaller than, partly covering and larger than the seven rows.
  // Navigation results must not depend on how many buffers the link asks for.
  for (int buffers : {1, 3, 10}) {
    auto ds = MakeNames(7);
    TDataSource source;
    source.SetDataSet(ds.get());
    RecordingLink link;
    link.SetBufferCount(buffers);
    link.SetDataSource(&source);
    ds->Open();
    EXPECT_TRUE(ds->Bof());
    EXPECT_FALSE(ds->Eof());
    EXPECT_EQ(ds->RecNo(), 1);
    EXPECT_EQ(WalkForward(*ds),
              (std::vector<std::string>{"R1", "R2", "R3", "R4", "R5", "R6", "R7"}))
        << buffers;
    EXPECT_TRUE(ds->Eof());
    EXPECT_EQ(ds->RecNo(), 7);  // Eof stays on the last record
    // MoveBy returns the distance actually travelled. At Eof there is nothing further, so it
    // returns 0.
    EXPECT_EQ(ds->MoveBy(1), 0);
    EXPECT_EQ(WalkBackward(*ds),
              (std::vector<std::string>{"R7", "R6", "R5", "R4", "R3", "R2", "R1"}))
        << buffers;
    EXPECT_TRUE(ds->Bof());
    EXPECT_EQ(ds->RecNo(), 1);
    // From record 1, three steps forward land on record 4.
    EXPECT_EQ(ds->MoveBy(3), 3);
    EXPECT_EQ(ds->RecNo(), 4);
    // From record 4 only three records remain, so MoveBy(10) returns 3 and stops at record 7 with
    // Eof set.
    EXPECT_EQ(ds->MoveBy(10), 3);
    EXPECT_TRUE(ds->Eof());
    EXPECT_EQ(ds->MoveBy(-4), -4);
    EXPECT_EQ(ds->FieldByName("QTY")->AsInteger(), 3);
    // From record 3 only two steps back exist, so MoveBy(-10) returns -2 and sets Bof on record 1.
    EXPECT_EQ(ds->MoveBy(-10), -2);
    EXPECT_TRUE(ds->Bof());
  }
}

TEST(DataSetNavigation, EmptyDataSet) {
  auto ds = MakeNames(0);
  ds->Open();
  EXPECT_TRUE(ds->Bof());
  EXPECT_TRUE(ds->Eof());
  EXPECT_TRUE(ds->IsEmpty());
  // With no rows, the data set reports both Bof and Eof, RecNo is -1 and every field reads as
  // null.
  EXPECT_EQ(ds->RecNo(), -1);
  EXPECT_EQ(ds->RecordCount(), 0);
  EXPECT_TRUE(ds->FieldByName("NAME")->IsNull());
  ds->Last();
  EXPECT_TRUE(ds->Bof() && ds->Eof());
  EXPECT_EQ(ds->MoveBy(1), 0);
  // Delete needs a current record, so on an empty data set it throws EDatabaseError.
  EXPECT_THROW(ds->Delete(), EDatabaseError);
  EXPECT_TRUE(ds->GetBookmark().empty());
}

TEST(DataSetNavigation, GetRecordModesFollowTheCursor) {
  auto ds = MakeNames(3);
  ds->Open();  // one buffer: first fetch only
  // The log records each call the data set makes into MemoryDataSet's record fetching, one entry
  // per mode. Opening with a single buffer opens the cursor and fetches once.
  EXPECT_EQ(ds->log, (std::vector<std::string>{"open", "next"}));
  ds->log.clear();
  ds->Next();
  ds->Next();
  ds->Next();  // past the end
  // Each Next fetches one record. The third fetch finds nothing and sets Eof.
  EXPECT_EQ(ds->log, (std::vector<std::string>{"next", "next", "next"}));
  EXPECT_TRUE(ds->Eof());
  ds->log.clear();
  ds->Prior();  // the cursor ran off the end: it goes back to the buffer's record first
  EXPECT_EQ(ds->log, (std::vector<std::string>{"set:3", "prior"}));
  ds->log.clear();
  ds->Last();
  // Last moves the cursor past the end, then a single prior fetch fills the one buffer with the
  // last record.
  EXPECT_EQ(ds->log, (std::vector<std::string>{"last", "prior"}));
  ds->log.clear();
  ds->Refresh();  // resynchronises on the cursor's record
  EXPECT_EQ(ds->log, (std::vector<std::string>{"refresh", "current"}));
  ds->log.clear();
  ds->Append();
  ds->FieldByName("NAME")->SetAsString("X");
  ds->Post();  // the cursor goes after the last record once, then back on the new one
  EXPECT_EQ(ds->log, (std::vector<std::string>{"last", "post", "current"}));
  ds->log.clear();
  ds->Edit();
  ds->Post();
  // Editing an existing record logs "edit" rather than "last". After the post, the buffer re-reads
  // the current record.
  EXPECT_EQ(ds->log, (std::vector<std::string>{"edit", "post", "current"}));
}

TEST(DataSetBuffers, LinkWindowFollowsTheActiveRecord) {
  auto ds = MakeNames(6);
  TDataSource source;
  source.SetDataSet(ds.get());
  RecordingLink link;
  link.SetBufferCount(3);
  link.SetDataSource(&source);
  ds->Open();
  // The link's three buffers become the data set's buffer count, and the link sees a three-record
  // window.
  EXPECT_EQ(ds->BufferCount(), 3);
  EXPECT_EQ(link.RecordCount(), 3);
  std::vector<int> active;
  for (int i = 0; i < 5; ++i) {
    active.push_back(link.ActiveRecord());
    ds->Next();
  }
  // The active slot climbs 0, 1, 2 while the cursor moves inside the window. After that the window
  // scrolls instead and the slot stays at 2.
  EXPECT_EQ(active, (std::vector<int>{0, 1, 2, 2, 2}));
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "R6");
  // The link's rows show R4, R5, R6: read them through ActiveRecord.
  std::vector<std::string> rows;
  // SetActiveRecord changes which buffer the fields read, so the slot is saved and restored around
  // the loop.
  const int saved = link.ActiveRecord();
  for (int r = 0; r < link.RecordCount(); ++r) {
    link.SetActiveRecord(r);
    rows.push_back(ds->FieldByName("NAME")->AsString());
  }
  link.SetActiveRecord(saved);
  EXPECT_EQ(rows, (std::vector<std::string>{"R4", "R5", "R6"}));
  link.events.clear();
  ds->Prior();
  ds->Prior();
  ds->Prior();  // scrolls the window back by one
  // The window shows R4, R5, R6 with R6 active. The first two Priors move to R5 and R4 within the
  // window, so they scroll 0. The third reaches R3 above the window, so the window shifts by -1 to
  // R3, R4, R5.
  EXPECT_EQ(link.events, (std::vector<std::string>{"scrolled 0", "scrolled 0", "scrolled -1"}));
  EXPECT_EQ(link.ActiveRecord(), 0);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "R3");
  // A second, smaller link sees its own window.
  RecordingLink small;
  small.SetDataSource(&source);
  // The second link keeps the default single buffer, so it sees a one-record window whatever the
  // first link asked for.
  EXPECT_EQ(small.RecordCount(), 1);
  EXPECT_EQ(small.ActiveRecord(), 0);
  link.SetDataSource(nullptr);
  // Once the three-buffer link detaches, the buffer count drops to what the remaining link needs.
  // The current record R3 survives the shrink.
  EXPECT_EQ(ds->BufferCount(), 1);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "R3");
  ds->Next();
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "R4");
}

TEST(DataSetBuffers, ShrinkingKeepsTheActiveRecord) {
  auto ds = MakeNames(8);
  ds->Open();
  ds->SetBufferCount(5);
  // Within a five-buffer window opened on R1, three steps forward put R4 in slot 3.
  ds->MoveBy(3);
  EXPECT_EQ(ds->ActiveRecord(), 3);
  // Shrinking to two buffers keeps R4 current, and navigation goes on from it.
  ds->SetBufferCount(2);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "R4");
  ds->Next();
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "R5");
  // Growing the window again keeps R5 current, and a full walk still reaches all eight rows.
  ds->SetBufferCount(6);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "R5");
  EXPECT_EQ(WalkForward(*ds).size(), 8u);
}

TEST(DataSetEditing, AppendPostsAtTheEndWithEventsInOrder) {
  auto ds = MakeNames(2);
  EventLog events;
  events.Attach(*ds);
  ds->Open();
  // Opening fires AfterScroll after AfterOpen because the cursor lands on the first record.
  EXPECT_EQ(events.items, (std::vector<std::string>{"BeforeOpen", "AfterOpen", "AfterScroll"}));
  events.items.clear();
  ds->Append();
  EXPECT_EQ(ds->State(), dsInsert);
  // Append logs BeforeInsert first, then BeforeScroll because the cursor leaves R1. OnNewRecord
  // fills defaults before AfterInsert, and AfterScroll comes last.
  EXPECT_EQ(events.items, (std::vector<std::string>{"BeforeInsert", "BeforeScroll", "OnNewRecord",
                                                    "AfterInsert", "AfterScroll"}));
  EXPECT_TRUE(ds->FieldByName("NAME")->IsNull());
  // A record that has not been posted has no record number yet.
  EXPECT_EQ(ds->RecNo(), -1);
  ds->FieldByName("NAME")->SetAsString("NEW");
  ds->FieldByName("QTY")->SetAsInteger(9);
  EXPECT_TRUE(ds->Modified());
  events.items.clear();
  ds->Post();
  EXPECT_EQ(events.items, (std::vector<std::string>{"BeforePost", "AfterPost"}));
  EXPECT_EQ(ds->State(), dsBrowse);
  // Append places the posted record at the end, so it becomes record 3.
  EXPECT_EQ(ds->RecNo(), 3);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "NEW");
  EXPECT_EQ(WalkForward(*ds), (std::vector<std::string>{"R1", "R2", "NEW"}));
}

TEST(DataSetEditing, NewRecordDefaults) {
  auto ds = MakeNames(2);
  ds->OnNewRecord = [](TDataSet& d) { d.FieldByName("QTY")->SetAsInteger(1); };
  ds->Open();
  ds->Append();
  EXPECT_EQ(ds->FieldByName("QTY")->AsInteger(), 1);
  EXPECT_FALSE(ds->Modified());  // defaults alone do not make a record worth keeping
  // Leaving an appended record that only holds defaults cancels it, so the count stays 2.
  ds->First();
  EXPECT_EQ(ds->RecordCount(), 2);
  ds->OnNewRecord = [](TDataSet&) { throw EDatabaseError("no defaults"); };
  ds->Next();
  // A throwing OnNewRecord aborts the Append. The data set returns to browse on R2 and adds no
  // record.
  EXPECT_THROW(ds->Append(), EDatabaseError);
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "R2");
  EXPECT_EQ(ds->RecordCount(), 2);
}

TEST(DataSetEditing, InsertStandsBeforeTheCurrentRecord) {
  // Both a single buffer and a four-buffer window must place the new record before R2.
  for (int buffers : {1, 4}) {
    auto ds = MakeNames(3);
    ds->Open();
    ds->SetBufferCount(buffers);
    ds->Next();  // R2
    ds->Insert();
    EXPECT_EQ(ds->State(), dsInsert);
    ds->FieldByName("NAME")->SetAsString("INS");
    ds->Post();
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "INS");
    // The inserted record takes number 2, and R2 and R3 shift down to 3 and 4.
    EXPECT_EQ(ds->RecNo(), 2);
    EXPECT_EQ(WalkForward(*ds), (std::vector<std::string>{"R1", "INS", "R2", "R3"})) << buffers;
  }
}

TEST(DataSetEditing, CancelledInsertReturnsToTheRecord) {
  for (int buffers : {1, 4}) {
    auto ds = MakeNames(4);
    ds->Open();
    ds->SetBufferCount(buffers);
    ds->MoveBy(2);  // R3
    ds->Insert();
    ds->FieldByName("NAME")->SetAsString("GONE");
    ds->Cancel();
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "R3") << buffers;
    // Append moves to the end, so cancelling it leaves the last record R4 current rather than R3.
    ds->Append();
    ds->Cancel();
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "R4") << buffers;
    EXPECT_EQ(ds->RecordCount(), 4);
  }
}

TEST(DataSetEditing, InsertIntoEmptyDataSet) {
  auto ds = MakeNames(0);
  ds->Open();
  ds->Insert();
  ds->FieldByName("NAME")->SetAsString("ONLY");
  ds->Post();
  EXPECT_FALSE(ds->IsEmpty());
  EXPECT_EQ(WalkForward(*ds), (std::vector<std::string>{"ONLY"}));
  ds->Edit();  // Edit on an empty data set inserts
  ds->Cancel();
  auto empty = MakeNames(0);
  empty->Open();
  // A fresh empty data set has no record to edit, so Edit switches it into dsInsert.
  empty->Edit();
  EXPECT_EQ(empty->State(), dsInsert);
}

TEST(DataSetEditing, EditPostAndCancel) {
  auto ds = MakeNames(3);
  EventLog events;
  events.Attach(*ds);
  ds->Open();
  ds->Next();
  events.items.clear();
  ds->Edit();
  EXPECT_EQ(events.items, (std::vector<std::string>{"BeforeEdit", "AfterEdit"}));
  EXPECT_EQ(ds->State(), dsEdit);
  // Entering edit does not set Modified; only a field write does.
  EXPECT_FALSE(ds->Modified());
  ds->FieldByName("QTY")->SetAsInteger(42);
  EXPECT_EQ(ds->FieldByName("QTY")->AsInteger(), 42);
  events.items.clear();
  ds->Cancel();
  EXPECT_EQ(events.items, (std::vector<std::string>{"BeforeCancel", "AfterCancel"}));
  // Cancel drops the buffered 42, and the field reads the stored value again. StoredValue takes a
  // zero-based row and column, so (1, 1) is R2's QTY.
  EXPECT_EQ(ds->FieldByName("QTY")->AsInteger(), 2);
  EXPECT_EQ(ds->StoredValue(1, 1).AsInteger(), 2);
  ds->Edit();
  ds->FieldByName("QTY")->SetAsInteger(42);
  ds->Post();
  // Post writes through to the store, and the record keeps its number 2.
  EXPECT_EQ(ds->StoredValue(1, 1).AsInteger(), 42);
  EXPECT_EQ(ds->RecNo(), 2);
  EXPECT_EQ(ds->FieldByName("QTY")->AsInteger(), 42);
}

TEST(DataSetEditing, CheckBrowseModePostsOnlyModifiedRecords) {
  auto ds = MakeNames(2);
  ds->Open();
  ds->Append();
  ds->Next();  // unmodified: cancelled, nothing appended
  // Moving off an appended record that was never modified cancels it instead of posting.
  EXPECT_EQ(ds->RecordCount(), 2);
  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("CHANGED");
  ds->First();  // modified: posted before moving
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(WalkForward(*ds), (std::vector<std::string>{"R1", "CHANGED"}));
}

TEST(DataSetEditing, DeleteMovesToTheNextRecord) {
  auto ds = MakeNames(3);
  EventLog events;
  events.Attach(*ds);
  ds->Open();
  ds->Next();
  events.items.clear();
  ds->Delete();
  // Delete logs BeforeDelete, then BeforeScroll because the cursor moves off the deleted record,
  // then AfterDelete and AfterScroll.
  EXPECT_EQ(events.items, (std::vector<std::string>{"BeforeDelete", "BeforeScroll", "AfterDelete",
                                                    "AfterScroll"}));
  // Deleting R2 makes the following record, R3, current.
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "R3");
  ds->Delete();  // the last one: the new last becomes current
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "R1");
  ds->Delete();
  EXPECT_TRUE(ds->IsEmpty());
  // Once the last row is deleted the data set is empty and at least one of Eof and Bof is set.
  EXPECT_TRUE(ds->Eof() || ds->Bof());
}

TEST(DataSetEditing, WritesNeedEditStateAndWritableFields) {
  auto ds = MakeNames(1);
  ds->Open();
  TField* name = ds->FieldByName("NAME");
  try {
    name->SetAsString("X");
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    // Any field write in browse state is refused with this exact message.
    EXPECT_STREQ(e.what(), "Dataset not in edit or insert mode");
  }
  // The data set's name becomes the prefix of the field-not-found message checked at the end.
  ds->SetName("productdb");
  // Clear also counts as a write, so it is refused in browse state too.
  EXPECT_THROW(name->Clear(), EDatabaseError);
  name->SetReadOnly(true);
  // The read-only error quotes the display label, not the field name.
  name->SetDisplayLabel("Part name");
  ds->Edit();
  try {
    name->SetAsString("X");
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'Part name' cannot be modified");
  }
  ds->Cancel();
  // Cancel leaves the stored value untouched, so NAME still reads R1.
  EXPECT_EQ(name->AsString(), "R1");
  try {
    ds->FieldByName("MISSING");
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "productdb: Field 'MISSING' not found");
  }
}

TEST(DataSetEditing, ReadOnlyDataSetRefusesChanges) {
  auto ds = MakeNames(2);
  // read_only is set before Open.
  ds->read_only = true;
  ds->Open();
  // Each member pointer is called in turn. Every call must throw the same message and leave the
  // state in browse.
  for (auto change : {&TDataSet::Edit, &TDataSet::Append, &TDataSet::Insert, &TDataSet::Delete}) {
    try {
      ((*ds).*change)();
      FAIL() << "no error";
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), "Cannot modify a read-only dataset");
    }
    EXPECT_EQ(ds->State(), dsBrowse);
  }
  // None of the refused changes added or removed a row.
  EXPECT_EQ(ds->RecordCount(), 2);
  ds->Close();
  EXPECT_EQ(ds->State(), dsInactive);
}

TEST(DataSetEditing, RequiredFieldBlocksThePost) {
  // The fourth column entry marks NAME as needing a value, as the error message below confirms.
  auto ds = std::make_unique<MemoryDataSet>(
      std::vector<MemoryDataSet::Column>{{"NAME", ftString, 10, true}, {"QTY", ftInteger}});
  ds->Open();
  ds->Append();
  ds->FieldByName("QTY")->SetAsInteger(1);
  try {
    ds->Post();
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'NAME' must have a value");
  }
  // A failed Post stays in dsInsert with nothing stored, so the user can fill in the field and
  // post again.
  EXPECT_EQ(ds->State(), dsInsert);
  EXPECT_EQ(ds->RecordCount(), 0);
  ds->FieldByName("NAME")->SetAsString("A");
  ds->Post();
  EXPECT_EQ(ds->RecordCount(), 1);
}

TEST(DataSetEditing, PostErrorEventCanRetryOrAbort) {
  auto ds = MakeNames(1);
  ds->Open();
  int calls = 0;
  // The handler clears fail_post and asks for a retry, so the second attempt at the post succeeds.
  // calls ends at 1 and the store holds 5.
  ds->OnPostError = [&](TDataSet& d, EDatabaseError& e, TDataAction& action) {
    ++calls;
    EXPECT_STREQ(e.what(), "post failed");
    static_cast<MemoryDataSet&>(d).fail_post = false;
    action = daRetry;
  };
  ds->fail_post = true;
  ds->Edit();
  ds->FieldByName("QTY")->SetAsInteger(5);
  ds->Post();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ds->StoredValue(0, 1).AsInteger(), 5);
  ds->OnPostError = [](TDataSet&, EDatabaseError&, TDataAction& action) { action = daAbort; };
  ds->fail_post = true;
  ds->Edit();
  ds->FieldByName("QTY")->SetAsInteger(6);
  // With daAbort, Post throws EAbort instead of the original error.
  EXPECT_THROW(ds->Post(), EAbort);
  EXPECT_EQ(ds->State(), dsEdit);  // the record stays in edit for the user to fix or cancel
  ds->Cancel();
  // Cancel falls back to 5, the value stored by the earlier retried post.
  EXPECT_EQ(ds->FieldByName("QTY")->AsInteger(), 5);
}

TEST(DataSetOpenClose, FailedOpenLeavesNothingBehind) {
  auto ds = MakeNames(2);
  ds->fail_open = true;
  // The cursor is closed again after the failed open, as the "close" log entry shows. No record
  // buffers stay allocated.
  EXPECT_THROW(ds->Open(), EDatabaseError);
  EXPECT_FALSE(ds->Active());
  EXPECT_EQ(ds->live_buffers, 0);
  EXPECT_EQ(ds->log, (std::vector<std::string>{"open", "close"}));
  ds->fail_open = false;
  ds->Open();
  EXPECT_EQ(ds->FieldCount(), 4);
  ds->Close();
  EXPECT_EQ(ds->live_buffers, 0);
  EXPECT_EQ(ds->FieldCount(), 0);  // default fields go with the cursor
  // Navigation on a closed data set throws.
  EXPECT_THROW(ds->First(), EDatabaseError);
}

TEST(DataSetOpenClose, CloseDropsAPendingEdit) {
  auto ds = MakeNames(1);
  EventLog events;
  events.Attach(*ds);
  ds->Open();
  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("LOST");
  events.items.clear();
  ds->Close();
  // Closing discards the pending edit without any post or cancel events; only the close pair is
  // logged.
  EXPECT_EQ(events.items, (std::vector<std::string>{"BeforeClose", "AfterClose"}));
  EXPECT_EQ(ds->StoredValue(0, 0).AsString(), "R1");
}

TEST(DataSetBookmarks, GetGotoCompareAndValid) {
  auto ds = MakeNames(20);
  ds->Open();
  ds->SetBufferCount(3);
  ds->MoveBy(4);
  const TBookmark fifth = ds->GetBookmark();
  // This bookmark is four bytes long.
  ASSERT_EQ(fifth.size(), 4u);
  ds->Last();
  const TBookmark last = ds->GetBookmark();
  EXPECT_EQ(ds->CompareBookmarks(fifth, last), -1);
  EXPECT_EQ(ds->CompareBookmarks(last, fifth), 1);
  EXPECT_EQ(ds->CompareBookmarks(fifth, fifth), 0);
  // An empty bookmark compares below any non-empty one and equal to another empty one.
  EXPECT_EQ(ds->CompareBookmarks(TBookmark(), fifth), -1);
  EXPECT_EQ(ds->CompareBookmarks(TBookmark(), TBookmark()), 0);
  ds->GotoBookmark(fifth);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "R5");
  EXPECT_EQ(ds->ActiveRecord(), 1);  // centred in the window
  EXPECT_TRUE(ds->BookmarkValid(fifth));
  ds->Delete();
  // Deleting R5 invalidates its bookmark and makes R6 current. Going back to the bookmark then
  // throws.
  EXPECT_FALSE(ds->BookmarkValid(fifth));
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "R6");
  EXPECT_THROW(ds->GotoBookmark(fifth), EDatabaseError);  // "Record not found"
}

TEST(DataSetBookmarks, InsertedBufferCarriesFlagAndPosition) {
  auto empty = MakeNames(0);
  empty->Open();
  empty->Insert();
  EXPECT_EQ(empty->ActiveFlag(), bfBOF);  // nothing to stand before
  empty->Cancel();
  EXPECT_TRUE(empty->IsEmpty());
  auto ds = MakeNames(3);
  ds->Open();
  EXPECT_EQ(ds->ActiveFlag(), bfCurrent);
  ds->Append();
  // An appended buffer stands after the last record and carries bfEOF.
  EXPECT_EQ(ds->ActiveFlag(), bfEOF);
  ds->Cancel();
  ds->First();
  ds->Next();
  const TBookmark second = ds->GetBookmark();
  ds->Insert();
  // Inserting in the middle marks the buffer bfInserted.
  EXPECT_EQ(ds->ActiveFlag(), bfInserted);
  EXPECT_FALSE(ds->BookmarkAvailable());  // an inserted record has no bookmark of its own
  EXPECT_TRUE(ds->GetBookmark().empty());
  ds->Cancel();
  // Cancelling the insert returns to R2, so its bookmark is available again and matches the saved
  // one.
  EXPECT_EQ(ds->GetBookmark(), second);
}

TEST(DataSetLinks, StateAndDataNotifications) {
  auto ds = MakeNames(3);
  TDataSource source;
  int state_changes = 0, data_changes = 0;
  source.OnStateChange = [&](TDataSource&) { ++state_changes; };
  source.OnDataChange = [&](TDataSource&, TField*) { ++data_changes; };
  RecordingLink link;
  link.SetDataSource(&source);
  source.SetDataSet(ds.get());
  // The link joined the source before the source had a data set. Nothing is reported until the
  // data set opens.
  EXPECT_TRUE(link.events.empty());
  ds->Open();
  // Opening reports "active" to the link and one state change to the source.
  EXPECT_EQ(link.events, (std::vector<std::string>{"active"}));
  EXPECT_EQ(state_changes, 1);
  link.events.clear();
  // The expected sequence runs as follows. Next scrolls the one-record window by 1. Edit reports
  // editing and a record change, and the write reports field QTY. Post first asks links to update
  // data, then leaves editing and reports a data-set change.
  ds->Next();
  ds->Edit();
  ds->FieldByName("QTY")->SetAsInteger(7);
  ds->Post();
  // One-record window: moving on scrolls the link's view by one record.
  EXPECT_EQ(link.events, (std::vector<std::string>{"scrolled 1", "editing", "record", "field QTY",
                                                   "update data", "not editing", "changed"}));
  EXPECT_EQ(source.State(), dsBrowse);
  link.events.clear();
  ds->Close();
  EXPECT_EQ(link.events, (std::vector<std::string>{"inactive"}));
  // OnDataChange fired at least once during the moves and edits.
  EXPECT_GT(data_changes, 0);
}

TEST(DataSetLinks, DisabledControlsHearOneChangeAtTheEnd) {
  auto ds = MakeNames(5);
  TDataSource source;
  source.SetDataSet(ds.get());
  RecordingLink link;
  link.SetDataSource(&source);
  ds->Open();
  link.events.clear();
  // DisableControls nests, so two calls need two EnableControls before links hear anything again.
  ds->DisableControls();
  ds->DisableControls();
  EXPECT_TRUE(ds->ControlsDisabled());
  for (ds->First(); !ds->Eof(); ds->Next()) {
    ds->Edit();
    ds->FieldByName("QTY")->SetAsInteger(0);
    ds->Post();
  }
  ds->EnableControls();
  // After only one EnableControls the count is still above zero, so the link has still been told
  // nothing.
  EXPECT_TRUE(link.events.empty());
  ds->EnableControls();
  EXPECT_FALSE(ds->ControlsDisabled());
  // The final EnableControls sends a single "changed" in place of every scroll and edit made in
  // between.
  EXPECT_EQ(link.events, (std::vector<std::string>{"changed"}));
  ds->EnableControls();  // unbalanced: ignored
  EXPECT_FALSE(ds->ControlsDisabled());
}

TEST(DataSetLinks, DataSourceGoneAndAutoEdit) {
  auto ds = MakeNames(2);
  RecordingLink link;
  {
    TDataSource source;
    source.SetDataSet(ds.get());
    link.SetDataSource(&source);
    ds->Open();
    // With AutoEdit on, which is the default, Edit through the link puts the data set into dsEdit
    // and returns true.
    EXPECT_TRUE(link.Edit());
    EXPECT_EQ(ds->State(), dsEdit);
    ds->Cancel();
    source.SetAutoEdit(false);
    // With AutoEdit off, the link cannot start editing and returns false.
    EXPECT_FALSE(link.Edit());
  }
  // Destroying the source detaches the link, so the link no longer points at it.
  EXPECT_EQ(link.DataSource(), nullptr);
  ds->Next();  // nothing left that points to the source
  ds.reset();
}

// A nested data set that records the parent-scroll events it gets.
class NestedDataSet : public MemoryDataSet {
 public:
  using MemoryDataSet::MemoryDataSet;
  // Counts deParentScroll events before passing every event on to MemoryDataSet, so the base
  // behaviour is unchanged.
  int parent_scrolls = 0;
  void DataEvent(TDataEvent event, intptr_t info) override {
    if (event == deParentScroll) ++parent_scrolls;
    MemoryDataSet::DataEvent(event, info);
  }
};

TEST(DataSetLinks, NestedDataSetHearsItsMasterScroll) {
  MemoryDataSet master({{"ID", ftInteger}, {"DETAIL", ftDataSet}});
  master.AddRow({Variant(1)});
  master.AddRow({Variant(2)});
  master.Open();
  auto* field = dynamic_cast<TDataSetField*>(master.FieldByName("DETAIL"));
  ASSERT_NE(field, nullptr);
  NestedDataSet nested(std::vector<MemoryDataSet::Column>{{"X", ftInteger}});
  // Binding the nested data set to the field registers it both with the field and in the master's
  // list.
  nested.SetDataSetField(field);
  EXPECT_EQ(field->NestedDataSet(), &nested);
  ASSERT_EQ(master.NestedDataSets().size(), 1u);
  // The nested data set has no field definitions until it opens.
  EXPECT_EQ(nested.FieldDefs().Count(), 0);
  nested.Open();
  // A nested field's full name is prefixed with its parent field's name.
  EXPECT_EQ(nested.FindField("X")->FullName(), "DETAIL.X");
  master.Next();
  master.Prior();
  // Each master move, Next and then Prior, sends one parent-scroll event to the open nested data
  // set.
  EXPECT_EQ(nested.parent_scrolls, 2);
  nested.Close();
  master.Next();
  EXPECT_EQ(nested.parent_scrolls, 2);  // only an open nested data set follows
  // An ftDataSet field cannot be read as a string.
  EXPECT_THROW(master.FieldByName("DETAIL")->AsString(), EDatabaseError);
  nested.Open();
  master.Close();  // its default fields go, and with them the nested link
  EXPECT_FALSE(nested.Active());
  EXPECT_EQ(nested.DataSetField(), nullptr);
  EXPECT_TRUE(master.NestedDataSets().empty());
}

// A record of the nested data set still being edited is posted before the
// master leaves its record (moves, posts or cancels).
TEST(DataSetLinks, NestedDataSetPostsBeforeItsMasterLeavesTheRecord) {
  MemoryDataSet master({{"ID", ftInteger}, {"DETAIL", ftDataSet}});
  master.AddRow({Variant(1)});
  master.AddRow({Variant(2)});
  master.Open();
  NestedDataSet nested(std::vector<MemoryDataSet::Column>{{"X", ftInteger}});
  nested.SetDataSetField(dynamic_cast<TDataSetField*>(master.FieldByName("DETAIL")));
  nested.Open();
  nested.Append();
  nested.FieldByName("X")->SetAsInteger(5);
  // Moving the master posts the nested data set's pending append first, so X=5 is kept.
  master.Next();
  EXPECT_EQ(nested.State(), dsBrowse);
  ASSERT_EQ(nested.RecordCount(), 1);
  EXPECT_EQ(nested.FieldByName("X")->AsInteger(), 5);
  // Whether the master posts or cancels, the nested edit is posted first. The loop therefore sees
  // 6, and then 7 even after the master's Cancel.
  for (bool post : {true, false}) {
    master.Edit();
    nested.Edit();
    nested.FieldByName("X")->SetAsInteger(post ? 6 : 7);
    if (post)
      master.Post();
    else
      master.Cancel();
    EXPECT_EQ(nested.State(), dsBrowse);
    EXPECT_EQ(nested.FieldByName("X")->AsInteger(), post ? 6 : 7);
  }
}

// A detail data set that follows a master data source.
class DetailDataSet : public MemoryDataSet {
 public:
  using MemoryDataSet::MemoryDataSet;
  // The source returned by GetDataSource is the one this data set follows. The circularity check
  // walks these links.
  TDataSource* master = nullptr;
  TDataSource* GetDataSource() override { return master; }
};

TEST(DataSetLinks, CircularMasterLinksAreRefused) {
  DetailDataSet a(std::vector<MemoryDataSet::Column>{{"X", ftInteger}});
  DetailDataSet b(std::vector<MemoryDataSet::Column>{{"X", ftInteger}});
  TDataSource source_a, source_b;
  source_a.SetDataSet(&a);
  b.master = &source_a;  // b follows a
  // IsLinkedTo is true for the source's own data set. It is false for b, which follows a rather
  // than being followed by it.
  EXPECT_TRUE(source_a.IsLinkedTo(&a));
  EXPECT_FALSE(source_a.IsLinkedTo(&b));
  a.master = &source_b;  // a would follow b, which follows a
  try {
    // Giving source_b data set b would close a loop: a follows source_b, which would hold b, which
    // follows source_a, which holds a.
    source_b.SetDataSet(&b);
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Circular datalinks are not allowed");
  }
  // The refused assignment leaves source_b without a data set.
  EXPECT_EQ(source_b.DataSet(), nullptr);
  a.master = nullptr;
  source_b.SetDataSet(&b);
  // With the loop broken the assignment succeeds. IsLinkedTo now reaches a through b's master.
  EXPECT_TRUE(source_b.IsLinkedTo(&a));
}

TEST(DataSetFilters, OnFilterRecordHidesRecords) {
  auto ds = MakeNames(6);
  // The handler runs in dsFilter state and accepts a record only when ACTIVE is true, which
  // MakeNames sets on the odd rows.
  ds->OnFilterRecord = [](TDataSet& d, bool& accept) {
    EXPECT_EQ(d.State(), dsFilter);
    accept = d.FieldByName("ACTIVE")->AsBoolean();
  };
  ds->Open();
  ds->SetBufferCount(2);
  EXPECT_EQ(WalkForward(*ds).size(), 6u);  // not filtered yet
  ds->SetFiltered(true);
  // Filtering keeps the odd rows R1, R3 and R5 whichever way the data set is walked.
  EXPECT_EQ(WalkForward(*ds), (std::vector<std::string>{"R1", "R3", "R5"}));
  EXPECT_EQ(WalkBackward(*ds), (std::vector<std::string>{"R5", "R3", "R1"}));
  ds->First();
  ds->Edit();
  ds->FieldByName("ACTIVE")->SetAsBoolean(false);
  ds->Post();  // the record leaves the filter: the next visible one is shown
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "R3");
  ds->SetFiltered(false);
  EXPECT_EQ(WalkForward(*ds).size(), 6u);
}

TEST(DataSetFilters, FindFirstNextPriorLast) {
  auto ds = MakeNames(6);
  ds->Open();
  ds->OnFilterRecord = [](TDataSet& d, bool& accept) {
    accept = d.FieldByName("QTY")->AsInteger() % 3 == 0;
  };
  // FindFirst, FindNext, FindPrior and FindLast use OnFilterRecord even though Filtered is off.
  // Only QTY 3 and 6 pass, so they visit R3 and R6.
  EXPECT_TRUE(ds->FindFirst());
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "R3");
  EXPECT_TRUE(ds->FindNext());
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "R6");
  // There is no match after R6, so FindNext returns false, clears Found and stays on R6.
  EXPECT_FALSE(ds->FindNext());
  EXPECT_FALSE(ds->Found());
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "R6");
  EXPECT_TRUE(ds->FindPrior());
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "R3");
  EXPECT_TRUE(ds->FindLast());
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "R6");
  EXPECT_TRUE(ds->Found());
}

TEST(DataSetFilters, LocateAndLookup) {
  auto ds = MakeNames(5);
  ds->Open();
  EXPECT_TRUE(ds->Locate("QTY", Variant(4), TLocateOptions{}));
  EXPECT_EQ(ds->RecNo(), 4);
  // Several key fields are separated by ";" and matched against an array of values, one per field.
  EXPECT_TRUE(ds->Locate("NAME;QTY", VarArrayOf({"R2", 2}), TLocateOptions{}));
  EXPECT_EQ(ds->RecNo(), 2);
  // A failed Locate leaves the cursor where it was, on record 2.
  EXPECT_FALSE(ds->Locate("QTY", Variant(99), TLocateOptions{}));
  EXPECT_EQ(ds->RecNo(), 2);
  // Lookup with several result fields returns an array and does not move the cursor. QTY 5 finds
  // R5, whose PRICE is 5*1.5=7.5.
  const Variant found = ds->Lookup("QTY", Variant(5), "NAME;PRICE");
  ASSERT_TRUE(found.IsArray());
  EXPECT_EQ(found[0].AsString(), "R5");
  EXPECT_DOUBLE_EQ(found[1].AsFloat(), 7.5);
  // A lookup with no match returns null.
  EXPECT_TRUE(ds->Lookup("QTY", Variant(99), "NAME").IsNull());
  EXPECT_EQ(ds->RecNo(), 2);
  // FieldValues with a ";" list returns an array; element 1 is QTY of the current record 2.
  EXPECT_EQ(ds->FieldValues("NAME;QTY")[1].AsInteger(), 2);
}

TEST(DataSetRecNo, SetRecNoMovesWithScrollEvents) {
  auto ds = MakeNames(9);
  EventLog events;
  events.Attach(*ds);
  ds->Open();
  ds->SetBufferCount(4);
  events.items.clear();
  // Jumping to record 7 through a four-buffer window fires exactly one BeforeScroll and
  // AfterScroll pair.
  ds->SetRecNo(7);
  EXPECT_EQ(ds->RecNo(), 7);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "R7");
  EXPECT_EQ(events.items, (std::vector<std::string>{"BeforeScroll", "AfterScroll"}));
  ds->Next();
  EXPECT_EQ(ds->RecNo(), 8);
  // Record numbers start at 1, so 0 is refused and the cursor stays on 8.
  ds->SetRecNo(0);  // no such record: stays
  EXPECT_EQ(ds->RecNo(), 8);
}

TEST(DataSetRecNo, RefreshShowsChangesMadeBehindTheCursor) {
  auto ds = MakeNames(3);
  ds->Open();
  ds->Next();
  ds->Rows()[1].data[1] = 'X';  // "R2" -> "X2" in the store
  // The field still shows the buffered text until Refresh re-reads the current record from the
  // store.
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "R2");
  ds->Refresh();
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "X2");
}

}  // namespace
