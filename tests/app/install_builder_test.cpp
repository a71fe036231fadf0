// The installation builder: the program folder, the table key file and the
// eight tables with their field layouts, read back by the engine and, for
// tables made with the cipher off, by python3-dbfread.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app_state.h"
#include "app/installation.h"
#include "app/logic/record_fields.h"
#include "app/logic/table_layouts.h"
#include "platform/sys/exceptions.h"
#include "tables/component/dbf_dataset.h"
#include "tests/support/file_access.h"

namespace fs = std::filesystem;

namespace {

// Copies the whole file through the stream buffer in binary mode, so bytes such as a trailing
// newline or NUL come back unchanged; a file that cannot be opened gives an empty string.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
// bits, so a regular file created 0600 reads as 0600 rather than 0100600; a failed stat is
// recorded as a test failure and the zeroed struct then yields 0.
unsigned ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Runs the command through the shell with stderr merged into stdout, so error text and tracebacks
// become part of the compared output; the status receives pclose's raw wait status, which is 0
// only on a clean exit, and stays untouched when popen fails.
std::string RunCommand(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int rc = ::pclose(pipe);
  if (status != nullptr) *status = rc;
  return out;
}

// Each test gets its own temporary directory, removed when the test ends; Folder() names a
// "Quorvel" subfolder that the fixture itself never creates.
class InstallTest : public ::testing::Test {
 protected:
  fs::path Folder() const { return fs::path(dir_.path().toStdString()) / "Quorvel"; }
  fs::path Database() const { return Folder() / "database"; }
  std::string Key() const {
    return qv::ReadTableKey(QString::fromStdString((Folder() / qv::kTableKeyFileName).string()));
  }
  QTemporaryDir dir_;
};

TEST_F(InstallTest, KeyFileIsPrivateRandomAndNeverReplaced) {
  // The umask is cleared so the mode on the new key file is exactly the mode the writer requests;
  // the old mask is restored right after the write, before any assertion can end the test.
  const mode_t old_mask = ::umask(0);  // the mode must not depend on the umask
  const fs::path file = Folder().parent_path() / "quorvel.key";
  const std::string key = qv::NewTableKey();
  qv::WriteTableKeyFile(file.string(), key);
  ::umask(old_mask);

  EXPECT_EQ(ModeOf(file), 0600u);
  // 64 lowercase hex characters encode 32 bytes, and a second NewTableKey call below must differ
  // from this one.
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(ReadBytes(file), key + "\n");
  EXPECT_EQ(qv::ReadTableKey(QString::fromStdString(file.string())), key);
  EXPECT_NE(qv::NewTableKey(), key);

  // A key file that already exists is never overwritten: the call throws and the file keeps its
  // first key and newline.
  EXPECT_THROW(qv::WriteTableKeyFile(file.string(), qv::NewTableKey()), Exception);
  EXPECT_EQ(ReadBytes(file), key + "\n");
  // An empty key, one with a space and one of 300 characters are each refused, and the refused
  // write leaves no file behind.
  for (const std::string& bad : {std::string(), std::string("two words"), std::string(300, 'a')})
    EXPECT_THROW(qv::WriteTableKeyFile((file.string() + "2"), bad), Exception) << bad;
  EXPECT_FALSE(fs::exists(file.string() + "2"));
}

TEST_F(InstallTest, LayoutsHoldEightTablesAndOnlyTheReferenceTableLacksAMemo) {
  // The order matters: ProgramTables() is compared by index, and vcdstore.dbf is the one table
  // expected to have no memo.
  const char* expected[] = {"product_v1.dbf", "lists.dbf", "people.dbf",    "actions.dbf",
                            "user.dbf",       "log.dbf",   "documents.dbf", "vcdstore.dbf"};
  ASSERT_EQ(qv::ProgramTables().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const qv::TableLayout& t = qv::ProgramTables()[i];
    EXPECT_STREQ(t.file_name, expected[i]);
    EXPECT_EQ(t.HasMemo(), std::string(expected[i]) != "vcdstore.dbf") << expected[i];
  }
  EXPECT_EQ(qv::FindTableLayout("product_v1.dbf")->fields.size(), 31u);
  const qv::FieldLayout& password = qv::FindTableLayout("user.dbf")->fields[1];
  EXPECT_STREQ(password.name, "UPASSWORD");
  EXPECT_GE(password.length, 100);  // the hash text is at most 92 characters
}

// Opens a table of the installation with a password (empty: cipher off).
struct OpenTable {
  // An empty password turns the cipher off, with method cmNone and Active false; any other
  // password selects cmGost and activates it. The destructor closes the table, so a scoped
  // OpenTable releases the file when the block ends.
  OpenTable(const fs::path& path, const std::string& password) {
    table.SetDBFFileName(path.string());
    table.AccessMode().SetAccessMode(0x02);
    table.SetTrimCType(true);
    table.Crypt().SetCryptMethod(password.empty() ? cmNone : cmGost);
    table.Crypt().SetPassword(password);
    table.Crypt().SetActive(!password.empty());
    table.Open();
  }
  ~OpenTable() { table.Close(); }
  TXBDBFNTX table;
};

void ExpectLayout(TXBSmartDBF& table, const qv::TableLayout& layout) {
  TXBDBFFieldDefs& defs = table.DBFFieldDefs();
  // ASSERT stops this function once the counts differ, which keeps Items(i) inside the table's
  // field range in the loop.
  ASSERT_EQ(size_t(defs.Count()), layout.fields.size()) << layout.file_name;
  for (size_t i = 0; i < layout.fields.size(); ++i) {
    const TXBDBFFieldDef& def = defs.Items(int(i));
    const qv::FieldLayout& f = layout.fields[i];
    EXPECT_EQ(def.GetName(), f.name) << layout.file_name;
    EXPECT_EQ(def.Getfield_type(), f.type) << layout.file_name << " " << f.name;
    EXPECT_EQ(def.Getlen(), f.length) << layout.file_name << " " << f.name;
    EXPECT_EQ(def.Getdec(), f.decimals) << layout.file_name << " " << f.name;
  }
}

TEST_F(InstallTest, BuildsTheProgramFolderWithEncryptedTables) {
  const fs::path program = fs::path(dir_.path().toStdString()) / "program-file";
  std::ofstream(program) << "#!/bin/sh\n";
  // A fresh folder has nothing to keep, so the report's kept list must be empty.
  const qv::InstallReport report = qv::BuildInstallation({Folder().string(), program.string()});
  EXPECT_TRUE(report.kept.empty());

  for (const char* sub :
       {"language", "database", "backup", "attachment", "vcdocuments", "packages", "import"})
    EXPECT_TRUE(fs::is_directory(Folder() / sub)) << sub;
  EXPECT_EQ(ReadBytes(Folder() / "quorvel"), "#!/bin/sh\n");
  // The program file is copied as "quorvel" with the owner execute bit set.
  EXPECT_TRUE(ModeOf(Folder() / "quorvel") & 0100);
  EXPECT_EQ(ReadBytes(Folder() / "language" / "English.mes"),
            ReadBytes(QUORVEL_SOURCE_DIR "/resources/English.mes"));
  EXPECT_EQ(ModeOf(Folder() / qv::kTableKeyFileName), 0600u);

  const std::string key = Key();
  for (const qv::TableLayout& layout : qv::ProgramTables()) {
    SCOPED_TRACE(layout.file_name);
    EXPECT_EQ(fs::exists(Database() / layout.MemoFileName()), layout.HasMemo());
    OpenTable t(Database() / layout.file_name, key);
    ExpectLayout(t.table, layout);
    const bool user_table = std::string(layout.file_name) == "user.dbf";
    // Only user.dbf starts with a record: the non-admin user DEFAULT with number 0.
    EXPECT_EQ(t.table.RecordCount(), user_table ? 1 : 0);
    if (user_table) {
      t.table.First();
      EXPECT_EQ(t.table.RecNo(), 1);
      EXPECT_EQ(t.table.Fields()[qv::user_fields::UNAME]->AsString(), "DEFAULT");
      EXPECT_EQ(t.table.Fields()[qv::user_fields::UNUMBER]->AsInteger(), 0);
      EXPECT_FALSE(t.table.Fields()[qv::user_fields::UADMIN]->AsBoolean());
    }
  }
  // Only staging leftovers would show up here.
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(Database())) entries += e.is_regular_file();
  // 15 regular files are expected: the eight tables plus seven memo files, since vcdstore.dbf has
  // none; the key file lives in the program folder, not here.
  EXPECT_EQ(entries, 15u);
}

