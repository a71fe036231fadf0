// The user table as other programs leave it: python3-dbf writes user.dbf and
// its memo file by its own habits, a few bytes are then set by hand (flag
// bytes, logical values, NUL bytes), and the records are sealed with the
// installation's key as the program's own writes are. The login, the rights
// and the user forms must never grant more than a valid record gives, never
// open with a wrong password, refuse what they can't understand with a clear
// message, and keep every other record when a user is edited.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/logic/table_layouts.h"
#include "app/program_texts.h"
#include "app/shell/users_forms.h"
#include "tables/format/dbf_crypt.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/support/form_steps.h"
#include "tests/support/temp_files.h"

namespace {

using shell_test::ShellFixture;

// The program's layout as python3-dbf names it.
const char* const kUserSpec = "UNAME C(50); UPASSWORD C(100); UNUMBER N(5,0); UADMIN L; UCOMMENT M";

// A record of the table: a python expression for each field.
struct Row {
  std::string values;  // "('anna', '<stored password>', 1, True, 'note')"
  bool deleted = false;
};

class OutsideUserTable : public ShellFixture {
 protected:
  OutsideUserTable() { MakeInstallation(); }
  ~OutsideUserTable() override {
    forms_.reset();
    window_.reset();
  }

  // A stored password text for `password` (fast hashes in tests).
  static std::string Hash(const QString& password) {
    return qv::HashPassword(password, qv::kPasswordMinIterations).toStdString();
  }

  // user.dbf and user.dbt replaced by what python3-dbf writes for `spec`
  // and `rows` (in their order); the table stays plain until Seal().
  void WriteTable(const std::string& spec, const std::vector<Row>& rows) {
    const std::string path = Table("user.dbf").toStdString();
    QFile::remove(Table("user.dbf"));
    QFile::remove(Table("user.dbt"));
    std::string script =
        "import sys, dbf\n"
        "t = dbf.Table(sys.argv[1], '" +
        spec +
        "', dbf_type='db3', codepage='cp1252')\n"
        "t.open(dbf.READ_WRITE)\n";
    for (const Row& r : rows) script += "t.append(" + r.values + ")\n";
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].deleted) script += "dbf.delete(t[" + std::to_string(i) + "])\n";
    script += "t.close()\nprint('written')\n";
    const std::string out = RunPython(path, script);
    ASSERT_EQ(out, "written\n") << out;
    plain_ = ReadBytes("database/user.dbf");
  }

  // The standard layout with the settings record (switch `required`)
  // and the given users: name, password, admin.
  void WriteUsers(bool required, const std::vector<Row>& users) {
    std::vector<Row> rows = {
        {std::string("('DEFAULT', '', 0, ") + (required ? "True" : "False") + ", '')"}};
    rows.insert(rows.end(), users.begin(), users.end());
    WriteTable(kUserSpec, rows);
  }

  // Sets bytes of the plain table: in record `recno` (1-based) at `offset`
  // within field `field` (by position), or the flag byte for field -1.
  void Patch(int recno, int field, int offset, const QByteArray& bytes) {
    const int header = Le16(plain_, 8), record = Le16(plain_, 10);
    int at = 1;
    for (int i = 0; i < field; ++i) at += uint8_t(plain_[32 + 32 * i + 16]);
    if (field < 0) at = 0;
    const int pos = header + (recno - 1) * record + at + offset;
    ASSERT_LE(pos + bytes.size(), plain_.size());
    plain_.replace(pos, bytes.size(), bytes);
  }

  // The records of `table` encrypted (or decrypted) in place with the
  // installation's key, as the program's own writes (reads) do.
  void Cipher(QByteArray& table, bool encrypt) {
    const int count = Le32(table, 4), header = Le16(table, 8), record = Le16(table, 10);
    TXBDBFCrypt crypt;
    crypt.SetCryptMethod(cmGost);
    crypt.SetPassword(Key());
    crypt.SetRecordSize(record);
    crypt.SetActive(true);
    for (int n = 1; n <= count; ++n) {
      char* bytes = table.data() + header + (n - 1) * record;
      if (encrypt)
        crypt.Encrypt(uint32_t(n), bytes, record);
      else
        crypt.Decrypt(uint32_t(n), bytes, record);
    }
  }

  // The plain table sealed and written as user.dbf.
  void Seal() {
    QByteArray sealed = plain_;
    Cipher(sealed, true);
    WriteBytes("database/user.dbf", sealed);
  }

  // The table as python3-dbf reads it back (after the program closed it):
  // one line per record, "*" or " ", then the fields joined by "|" (blank
  // values "?", line breaks as "\r" and "\n").
  std::string PythonDump() {
    plain_ = ReadBytes("database/user.dbf");
    Cipher(plain_, false);
    const QString copy = File("plain-user");
    QFile::remove(copy + ".dbf");
    QFile::remove(copy + ".dbt");
    QFile::copy(Table("user.dbt"), copy + ".dbt");
    WriteBytes("plain-user.dbf", plain_);
    const std::string script =
        "import sys, dbf\n"
        "t = dbf.Table(sys.argv[1], codepage='cp1252')\n"
        "t.open(dbf.READ_ONLY)\n"
        "for r in t:\n"
        "    f = ['?' if v is None else str(v).rstrip() for v in r]\n"
        "    f = [v.replace('\\r', '\\\\r').replace('\\n', '\\\\n') for v in f]\n"
        "    print(('*' if dbf.is_deleted(r) else ' ') + '|'.join(f))\n"
        "t.close()\n";
    return RunPython((copy + ".dbf").toStdString(), script);
  }

  std::string RunPython(const std::string& path, const std::string& script) {
    const std::string file = path + ".py";
    test_support::WriteFileBytes(file, script);
    const std::string out =
        test_support::Run("timeout 120 /usr/bin/python3 '" + file + "' '" + path + "'");
    std::remove(file.c_str());
    return out;
  }

  static int Le16(const QByteArray& b, int at) { return uint8_t(b[at]) | uint8_t(b[at + 1]) << 8; }
  static int Le32(const QByteArray& b, int at) { return Le16(b, at) | Le16(b, at + 2) << 16; }

  // The program started: its users and login forms, then FormCreate; the
  // forms it shows are answered by the queued steps.
  Tmainfrm& StartProgram() {
    return StartWithUserForms(forms_, [this](qv::UsersContext& context) {
      context.run_modal = [this](QDialog& form) { return steps_.Answer(form); };
      context.password_iterations = qv::kPasswordMinIterations;
    });
  }
  void Stop() {
    forms_.reset();
    window_.reset();
    state_ = std::make_unique<qv::AppState>(dir_.path(), ui_, clock_, formats_);
  }

  qv::Tloginfrm& Login() { return forms_->loginfrm(); }

  QByteArray plain_;
  test_support::FormSteps steps_;
  std::unique_ptr<qv::UserForms> forms_;
};

