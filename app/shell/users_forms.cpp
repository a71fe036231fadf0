/*
 * Ties the login, user-management and add-user dialogs to the program state and the main window.
 * The constructor fills one shared context of pointers and callbacks into the state and the window
 * before any dialog is made, because each dialog is built from it. It then links the
 * user-management button and installs the main window's ShowLoginDialog hook. The destructor
 * deletes the dialogs and clears that hook.
 */
#include "app/shell/users_forms.h"

#include <QLabel>

#include "app/app_state.h"
#include "app/audit_log.h"
#include "app/shell/main_window.h"
#include "tables/component/dbf_dataset.h"

namespace qv {

UserForms::UserForms(Tmainfrm& main_window, AppState& state) : main_window_(&main_window) {
  ctx_.program_folder = state.ProgramFolder();
  ctx_.ui = &state.Ui();
  ctx_.error_log = &state.Errors();
  ctx_.userdb = &state.Tables().Table(TableId::userdb);
  ctx_.current_user = &state.CurrentUser;
  ctx_.is_admin = &state.IsAdmin;
  ctx_.message = [&state](int n) { return state.Messages().Message(n); };
  ctx_.status_text = [&main_window](int panel) { return main_window.panels[panel]->text(); };
  ctx_.set_status_text = [&main_window](int panel, const QString& text) {
    main_window.panels[panel]->setText(text);
  };
  ctx_.audit = [&state](const QString& category, const QString& text) {
    WriteAuditRecord(state, category, text);
  };
  ctx_.terminate = [&state] { state.Terminate(); };
  ctx_.login_setting = [&state] { return state.Config().LoginRequired(); };
  ctx_.remember_login = [&state](bool required) {
    AppTables& tables = state.Tables();
    // With no named user after the first record, the requirement is stored as false even when true
    // is asked for, so an empty user table never locks the program.
    const bool users =
        tables.IsOpen(TableId::userdb) && tables.HasNamedRecordAfterFirst(TableId::userdb, 0);
    state.Config().Write(keys::LoginRequired, required && users);
  };
  // The login dialog has set the user and the rights; the state and the
  // main window take them over.
  ctx_.enable_main_window = [&state, &main_window](bool enabled) {
    if (enabled)
      state.GrantLogin(state.CurrentUser, state.IsAdmin);
    else
      state.WithholdRights();
    main_window.ShowUser();
  };

  // Made before userfrm_, which keeps a reference to it; it is also deleted last.
  adduserfrm_ = new Tadduserfrm(ctx_, &main_window);
  userfrm_ = new Tuserfrm(ctx_, *adduserfrm_, &main_window);
  // Centred on the screen, and not a child of the main window, which stays
  // disabled until the login succeeds.
  loginfrm_ = new Tloginfrm(ctx_);

  QObject::connect(main_window.usermanagementbtn, &QPushButton::clicked, userfrm_.data(),
                   [this] { usermanagementbtnClick(); });
  main_window.ShowLoginDialog = [this] { ShowLoginDialog(); };
}

UserForms::~UserForms() {
  delete loginfrm_.data();
  delete userfrm_.data();
  delete adduserfrm_.data();
  // The login timer calls the hook only when it is set, so after this it skips the dialog.
  if (main_window_) main_window_->ShowLoginDialog = nullptr;
}

void UserForms::usermanagementbtnClick() { UserManagementCommand(ctx_, *userfrm_); }

void UserForms::ShowLoginDialog() {
  loginfrm_->PrepareLogin();
  loginfrm_->ShowModal();
}

}  // namespace qv