// An installation into a folder a group shares (setgid, with a default ACL
// for a second group) makes its tables, memo files and language files as
// any program's create makes them there; the key stays exactly 0600.
TEST_F(InstallTest, FilesInASharedFolderAreMadeAsAnyCreateMakesThem) {
  using test_support::AccessOf;
  // The folder must exist before MakeSharedFolder can give it setgid and a default ACL; without
  // ACL support the test is skipped.
  fs::create_directory(Folder());
  if (!test_support::MakeSharedFolder(Folder().string()))
    GTEST_SKIP() << "the file system of " << Folder() << " has no ACLs";
  qv::BuildInstallation({Folder().string(), ""});
  for (const fs::path folder : {Database(), Folder() / "language"}) {
    // The expected access comes from an ordinary create in the same folder, so the comparison
    // holds whatever umask, group or ACL applies there.
    const test_support::FileAccess expected = test_support::OrdinaryCreateIn(folder.string());
    ASSERT_EQ(expected.group, test_support::kQualityGroup);
    for (const auto& e : fs::directory_iterator(folder))
      EXPECT_EQ(AccessOf(e.path().string()), expected) << e.path();
  }
  EXPECT_EQ(ModeOf(Folder() / qv::kTableKeyFileName), 0600u);
}

TEST_F(InstallTest, TheTablesOpenOnlyWithTheInstallationsKey) {
  qv::BuildInstallation({Folder().string(), ""});
  const std::string file = ReadBytes(Database() / "user.dbf");
  // The plain text of the default record is absent from the raw bytes, so the records are stored
  // encrypted.
  EXPECT_EQ(file.find("DEFAULT"), std::string::npos);  // the record is stored encrypted
  OpenTable right(Database() / "user.dbf", Key());
  right.table.First();
  EXPECT_EQ(right.table.Fields()[qv::user_fields::UNAME]->AsString(), "DEFAULT");
  right.table.Close();
  // A wrong key still opens the table without an error; only the decoded field text differs from
  // "DEFAULT".
  OpenTable wrong(Database() / "user.dbf", qv::NewTableKey());
  wrong.table.First();
  EXPECT_NE(wrong.table.Fields()[qv::user_fields::UNAME]->AsString(), "DEFAULT");
}