// A user record as python3-dbf takes it: name, stored password, number,
// administrator flag (a python value) and comment.
Row User(const std::string& name, const std::string& stored, const char* admin = "False",
         const std::string& comment = "") {
  return {"('" + name + "', '" + stored + "', 1, " + admin + ", '" + comment + "')"};
}

// What one login try on a fresh start gave.
struct Outcome {
  bool granted = false;
  bool admin = false;
  QStringList offered;  // the names of the login dialog
  QStringList boxes;    // the messages of the try
};

class OutsideLogin : public OutsideUserTable {
 protected:
  // The program started on the sealed table, the login dialog shown by
  // its timer and `name` / `password` tried once; then the dialog is
  // cancelled when the try failed.
  Outcome LogIn(const QString& name, const QString& password) {
    Outcome out;
    Stop();
    ui_.Clear();
    Tmainfrm& w = StartProgram();
    EXPECT_TRUE(ui_.BoxTexts().isEmpty()) << ui_.BoxTexts().join(" | ").toStdString();
    if (!w.logintimer->isActive()) {
      ADD_FAILURE() << "no login asked";
      return out;
    }
    steps_.Then<qv::Tloginfrm>([&](qv::Tloginfrm&) {
      for (int i = 0; i < Login().username->count(); ++i)
        out.offered << Login().username->itemText(i);
      Login().username->setEditText(name);
      Login().password->setText(password);
      Login().okbtnClick();
      out.boxes = ui_.BoxTexts();
      if (Login().result() != QDialog::Accepted) Login().cancelbtnClick();
    });
    Fire(w.logintimer);
    out.granted = Login().granted();
    out.admin = state_->IsAdmin;
    if (out.granted) EXPECT_EQ(state_->CurrentUser, name);
    EXPECT_EQ(out.granted, !state_->TerminateRequested());
    return out;
  }
  QString Wrong() const { return Message(21); }
  QString NotCheckable(const QString& name) const {
    return qv::Translated(qv::texts::PasswordNotCheckable).arg(name);
  }
};

