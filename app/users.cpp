#include "app/users.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>
#include <algorithm>

#include "app/error_log.h"
#include "app/form_binding.h"
#include "app/form_captions.h"
#include "app/form_layout.h"
#include "app/grid_layouts.h"
#include "app/logic/app_tables.h"
#include "app/logic/table_layouts.h"
#include "app/mess_dlgs.h"
#include "app/program_texts.h"
#include "platform/db/dataset.h"
#include "platform/db/fields.h"
#include "platform/text/ansi_text.h"
#include "tables/component/dbf_dataset.h"

namespace qv {

namespace {

TField* UserField(TDataSet& userdb, int position) { return userdb.Fields()[position]; }

QString UserText(TDataSet& userdb, int position) {
  return FromAnsi(UserField(userdb, position)->AsString());
}

// Multi-line texts are stored with CR LF line ends, the form the other
// multi-line fields of the tables have; the edit works with LF.
std::string MemoForTable(const QString& text) { return ToAnsi(MemoTextForTable(text)); }

QString MemoForEdit(const std::string& stored) {
  return FromAnsi(stored).replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

// Leaves a pending append or edit of a dialog whose OK failed.
void CancelPending(TDataSet* table) {
  if (table != nullptr && (table->State() == dsEdit || table->State() == dsInsert)) {
    try {
      table->Cancel();
    } catch (...) {
    }
  }
}

QPushButton* Button(const char* caption, QWidget* parent) {
  return new QPushButton(QString::fromLatin1(caption), parent);
}

}  // namespace

bool UsersContext::TableOpen() const { return userdb != nullptr && userdb->Active(); }

// --- the user table ---------------------------------------------------------------

QString UserTableFault(TDataSet& userdb) {
  auto* table = dynamic_cast<TXBDBFNTX*>(&userdb);
  if (table == nullptr || !table->Active()) return {};
  QString fault = LayoutFault(*table, kUserFields);
  if (!fault.isEmpty()) return fault;
  const int width = table->DBFFieldDefs().Items(user_fields::UPASSWORD).Getlen();
  if (width < kStoredPasswordLength)
    return QStringLiteral("field %1 (UPASSWORD) is %2 characters wide")
        .arg(user_fields::UPASSWORD + 1)
        .arg(width);
  return {};
}

QString UserTableFaultText(TDataSet& userdb, const QString& fault) {
  auto* table = dynamic_cast<TXBSmartDBF*>(&userdb);
  const QString file = table != nullptr ? QString::fromStdString(table->DBFFileName()) : QString();
  return Translated(texts::UserTableUnusable).arg(QDir::toNativeSeparators(file), fault);
}

void WriteSettingsRecord(TDataSet& userdb, bool append, bool login_required) {
  if (append)
    userdb.Append();
  else
    userdb.Edit();
  UserField(userdb, user_fields::UNAME)->SetAsString(kUserSettingsName);
  UserField(userdb, user_fields::UNUMBER)->SetAsInteger(kUserSettingsNumber);
  UserField(userdb, user_fields::UADMIN)->SetAsBoolean(login_required);
  userdb.Post();
}

// --- forms ------------------------------------------------------------------------

UsersForm::UsersForm(UsersContext& context, QWidget* parent)
    : SeamForm(context.run_modal, parent), ctx_(context) {}

bool UsersForm::Guard(const char* tag, const std::function<void()>& body, bool save_log) {
  return RunGuarded(*ctx_.ui, *ctx_.error_log, QString::fromLatin1(tag), body,
                    ErrorBox::StandardBox,
                    save_log ? ErrorLogSaving::Save : ErrorLogSaving::AppendOnly);
}

void UsersForm::AddCaptioned(QVBoxLayout* layout, const char* caption, QWidget* widget) {
  auto* label = CaptionFor(widget, QString::fromLatin1(caption));
  layout->addWidget(label);
  layout->addWidget(widget);
}

void UsersForm::AddButtonRow(QVBoxLayout* layout, QPushButton* ok, QPushButton* cancel) {
  layout->addLayout(ButtonRow({}, {ok, cancel}));
  ok->setDefault(true);
}

int UsersForm::Box(int message, TMsgDlgType type, TMsgDlgButtons buttons) {
  return ctx_.ui->StandardMessageDlg(ctx_.Message(message), type, buttons, 0);
}

// --- user record dialog --------------------------------------------------------------

Tadduserfrm::Tadduserfrm(UsersContext& context, QWidget* parent) : UsersForm(context, parent) {
  setObjectName(QStringLiteral("adduserfrm"));
  setWindowTitle(QStringLiteral("User From"));
  username = new QLineEdit(this);
  password = new QLineEdit(this);
  password->setEchoMode(QLineEdit::Password);
  admin = new QCheckBox(QStringLiteral("Administrator"), this);
  comment = new QPlainTextEdit(this);
  okbtn = Button("OK", this);
  cancelbtn = Button("Cancel", this);
  SetDialogButtons(okbtn, cancelbtn);
  edit = new QCheckBox(this);
  edit->setVisible(false);
  NameControls({{"username", username},
                {"password", password},
                {"admin", admin},
                {"comment", comment},
                {"okbtn", okbtn},
                {"cancelbtn", cancelbtn},
                {"edit", edit}});

  auto* layout = new QVBoxLayout(this);
  AddCaptioned(layout, "User Name", username);
  AddCaptioned(layout, "Password", password);
  layout->addWidget(admin);
  AddCaptioned(layout, "Comment", comment);
  AddButtonRow(layout, okbtn, cancelbtn);
  connect(okbtn, &QPushButton::clicked, this, [this] { okbtnClick(); });
  connect(cancelbtn, &QPushButton::clicked, this, [this] { cancelbtnClick(); });
}

// Another administrator's record can only get a new comment.
void Tadduserfrm::FormShow() {
  // A name is never cut when it is stored: the box takes no more than the
  // table's name field holds (other programs' tables make it narrower).
  if (ctx_.TableOpen() && UserTableFault(*ctx_.userdb).isEmpty())
    username->setMaxLength(std::max(1, UserField(*ctx_.userdb, user_fields::UNAME)->Size()));
  const QString logged_in = ctx_.status_text ? ctx_.status_text(kStatusUserPanel) : QString();
  const bool locked = admin->isChecked() && username->text() != logged_in;
  for (QWidget* w : {static_cast<QWidget*>(username), static_cast<QWidget*>(password),
                     static_cast<QWidget*>(admin)})
    w->setEnabled(!locked);
  // The form is reused: typing starts in its first open box.
  (locked ? static_cast<QWidget*>(comment) : static_cast<QWidget*>(username))->setFocus();
}

void Tadduserfrm::okbtnClick() {
  // An empty password box keeps the stored password of an edited user; a
  // new user needs one.
  const std::pair<QLineEdit*, bool> required[] = {
      {username, username->text().isEmpty()},
      {password, password->text().isEmpty() && !edit->isChecked()}};
  for (const auto& [control, refused] : required) {
    if (refused) {
      ctx_.ui->StandardMessageDlg(RefusedFieldText(ctx_.Message(16), control), mtWarning, {mbOK},
                                  0);
      control->setFocus();
      return;
    }
  }
  // Names and comments are stored in the tables' code page: a character it
  // lacks would become "?" (and a name so changed could never log in).
  for (QWidget* control : {static_cast<QWidget*>(username), static_cast<QWidget*>(comment)}) {
    const QStringList outside = CharactersOutsideAnsi(TextOfEditor(control));
    if (outside.isEmpty()) continue;
    ctx_.ui->StandardMessageDlg(RefusedFieldText(ctx_.Message(16), control, outside), mtWarning,
                                {mbOK}, 0);
    control->setFocus();
    return;
  }
  if (!ctx_.TableOpen()) return;
  const bool stored = Guard("AddUserBtn/", [this] { Store(); });
  if (!stored) {
    CancelPending(ctx_.userdb);
    return;
  }
  accept();
}

void Tadduserfrm::Store() {
  TDataSet& userdb = *ctx_.userdb;
  // The hash is made before the record goes into edit state: it takes a
  // moment, and a failure must leave the table untouched.
  QString hash;
  if (!password->text().isEmpty()) hash = HashPassword(password->text(), ctx_.password_iterations);
  if (edit->isChecked())
    userdb.Edit();
  else
    userdb.Append();
  UserField(userdb, user_fields::UNAME)->SetAsString(ToAnsi(username->text()));
  if (!hash.isEmpty()) UserField(userdb, user_fields::UPASSWORD)->SetAsString(hash.toStdString());
  UserField(userdb, user_fields::UADMIN)->SetAsBoolean(admin->isChecked());
  UserField(userdb, user_fields::UCOMMENT)->SetAsString(MemoForTable(comment->toPlainText()));
  userdb.Post();
  userdb.Refresh();
}

void Tadduserfrm::cancelbtnClick() { reject(); }

void Tadduserfrm::PrepareNew() {
  PrepareEdit({});
  edit->setChecked(false);
}

void Tadduserfrm::PrepareEdit(const UserRecord& user) {
  username->setText(user.name);
  password->clear();  // empty: an edited user keeps the stored password
  admin->setChecked(user.admin);
  comment->setPlainText(user.comment);
  edit->setChecked(true);
}

// --- user management dialog ----------------------------------------------------------

Tuserfrm::Tuserfrm(UsersContext& context, Tadduserfrm& record_form, QWidget* parent)
    : UsersForm(context, parent), adduserfrm_(record_form) {
  setObjectName(QStringLiteral("userfrm"));
  setWindowTitle(QStringLiteral("User Management Form"));
  useuser = new QCheckBox(QStringLiteral("Application of User Login Method"), this);
  usergrid = new DataGrid(this);
  usergrid->SetDataSource(&usersource_);
  adduserbtn = Button("Add User", this);
  edituserbtn = Button("Edit User", this);
  deleteuserbtn = Button("Delete User", this);
  okbtn = Button("OK", this);
  cancelbtn = Button("Cancel", this);
  SetDialogButtons(okbtn, cancelbtn);
  SetRowButtons(false);
  NameControls({{"useuser", useuser},
                {"usergrid", usergrid},
                {"adduserbtn", adduserbtn},
                {"edituserbtn", edituserbtn},
                {"deleteuserbtn", deleteuserbtn},
                {"okbtn", okbtn},
                {"cancelbtn", cancelbtn}});

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(useuser);
  auto* middle = new QHBoxLayout;
  middle->addWidget(usergrid, 1);
  auto* side = new QVBoxLayout;
  side->addWidget(adduserbtn);
  side->addWidget(edituserbtn);
  side->addWidget(deleteuserbtn);
  side->addStretch();
  middle->addLayout(side);
  layout->addLayout(middle);
  layout->addLayout(ButtonRow({}, {okbtn, cancelbtn}));

  // The tick's handler runs also when the code sets it.
  connect(useuser, &QCheckBox::toggled, this, [this] { useuserClick(); });
  usergrid->OnCellClick = [this](DataGrid&, int) { usergridCellClick(); };
  MakeUserGridLayout();
  connect(adduserbtn, &QPushButton::clicked, this, [this] { adduserbtnClick(); });
  connect(edituserbtn, &QPushButton::clicked, this, [this] { edituserbtnClick(); });
  connect(deleteuserbtn, &QPushButton::clicked, this, [this] { deleteuserbtnClick(); });
  connect(okbtn, &QPushButton::clicked, this, [this] { okbtnClick(); });
  connect(cancelbtn, &QPushButton::clicked, this, [this] { cancelbtnClick(); });
}

// The grid's layout file and its context menu; a layout file that can't be
// read leaves the grid with one column per field (error box and log line).
void Tuserfrm::MakeUserGridLayout() {
  auto* popup = new QMenu(usergrid);
  popup->setObjectName(QStringLiteral("usergridpopup"));
  QMenu* administration = popup->addMenu(QStringLiteral("&Administration"));
  administration->setObjectName(QStringLiteral("Administration1"));
  QAction* setup = administration->addAction(QStringLiteral("&Table Setup"));
  setup->setObjectName(QStringLiteral("ableSetup1"));
  connect(setup, &QAction::triggered, this, [this] {
    try {
      ableSetup1Click();
    } catch (...) {
      ShowUncaughtException(*ctx_.ui);  // e.g. a program folder that can't be written
    }
  });
  usergrid->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(usergrid, &QWidget::customContextMenuRequested, popup,
          [this, popup](const QPoint& at) { popup->popup(usergrid->viewport()->mapToGlobal(at)); });
  if (ctx_.program_folder.isEmpty()) return;
  Guard("UserFormCreate/",
        [this] { LoadGridLayout(*usergrid, GridLayoutPath(ctx_.program_folder, "usergrid")); });
}

void Tuserfrm::ableSetup1Click() {
  ExecuteGridSetup(*usergrid, [this](GridSetupDialog& dialog) {
    return ctx_.run_modal ? ctx_.run_modal(dialog) : dialog.exec();
  });
  usergridsetupAfterExecute();
}

void Tuserfrm::usergridsetupAfterExecute() {
  if (!ctx_.program_folder.isEmpty())
    SaveGridLayout(*usergrid, GridLayoutPath(ctx_.program_folder, "usergrid"));
}

void Tuserfrm::SetRowButtons(bool enabled) {
  edituserbtn->setEnabled(enabled);
  deleteuserbtn->setEnabled(enabled);
}

void Tuserfrm::FormShow() {
  if (usersource_.DataSet() != ctx_.userdb) usersource_.SetDataSet(ctx_.userdb);
  if (ctx_.TableOpen()) {
    TDataSet& userdb = *ctx_.userdb;
    userdb.First();
    // The switch as it is in force: the installation's setting counts too,
    // so an older user table without the switch shows it ticked. Only
    // record 1 holds the switch: with it marked deleted the first record
    // shown is a user's.
    const bool setting = ctx_.login_setting && ctx_.login_setting();
    useuser->setChecked(setting || (!userdb.IsEmpty() && userdb.RecNo() == 1 &&
                                    UserField(userdb, user_fields::UADMIN)->AsBoolean()));
  }
}

void Tuserfrm::useuserClick() {
  if (!useuser->isChecked()) return;
  if (!ctx_.TableOpen() || ctx_.userdb->IsEmpty()) {
    Box(19, mtError, {mbOK});
    useuser->setChecked(false);
  }
}

void Tuserfrm::usergridCellClick() {
  if (!ctx_.TableOpen()) return;
  SetRowButtons(ctx_.userdb->RecNo() != 1);
}

// The current record is a user record (never the settings record).
bool Tuserfrm::CurrentIsUser() {
  return ctx_.TableOpen() && !ctx_.userdb->IsEmpty() && ctx_.userdb->RecNo() > 1;
}

void Tuserfrm::adduserbtnClick() {
  // The settings record comes first: a user is never record 1.
  if (ctx_.TableOpen() && ctx_.userdb->IsEmpty() && ctx_.userdb->RecordCount() == 0) {
    const bool done = Guard("UserFrmOkBtn/", [this] {
      WriteSettingsRecord(*ctx_.userdb, true, false);
      ctx_.userdb->Refresh();
    });
    if (!done) {
      CancelPending(ctx_.userdb);
      return;
    }
  }
  adduserfrm_.PrepareNew();
  adduserfrm_.ShowModal();
}

void Tuserfrm::edituserbtnClick() {
  if (!CurrentIsUser()) {
    SetRowButtons(false);
    return;
  }
  TDataSet& userdb = *ctx_.userdb;
  adduserfrm_.PrepareEdit({UserText(userdb, user_fields::UNAME),
                           UserField(userdb, user_fields::UADMIN)->AsBoolean(),
                           MemoForEdit(UserField(userdb, user_fields::UCOMMENT)->AsString())});
  adduserfrm_.ShowModal();
}

void Tuserfrm::deleteuserbtnClick() {
  if (!CurrentIsUser()) {
    SetRowButtons(false);
    return;
  }
  if (Box(11, mtConfirmation, {mbYes, mbNo}) != mrYes) return;
  Guard(
      "DeleteUserBtn/",
      [this] {
        ctx_.userdb->Delete();
        SetRowButtons(false);
        // Without a user left nobody could log in.
        if (ctx_.remember_login && ctx_.login_setting) ctx_.remember_login(ctx_.login_setting());
      },
      false);
}

void Tuserfrm::okbtnClick() {
  if (!ctx_.TableOpen()) return;
  bool settings_record_deleted = false;
  const bool stored = Guard("UserFrmOkBtn/", [this, &settings_record_deleted] {
    TDataSet& userdb = *ctx_.userdb;
    userdb.First();
    // Record 1 marked deleted (hidden, and the engine can't recall it):
    // editing the first record shown would make a user the settings record.
    settings_record_deleted = userdb.IsEmpty() ? userdb.RecordCount() > 0 : userdb.RecNo() != 1;
    if (settings_record_deleted) return;
    WriteSettingsRecord(userdb, userdb.IsEmpty(), useuser->isChecked());
    userdb.Refresh();
  });
  if (settings_record_deleted)
    ctx_.ui->StandardMessageDlg(Translated(texts::SettingsRecordDeleted), mtError, {mbOK}, 0);
  if (!stored || settings_record_deleted) {
    CancelPending(ctx_.userdb);
    return;
  }
  if (ctx_.remember_login) ctx_.remember_login(useuser->isChecked());
  accept();
}

void Tuserfrm::cancelbtnClick() { reject(); }

void UserManagementCommand(UsersContext& context, Tuserfrm& form) {
  if (context.is_admin == nullptr || !*context.is_admin) {
    MessDlgs::MessageDlg(*context.ui, context.Message(10), mtWarning, {mbOK}, 0);
    return;
  }
  if (context.TableOpen()) {
    const QString fault = UserTableFault(*context.userdb);
    if (!fault.isEmpty()) {
      context.ui->StandardMessageDlg(UserTableFaultText(*context.userdb, fault), mtError, {mbOK},
                                     0);
      return;
    }
  }
  if (context.audit) context.audit(QStringLiteral("Run"), QStringLiteral("User Management"));
  form.ShowModal();
}

}  // namespace qv