// The sequence is: build, add a record to lists.dbf, delete people.dbf and its memo, take a
// snapshot of log.dbf, then build again. The rebuild must keep the key, the log bytes and the
// added record, recreate people.dbf and list it exactly once in report.created.
TEST_F(InstallTest, AnExistingInstallationKeepsItsTablesAndKey) {
  qv::BuildInstallation({Folder().string(), ""});
  const std::string key = Key();
  {
    OpenTable t(Database() / "lists.dbf", key);
    t.table.Append();
    t.table.Fields()[qv::list_fields::LITEM]->SetAsString("Approved");
    t.table.Post();
  }
  fs::remove(Database() / "people.dbf");
  fs::remove(Database() / "people.dbt");
  const std::string log_before = ReadBytes(Database() / "log.dbf");

  const qv::InstallReport report = qv::BuildInstallation({Folder().string(), ""});
  EXPECT_EQ(Key(), key);
  EXPECT_EQ(ReadBytes(Database() / "log.dbf"), log_before);
  OpenTable lists(Database() / "lists.dbf", key);
  ASSERT_EQ(lists.table.RecordCount(), 1);
  lists.table.First();
  EXPECT_EQ(lists.table.Fields()[qv::list_fields::LITEM]->AsString(), "Approved");
  OpenTable people(Database() / "people.dbf", key);  // the missing table came back
  ExpectLayout(people.table, *qv::FindTableLayout("people.dbf"));
  EXPECT_EQ(std::count(report.created.begin(), report.created.end(),
                       (Database() / "people.dbf").string()),
            1);
}