// The administrator flag and the login switch as other programs write a
// logical field: only 'T' is true; a blank, '?', 'Y', lower case, 'N', 'F'
// or a NUL byte give no administrator right and ask no login.
TEST_F(OutsideLogin, OnlyTMakesAnAdministratorOrAsksTheLogin) {
  const char bytes[] = {' ', '?', 'Y', 'y', 't', 'N', 'F', '\0', 'T'};
  for (char byte : bytes) {
    SCOPED_TRACE(testing::Message() << "byte " << int(byte));
    WriteUsers(true, {User("anna", Hash("pw"), "True")});
    Patch(2, qv::user_fields::UADMIN, 0, QByteArray(1, byte));
    Seal();
    const Outcome out = LogIn("anna", "pw");
    EXPECT_TRUE(out.granted);
    EXPECT_EQ(out.admin, byte == 'T');
    EXPECT_EQ(window_->panels[1]->text(), byte == 'T' ? "ADMIN" : "USER");

    Stop();
    QFile::remove(File(qv::kSettingsFileName));  // the installation forgets the login
    WriteUsers(false, {User("anna", Hash("pw"), "True")});
    Patch(1, qv::user_fields::UADMIN, 0, QByteArray(1, byte));
    Seal();
    StartProgram();
    EXPECT_EQ(window_->logintimer->isActive(), byte == 'T');
    EXPECT_EQ(state_->RightsWithheld(), byte == 'T');
    Stop();
    QFile::remove(File(qv::kSettingsFileName));
  }
}

// Names as other programs leave them: padded with blanks, in another case,
// holding a NUL byte or a byte the code page lacks. Each name opens with its
// own record's password only, and the exact name is needed.
TEST_F(OutsideLogin, NamesOpenOnlyWithTheirOwnRecordsPassword) {
  WriteUsers(true, {User("Anna", Hash("upper")), User("anna", Hash("lower"), "True"),
                    User("xxbob", Hash("bob")), User("carlxx", Hash("carl")),
                    User("dorisx", Hash("doris"))});
  Patch(4, qv::user_fields::UNAME, 0, "  ");                  // "  bob"
  Patch(5, qv::user_fields::UNAME, 4, QByteArray("\0x", 2));  // "carl", NUL, "x"
  Patch(6, qv::user_fields::UNAME, 5, "\x81");                // "doris" and 0x81
  Seal();
  struct Case {
    QString name, password;
    bool granted, admin;
  } cases[] = {
      {"Anna", "upper", true, false},   {"Anna", "lower", false, false},
      {"anna", "lower", true, true},    {"anna", "upper", false, false},
      {"ANNA", "lower", false, false},  {"anna ", "lower", false, false},
      {"anna", "lower ", false, false}, {"  bob", "bob", true, false},
      {"bob", "bob", false, false},     {"carl", "carl", true, false},
      {"carl", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.name + "/" + c.password).toStdString());
    const Outcome out = LogIn(c.name, c.password);
    EXPECT_EQ(out.granted, c.granted);
    EXPECT_EQ(out.admin, c.admin);
    EXPECT_EQ(out.boxes, c.granted ? QStringList() : QStringList{Wrong()});
    EXPECT_EQ(out.offered.size(), 5) << out.offered.join(",").toStdString();
    EXPECT_FALSE(out.offered.contains("DEFAULT"));
  }
  // The name with the byte outside the code page is offered as read and
  // opens with its password.
  const Outcome first = LogIn("Anna", "upper");
  const QString doris = first.offered.value(4);
  EXPECT_TRUE(doris.startsWith("doris")) << doris.toStdString();
  EXPECT_TRUE(LogIn(doris, "doris").granted);
  EXPECT_FALSE(LogIn(doris, "upper").granted);
}

