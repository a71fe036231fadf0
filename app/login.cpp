/*
 * Shows the login dialog's list of user names, checks the typed password for the chosen name and
 * reports the result to the program. FormShow fills the combo box and two parallel lists (admin
 * flag text and record number), all three in the same order, so one combo index selects one entry
 * in each. okbtnClick maps the typed name to that index, moves the user table to the record and
 * verifies the password against the stored value there. Each cancel or close passes through reject
 * into FormCloseQuery, which ends the program unless a login succeeded.
 */
#include "app/login.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include "app/error_log.h"
#include "app/form_captions.h"
#include "app/logic/table_layouts.h"
#include "app/program_texts.h"
#include "platform/db/dataset.h"
#include "platform/db/fields.h"
#include "platform/text/ansi_text.h"

namespace qv {

namespace {

// Does nothing when the context has no status-text callback, so the dialog also works without a
// status bar.
void SetRole(UsersContext& ctx, bool admin) {
  if (ctx.set_status_text)
    ctx.set_status_text(kStatusRolePanel, QString::fromLatin1(admin ? kRoleAdmin : kRoleUser));
}

}  // namespace

Tloginfrm::Tloginfrm(UsersContext& context, QWidget* parent) : UsersForm(context, parent) {
  setObjectName(QStringLiteral("loginfrm"));
  setWindowTitle(QStringLiteral("Login Form"));
  username = new QComboBox(this);
  username->setEditable(true);
  // NoInsert keeps typed text out of the item list, so combo indexes stay aligned with records_
  // and adminlist_.
  username->setInsertPolicy(QComboBox::NoInsert);
  password = new QLineEdit(this);
  password->setEchoMode(QLineEdit::Password);
  okbtn = new QPushButton(QStringLiteral("OK"), this);
  cancelbtn = new QPushButton(QStringLiteral("Cancel"), this);
  SetDialogButtons(okbtn, cancelbtn);
  NameControls(
      {{"username", username}, {"password", password}, {"okbtn", okbtn}, {"cancelbtn", cancelbtn}});

  auto* layout = new QVBoxLayout(this);
  AddCaptioned(layout, "User Name", username);
  AddCaptioned(layout, "Password", password);
  AddButtonRow(layout, okbtn, cancelbtn);
  connect(okbtn, &QPushButton::clicked, this, [this] { okbtnClick(); });
  connect(cancelbtn, &QPushButton::clicked, this, [this] { cancelbtnClick(); });
  // adjustSize runs first so rect() has the final size when the dialog is centred on the available
  // area; with no primary screen the position is left as it is.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    adjustSize();
    move(screen->availableGeometry().center() - rect().center());
  }
}

// The offered names: every record but the settings record with a name, the
// first record of each name.
void Tloginfrm::PrepareLogin() {
  // Only the edit text is emptied; the offered names stay in the list.
  username->setEditText(QString());
  password->clear();
}

void Tloginfrm::FormShow() {
  Guard("LoginFrmShow/", [this] {
    // The three lists are cleared together so they keep the same length and order.
    username->clear();
    adminlist_.clear();
    records_.clear();
    // With the table closed the list stays empty, so OK finds no index and shows message 21.
    if (!ctx_.TableOpen()) return;
    TDataSet& userdb = *ctx_.userdb;
    QStringList names;
    for (userdb.First(); !userdb.Eof(); userdb.Next()) {
      if (userdb.RecNo() == 1) continue;
      const QString name = FromAnsi(userdb.Fields()[user_fields::UNAME]->AsString());
      // Blank names and repeats are skipped: with records 2 "ann", 3 "bob", 4 "ann", names is
      // [ann, bob] and records_ is [2, 3].
      if (name.isEmpty() || names.contains(name)) continue;
      names << name;
      adminlist_ << QString::fromLatin1(
          userdb.Fields()[user_fields::UADMIN]->AsBoolean() ? "True" : "False");
      records_.push_back(userdb.RecNo());
    }
    username->addItems(names);
    username->setCurrentIndex(-1);
    username->setEditText(QString());
    username->setFocus();
  });
}

void Tloginfrm::okbtnClick() {
  // Reset on each press, so an earlier state of granted_ cannot close the dialog.
  granted_ = false;
  bool accepted = false;
  Guard("LoginFrmOkBtn/", [this, &accepted] {
    const QString name = username->currentText();
    // Matching is exact and case-sensitive; an empty or unlisted name gives -1 and leaves
    // checkable true.
    const int index =
        name.isEmpty() ? -1 : username->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
    bool checkable = true;
    if (index >= 0 && size_t(index) < records_.size() && ctx_.TableOpen()) {
      TDataSet& userdb = *ctx_.userdb;
      userdb.SetRecNo(records_[size_t(index)]);
      const QString stored =
          QString::fromLatin1(userdb.Fields()[user_fields::UPASSWORD]->AsString());
      // A record whose password field holds no stored password (blank, cut,
      // a password in the clear or in another program's form) opens with no
      // password at all; the message says so, so that an administrator sets one.
      checkable = IsStoredPassword(stored);
      // The RecNo comparison confirms that SetRecNo really reached the record before the password
      // counts.
      accepted =
          userdb.RecNo() == records_[size_t(index)] && VerifyPassword(password->text(), stored);
    }
    // On failure the password is cleared and the dialog stays open for another try.
    if (!accepted) {
      if (checkable)
        Box(21, mtWarning, {mbOK});
      else
        ctx_.ui->StandardMessageDlg(Translated(texts::PasswordNotCheckable).arg(name), mtWarning,
                                    {mbOK}, 0);
      password->clear();
      return;
    }
    granted_ = true;
    // index is valid here because accepted needs index >= 0 and within records_.
    const bool is_admin = adminlist_.value(index) == QLatin1String("True");
    if (ctx_.set_status_text) ctx_.set_status_text(kStatusUserPanel, name);
    if (ctx_.current_user != nullptr) *ctx_.current_user = name;
    if (ctx_.is_admin != nullptr) *ctx_.is_admin = is_admin;
    SetRole(ctx_, is_admin);
    if (ctx_.enable_main_window) ctx_.enable_main_window(true);
    if (ctx_.audit) ctx_.audit(QStringLiteral("Run"), QStringLiteral("Password Login"));
  });
  // accept is called outside the guarded block, so the dialog closes only after every success step
  // above has run.
  if (granted_) accept();
}

void Tloginfrm::cancelbtnClick() { reject(); }

// FormCloseQuery runs before QDialog::reject, so the end-of-program message comes while the dialog
// is still shown.
void Tloginfrm::reject() {
  FormCloseQuery();
  QDialog::reject();
}

void Tloginfrm::FormCloseQuery() {
  // ending_ makes message 20 and the termination happen only once, even if reject is reached
  // again.
  if (granted_ || ending_) return;
  ending_ = true;
  Box(20, mtWarning, {mbOK});
  if (ctx_.terminate)
    ctx_.terminate();
  else
    QCoreApplication::exit(0);
}

}  // namespace qv