TEST_F(InstallTest, NoNewKeyIsMadeForTablesThatExist) {
  qv::BuildInstallation({Folder().string(), ""});
  // With the tables present but the key gone, a rebuild throws instead of writing a fresh key,
  // because a fresh key could not read the existing tables.
  fs::remove(Folder() / qv::kTableKeyFileName);
  EXPECT_THROW(qv::BuildInstallation({Folder().string(), ""}), Exception);
  EXPECT_FALSE(fs::exists(Folder() / qv::kTableKeyFileName));
}

// With the cipher off, an outside reader sees the same field layouts and
// the settings record.
TEST_F(InstallTest, OutsideReaderSeesTheLayouts) {
  const fs::path folder(dir_.path().toStdString());
  std::string expected;
  for (const qv::TableLayout& layout : qv::ProgramTables()) {
    // Each table is created directly in the temporary folder with an empty password, and the
    // expected text is built in the same name/type/length/decimals format that the script prints.
    qv::CreateProgramTable((folder / layout.file_name).string(), layout.file_name, "");
    expected += std::string(layout.file_name) + ":";
    for (const qv::FieldLayout& f : layout.fields)
      expected += " " + std::string(f.name) + "/" + f.type + "/" + std::to_string(f.length) + "/" +
                  std::to_string(f.decimals);
    expected += "\n";
  }
  // dbfread returns the logical field as a Python bool, which prints as False, and the numeric
  // field as 0.
  expected += "user.dbf record: DEFAULT 0 False\n";
  const std::string script =
      "import sys, os, dbfread\n"
      "folder = sys.argv[1]\n"
      "for name in sys.argv[2:]:\n"
      "    t = dbfread.DBF(os.path.join(folder, name), load=True)\n"
      "    print(name + ':' + ''.join(' %s/%s/%d/%d' % (f.name, f.type, f.length, "
      "f.decimal_count) for f in t.fields))\n"
      "u = dbfread.DBF(os.path.join(folder, 'user.dbf'), load=True)\n"
      "r = u.records[0]\n"
      "print('user.dbf record: %s %s %s' % (r['UNAME'], r['UNUMBER'], r['UADMIN']))\n";
  std::ofstream(folder / "dump.py") << script;
  std::string command =
      "/usr/bin/python3 '" + (folder / "dump.py").string() + "' '" + folder.string() + "'";
  for (const qv::TableLayout& layout : qv::ProgramTables())
    command += std::string(" ") + layout.file_name;
  // Because stderr is merged, a missing dbfread module or a Python traceback appears in the
  // mismatch message.
  EXPECT_EQ(RunCommand(command), expected);
}

TEST_F(InstallTest, TheBuilderToolLaysOutAFolder) {
  int status = -1;
  const std::string out =
      RunCommand(std::string(QUORVEL_BINARY_DIR "/quorvel_install --no-executable '") +
                     Folder().string() + "'",
                 &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Installation ready"), std::string::npos) << out;
  for (const qv::TableLayout& layout : qv::ProgramTables())
    EXPECT_TRUE(fs::exists(Database() / layout.file_name)) << layout.file_name;
  EXPECT_FALSE(fs::exists(Folder() / "quorvel"));

  // Run without arguments, the tool prints a usage text and exits with a nonzero status.
  EXPECT_NE(RunCommand(std::string(QUORVEL_BINARY_DIR "/quorvel_install"), &status).find("usage"),
            std::string::npos);
  EXPECT_NE(status, 0);
}

}  // namespace