// Two records of one name: the first record the program reads is the one
// offered and compared; a record marked deleted with '*' is not read, a
// record with any other flag byte is a live record (as every dBase reader
// takes it).
TEST_F(OutsideLogin, OfTwoRecordsOfANameTheFirstLiveOneCounts) {
  struct Case {
    const char* what;
    char first_flag, second_flag;
    const char* opens;  // the password that opens; the other doesn't
  } cases[] = {
      {"both live", ' ', ' ', "first"},
      {"first deleted", '*', ' ', "second"},
      {"second deleted", ' ', '*', "first"},
      {"first with another flag byte", 'D', ' ', "first"},
      {"first with a NUL flag byte", '\0', ' ', "first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteUsers(true, {User("erin", Hash("first"), "False"), User("erin", Hash("second"), "True")});
    Patch(2, -1, 0, QByteArray(1, c.first_flag));
    Patch(3, -1, 0, QByteArray(1, c.second_flag));
    Seal();
    const QString other = QString(c.opens) == "first" ? "second" : "first";
    const Outcome wrong = LogIn("erin", other);
    EXPECT_FALSE(wrong.granted);
    EXPECT_EQ(wrong.offered, QStringList{"erin"});
    const Outcome right = LogIn("erin", c.opens);
    EXPECT_TRUE(right.granted);
    EXPECT_EQ(right.admin, QString(c.opens) == "second");
    Stop();
  }
}

// A password field that holds no stored password of the program's form:
// no password opens it, and the message says why instead of "wrong
// password", so that an administrator sets a new one.
TEST_F(OutsideLogin, APasswordFieldTheProgramCantCheckRefusesClearly) {
  const std::string good = Hash("pw");
  const std::string fields[] = {
      "",                                                        // blank
      "pw",                                                      // in the clear
      good.substr(0, 60),                                        // cut
      good + "x",                                                // trailing garbage
      "pbkdf2-sha1" + good.substr(13),                           // another scheme
      "pbkdf2-sha256$1$" + good.substr(good.find('$', 14) + 1),  // trivial cost
  };
  for (const std::string& field : fields) {
    SCOPED_TRACE(field);
    WriteUsers(true, {User("frank", field)});
    Seal();
    for (const QString& typed : {QString("pw"), QString(), QString::fromStdString(field)}) {
      const Outcome out = LogIn("frank", typed);
      EXPECT_FALSE(out.granted);
      EXPECT_EQ(out.boxes, QStringList{NotCheckable("frank")});
    }
    Stop();
  }
  // A NUL byte inside a good stored text cuts it: refused the same way.
  WriteUsers(true, {User("frank", good)});
  Patch(2, qv::user_fields::UPASSWORD, 40, QByteArray(1, '\0'));
  Seal();
  EXPECT_EQ(LogIn("frank", "pw").boxes, QStringList{NotCheckable("frank")});
}

// Replaces each "{H}" of a row with a stored password of "pw" and each
// "{S}" with the python value of `on`.
std::vector<Row> Rows(std::vector<std::string> rows, const std::string& hash, bool on) {
  std::vector<Row> out;
  for (std::string& r : rows) {
    for (size_t at; (at = r.find("{H}")) != std::string::npos;) r.replace(at, 3, "'" + hash + "'");
    for (size_t at; (at = r.find("{S}")) != std::string::npos;)
      r.replace(at, 3, on ? "True" : "False");
    out.push_back({r});
  }
  return out;
}

// A user table whose fields are not the program's is neither read by
// position nor written: with its switch on (found by its name) the program
// ends without rights and says what is wrong with the table; with it off
// the program runs without the login and user management refuses the
// table with the same explanation, writing nothing.
TEST_F(OutsideLogin, TablesOfOtherFieldsAreRefusedClearlyAndNeverGrant) {
  struct Case {
    const char* what;
    const char* spec;
    std::vector<std::string> rows;  // settings record, then anna and bob
    const char* fault;
  };
  const Case cases[] = {
      {"fields in another order",
       "UPASSWORD C(100); UNAME C(50); UNUMBER N(5,0); UADMIN L; UCOMMENT M",
       {"('', 'DEFAULT', 0, {S}, '')", "({H}, 'anna', 1, False, '')", "({H}, 'bob', 7, False, '')"},
       "field 1 is UPASSWORD C(100) where UNAME C is expected"},
      {"a field put in between",
       "UNAME C(50); UPASSWORD C(100); UMAIL C(20); UNUMBER N(5,0); UADMIN L; UCOMMENT M",
       {"('DEFAULT', '', '', 0, {S}, '')", "('anna', {H}, 'a@x', 1, False, '')",
        "('bob', {H}, 'b@x', 7, False, '')"},
       "field 3 is UMAIL C(20) where UNUMBER N is expected"},
      {"the administrator flag as text",
       "UNAME C(50); UPASSWORD C(100); UNUMBER N(5,0); UADMIN C(1); UCOMMENT M",
       {"('DEFAULT', '', 0, 'T' if {S} else 'F', '')", "('anna', {H}, 1, 'Y', '')",
        "('bob', {H}, 7, 'T', '')"},
       "field 4 is UADMIN C(1) where UADMIN L is expected"},
      {"the administrator flag as a number",
       "UNAME C(50); UPASSWORD C(100); UNUMBER N(5,0); UADMIN N(1,0); UCOMMENT M",
       {"('DEFAULT', '', 0, 1 if {S} else 0, '')", "('anna', {H}, 1, 2, '')",
        "('bob', {H}, 7, 0, '')"},
       "field 4 is UADMIN N(1) where UADMIN L is expected"},
      {"no comment field",
       "UNAME C(50); UPASSWORD C(100); UNUMBER N(5,0); UADMIN L",
       {"('DEFAULT', '', 0, {S})", "('anna', {H}, 1, True)", "('bob', {H}, 7, False)"},
       "field 5 is missing (UCOMMENT M expected)"},
      {"no administrator field",
       "UNAME C(50); UPASSWORD C(100); UNUMBER N(5,0)",
       {"('DEFAULT', '', 0)", "('anna', {H}, 1)", "('bob', {H}, 7)"},
       "field 4 is missing (UADMIN L expected)"},
      {"a password field too narrow for a stored password",
       "UNAME C(50); UPASSWORD C(60); UNUMBER N(5,0); UADMIN L; UCOMMENT M",
       {"('DEFAULT', '', 0, {S}, '')", "('anna', {H}[:60], 1, True, '')",
        "('bob', {H}[:60], 7, False, '')"},
       "field 2 (UPASSWORD) is 60 characters wide"},
  };
  const std::string hash = Hash("pw");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool has_switch = QString(c.spec).contains("UADMIN");
    for (bool on : {true, false}) {
      if (on && !has_switch) continue;
      Stop();
      ui_.Clear();
      QFile::remove(File(qv::kSettingsFileName));
      WriteTable(c.spec, Rows(c.rows, hash, on));
      Seal();
      const QByteArray before = ReadBytes("database/user.dbf");
      Tmainfrm& w = StartProgram();
      const QStringList boxes = ui_.BoxTexts();
      EXPECT_FALSE(w.logintimer->isActive());
      if (on) {
        ASSERT_EQ(boxes.size(), 1) << boxes.join(" | ").toStdString();
        EXPECT_TRUE(boxes[0].startsWith(qv::Translated(qv::texts::LoginNotPossible)));
        EXPECT_TRUE(boxes[0].contains(c.fault)) << boxes[0].toStdString();
        EXPECT_TRUE(boxes[0].contains("user.dbf")) << boxes[0].toStdString();
        EXPECT_FALSE(state_->IsAdmin);
        EXPECT_TRUE(state_->TerminateRequested());
        EXPECT_FALSE(state_->Tables().IsOpen(qv::TableId::userdb));
        continue;
      }
      EXPECT_TRUE(boxes.isEmpty()) << boxes.join(" | ").toStdString();
      EXPECT_TRUE(state_->IsAdmin);
      w.usermanagementbtn->click();  // no form is shown: none is answered
      ASSERT_EQ(ui_.BoxTexts().size(), 1);
      EXPECT_TRUE(ui_.BoxTexts()[0].contains(c.fault)) << ui_.BoxTexts()[0].toStdString();
      Stop();
      EXPECT_EQ(ReadBytes("database/user.dbf"), before);
    }
  }
}

// Tables that differ only where the program doesn't look: a field after the
// program's ones, wider text fields, another width of number. The login
// works as on the program's own table.
TEST_F(OutsideLogin, WiderFieldsAndAFieldAfterTheProgramsOnesServe) {
  const char* specs[] = {
      "UNAME C(50); UPASSWORD C(100); UNUMBER N(5,0); UADMIN L; UCOMMENT M; UMAIL C(30)",
      "UNAME C(120); UPASSWORD C(254); UNUMBER N(10,0); UADMIN L; UCOMMENT M",
      "uname C(50); upassword C(92); unumber F(5,0); uadmin L; ucomment M",
  };
  const std::string hash = Hash("pw");
  for (const char* spec : specs) {
    SCOPED_TRACE(spec);
    const bool mail = QString(spec).contains("UMAIL");
    WriteTable(
        spec,
        Rows({mail ? "('DEFAULT', '', 0, True, '', '')" : "('DEFAULT', '', 0, True, '')",
              mail ? "('anna', {H}, 1, True, 'note', 'a@x')" : "('anna', {H}, 1, True, 'note')"},
             hash, true));
    Seal();
    const Outcome out = LogIn("anna", "pw");
    EXPECT_TRUE(out.granted);
    EXPECT_TRUE(out.admin);
    EXPECT_FALSE(LogIn("anna", "pW").granted);
    Stop();
  }
}

// Record 1 holds the login switch. Marked deleted by another program, it is
// hidden and the first record shown is a user's: user management shows the
// switch off and refuses to store it, rather than make that user the
// settings record (named "DEFAULT", with the user's password and the switch
// as its administrator flag).
TEST_F(OutsideLogin, ADeletedSettingsRecordIsNeverReplacedByAUser) {
  WriteUsers(false, {User("anna", Hash("pw"), "True", "note"), User("bob", Hash("pw"))});
  Patch(1, -1, 0, "*");
  Seal();
  Stop();
  const std::string before = PythonDump();
  ASSERT_TRUE(QString::fromStdString(before).startsWith("*DEFAULT|")) << before;
  StartProgram();
  EXPECT_TRUE(state_->IsAdmin);
  steps_.Then<qv::Tuserfrm>([this](qv::Tuserfrm&) {
    qv::Tuserfrm& users = forms_->userfrm();
    EXPECT_FALSE(users.useuser->isChecked());  // anna's flag is no switch
    users.useuser->setChecked(true);
    users.okbtnClick();
    EXPECT_NE(users.result(), QDialog::Accepted);
    users.cancelbtnClick();
  });
  window_->usermanagementbtn->click();
  EXPECT_TRUE(steps_.empty());
  EXPECT_EQ(ui_.BoxTexts(), QStringList{qv::Translated(qv::texts::SettingsRecordDeleted)});
  Stop();
  EXPECT_EQ(PythonDump(), before);
}

// The login setting edited by hand into a value that means nothing to the
// program: the login stays required, also where the user table's own
// switch is off.
TEST_F(OutsideLogin, AHandEditedLoginSettingKeepsTheLoginRequired) {
  WriteUsers(false, {User("anna", Hash("pw"))});
  Seal();
  for (const char* value : {"yes", "", "\"on\"", "1 ; required"}) {
    SCOPED_TRACE(value);
    Stop();
    WriteBytes(qv::kSettingsFileName, QByteArray("[Settings]\r\nLoginRequired=") + value + "\r\n");
    Tmainfrm& w = StartProgram();
    EXPECT_TRUE(w.logintimer->isActive());
    EXPECT_FALSE(state_->IsAdmin);
    EXPECT_TRUE(state_->RightsWithheld());
  }
}

// Users edited, added and deleted through the program's forms in a table
// another program wrote: python3-dbf reads back every other record as it
// was (its comment, its password, its deleted mark, the field the program
// doesn't know), and the changed ones as the forms set them.
TEST_F(OutsideLogin, EditingUsersKeepsEveryOtherRecordAsItWas) {
  const std::string spec =
      "UNAME C(50); UPASSWORD C(100); UNUMBER N(5,0); UADMIN L; UCOMMENT M; UMAIL C(20)";
  const std::string ha = Hash("a"), hb = Hash("b"), hc = Hash("c"), hd = Hash("d");
  WriteTable(spec, {{"('DEFAULT', '', 0, False, '', '')"},
                    {"('anna', '" + ha + "', 11, False, 'first line\\r\\nsecond line', 'a@x')"},
                    {"('bob', '" + hb + "', 12, True, 'gone', 'b@x')", true},
                    {"('carl', '" + hc + "', 13, False, 'old note', 'c@x')"},
                    {"('dora', '" + hd + "', 14, True, '" + std::string(700, 'd') + "', 'd@x')"}});
  Seal();
  StartProgram();
  ASSERT_TRUE(ui_.BoxTexts().isEmpty()) << ui_.BoxTexts().join(" | ").toStdString();
  qv::Tuserfrm& users = forms_->userfrm();
  qv::Tadduserfrm& record = forms_->adduserfrm();
  TDataSet& userdb = state_->Tables().Table(qv::TableId::userdb);
  users.FormShow();
  // carl: a new password, the administrator flag and a longer comment.
  userdb.SetRecNo(4);
  steps_.Then<qv::Tadduserfrm>([&](qv::Tadduserfrm&) {
    EXPECT_EQ(record.username->text(), "carl");
    EXPECT_EQ(record.comment->toPlainText(), "old note");
    record.password->setText("c2");
    record.admin->setChecked(true);
    record.comment->setPlainText(QString(600, u'n'));
    record.okbtnClick();
  });
  users.edituserbtnClick();
  // emil added; anna deleted.
  steps_.Then<qv::Tadduserfrm>([&](qv::Tadduserfrm&) {
    record.username->setText("emil");
    record.password->setText("e");
    record.okbtnClick();
  });
  users.adduserbtnClick();
  userdb.SetRecNo(2);
  ui_.AnswerBox(mrYes);
  users.deleteuserbtnClick();
  users.okbtnClick();
  EXPECT_TRUE(steps_.empty());
  EXPECT_EQ(ui_.BoxTexts(), QStringList{Message(11)});
  Stop();

  const QStringList lines = QString::fromStdString(PythonDump()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 6) << lines.join("\n").toStdString();
  EXPECT_EQ(lines[0], " DEFAULT||0|False||");
  EXPECT_EQ(lines[1],
            "*anna|" + QString::fromStdString(ha) + "|11|False|first line\\r\\nsecond line|a@x");
  EXPECT_EQ(lines[2], "*bob|" + QString::fromStdString(hb) + "|12|True|gone|b@x");
  const QStringList carl = lines[3].split('|');
  ASSERT_EQ(carl.size(), 6);
  EXPECT_EQ(carl[0], " carl");
  EXPECT_TRUE(qv::VerifyPassword("c2", carl[1]));
  EXPECT_EQ(carl.mid(2), (QStringList{"13", "True", QString(600, u'n'), "c@x"}));
  EXPECT_EQ(lines[4],
            " dora|" + QString::fromStdString(hd) + "|14|True|" + QString(700, u'd') + "|d@x");
  const QStringList emil = lines[5].split('|');
  ASSERT_EQ(emil.size(), 6);
  EXPECT_EQ(emil[0], " emil");
  EXPECT_TRUE(qv::VerifyPassword("e", emil[1]));
  EXPECT_EQ(emil[3], "False");
  EXPECT_EQ(emil[5], "");
}

// A name field narrower than the program's: the record dialog takes no
// more characters than it holds, so what the dialog shows is what is
// stored, never a name cut without a word.
TEST_F(OutsideLogin, ANarrowNameFieldTakesNoLongerName) {
  WriteTable("UNAME C(12); UPASSWORD C(100); UNUMBER N(5,0); UADMIN L; UCOMMENT M",
             {{"('DEFAULT', '', 0, False, '')"}});
  Seal();
  StartProgram();
  QString shown;
  steps_.Then<qv::Tadduserfrm>([&](qv::Tadduserfrm& record) {
    record.username->setText("maximilian-gruber");
    shown = record.username->text();
    record.password->setText("pw");
    record.okbtnClick();
  });
  forms_->userfrm().FormShow();
  forms_->userfrm().adduserbtnClick();
  EXPECT_TRUE(steps_.empty());
  Stop();
  EXPECT_EQ(shown, "maximilian-g");
  const QStringList lines = QString::fromStdString(PythonDump()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[1].startsWith(" " + shown + "|")) << lines[1].toStdString();
}

}  // namespace
