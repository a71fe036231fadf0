/*
 * Supplies the version strings, support mail links, a small pseudo-random generator, the about box
 * and the Help commands. HelpMenu creates its QActions as children of one holder object that is
 * parented to the owner, and each action calls a member handler. The document commands open a file
 * from the program folder only when it exists. Both update commands run under Guarded and check
 * rights before touching the server list. CheckUpdate refills that list and marks a selection,
 * which Checkforupdates1Click requires before it draws a server line and starts the updater.
 */
#include "app/help_menu.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>
#include <QVBoxLayout>

#include "app/audit_log.h"
#include "app/error_log.h"
#include "app/form_layout.h"
#include "app/mess_dlgs.h"
#include "app/program_texts.h"
#include "platform/text/text_file.h"

#ifndef QUORVEL_VERSION
// Used only when the build does not define the version macro.
#define QUORVEL_VERSION "0.0.0"
#endif

namespace qv {

QString FileVersion() {
  // Four numbers, as a program file's version resource holds them.
  QStringList parts = QString::fromLatin1(QUORVEL_VERSION).split(u'.');
  while (parts.size() < 4) parts << QStringLiteral("0");
  return parts.mid(0, 4).join(u'.');
}

QString ProductVersion() { return FileVersion(); }

QUrl SupportMailLink(const QString& subject) {
  QUrl url;
  url.setScheme(QStringLiteral("mailto"));
  url.setPath(QLatin1String(kSupportAddress));
  // The subject is percent-encoded first, and StrictMode takes the whole query as already encoded.
  url.setQuery(QStringLiteral("subject=") + QString::fromLatin1(QUrl::toPercentEncoding(subject)) +
                   QStringLiteral("&body="),
               QUrl::StrictMode);
  return url;
}

int ProgramRandom::Next(int n) {
  // Unsigned arithmetic wraps modulo 2^32. From state 0 the first draw sets the state to 1, and
  // the second sets it to 134775814.
  state_ = state_ * 134775813u + 1u;
  // The state advances even when the answer is 0.
  if (n <= 0) return 0;
  // n * state is below n * 2^32, so the result stays within 0..n-1. With state 134775814 and n =
  // 40, the product is 5391032560, which shifts down to 1.
  return int((uint64_t(uint32_t(n)) * state_) >> 32);
}

// --- about box ---------------------------------------------------------------------

Taboutfrm::Taboutfrm(RecordContext& context, QWidget* parent) : RecordForm(context, parent) {
  setObjectName(QStringLiteral("aboutfrm"));
  setWindowTitle(QStringLiteral("About"));
  setModal(true);
  aboutlist = new QPlainTextEdit;
  aboutlist->setObjectName(QStringLiteral("aboutlist"));
  aboutlist->setReadOnly(true);
  aboutlist->setStyleSheet(QStringLiteral("color: lime; background-color: black;"));
  QFont font(QStringLiteral("Tahoma"));
  aboutlist->setFont(font);
  okbtn = new QPushButton(QStringLiteral("OK"));
  SetDialogButtons(okbtn, nullptr);
  okbtn->setObjectName(QStringLiteral("okbtn"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(aboutlist, 1);
  layout->addLayout(ButtonRow({}, {okbtn}));
  resize(420, 260);
  connect(okbtn, &QPushButton::clicked, this, [this] { okbtnClick(); });
}

// Line 0 is the version; the fixed lines after it are in the language in force.
void Taboutfrm::FormShow() {
  aboutlist->setPlainText(QStringLiteral("Quorvel v") + FileVersion() + u'\n' +
                          Translated(texts::AboutLines));
  // Every line centred. A plain-text box lays its lines out by the
  // document's text option (it leaves the blocks' own alignment aside).
  QTextOption option = aboutlist->document()->defaultTextOption();
  option.setAlignment(Qt::AlignHCenter);
  aboutlist->document()->setDefaultTextOption(option);
  QTextCursor cursor(aboutlist->document());
  cursor.select(QTextCursor::Document);
  QTextBlockFormat centred;
  centred.setAlignment(Qt::AlignHCenter);
  cursor.mergeBlockFormat(centred);
}

// --- the commands ---------------------------------------------------------------------

HelpMenu::HelpMenu(RecordContext& context, Taboutfrm& about, QObject* owner)
    : ctx_(context), about_(about), commands_(new QObject(owner)) {
  // Actions and connections both hang on commands_, so deleting it removes the items and their
  // handlers together.
  const auto item = [this](const char* name, const char* caption, void (HelpMenu::*handler)()) {
    auto* action = new QAction(QLatin1String(caption), commands_.data());
    action->setObjectName(QLatin1String(name));
    QObject::connect(action, &QAction::triggered, commands_.data(),
                     [this, handler] { (this->*handler)(); });
    return action;
  };
  Website1 = item("Website1", "&Website", &HelpMenu::Website1Click);
  Email1 = item("Email1", "&Email", &HelpMenu::Email1Click);
  Reportabug1 = item("Reportabug1", "&Report a bug", &HelpMenu::Reportabug1Click);
  Checkforupdates1 =
      item("Checkforupdates1", "&Check for updates", &HelpMenu::Checkforupdates1Click);
  Errors1 = item("Errors1", "Err&ors", &HelpMenu::Errors1Click);
  Readme1 = item("Readme1", "Rea&dme", &HelpMenu::Readme1Click);
  About1 = item("About1", "&About", &HelpMenu::About1Click);
}

// If the owner has already deleted the holder, the QPointer reads null and nothing is deleted
// twice.
HelpMenu::~HelpMenu() { delete commands_.data(); }

// Until this is called, the menu uses its own list and selection. The bound objects must outlive
// the menu.
void HelpMenu::BindServerList(QStringList* lines, int* selected) {
  lines_ = lines;
  selected_ = selected;
}

void HelpMenu::Website1Click() { ctx_.state.Ui().OpenLink(QUrl(QLatin1String(kProductWebPage))); }

void HelpMenu::Email1Click() {
  ctx_.state.Ui().OpenLink(
      SupportMailLink(QStringLiteral("Quorvel - e-mail support / ") + ProductVersion()));
}

void HelpMenu::Reportabug1Click() {
  ctx_.state.Ui().OpenLink(
      SupportMailLink(QStringLiteral("Quorvel - bug report ( ") + FileVersion() + u')'));
}

void HelpMenu::OpenProgramFile(const QString& name) {
  const QString path = ctx_.state.ProgramFile(name);
  // A missing file does nothing, with no message.
  if (QFileInfo(path).isFile()) ctx_.state.Ui().OpenDocument(path);
}

void HelpMenu::Errors1Click() { OpenProgramFile(QLatin1String(kErrorLogFileName)); }
void HelpMenu::Readme1Click() { OpenProgramFile(QStringLiteral("Readme.txt")); }
void HelpMenu::usermanualbtnClick() { OpenProgramFile(QStringLiteral("usermanual.pdf")); }
void HelpMenu::About1Click() { about_.ShowModal(); }

QString HelpMenu::UpdaterPath() const {
  const QString path = ctx_.state.ProgramFile(QLatin1String(kUpdaterFileName));
  return QFileInfo(path).isFile() ? path : QString();
}

// Callers reach this only with a non-empty list, so the index is always valid. selected_ plays no
// part in the draw.
QString HelpMenu::DrawServer() { return lines_->value(random_.Next(int(lines_->size()))); }

void HelpMenu::Checkforupdates1Click() {
  ctx_.state.Guarded(QStringLiteral("CheckForUpdates/"), [&] {
    // Both rights checks come before the audit line, so a refused run is not audited.
    if (!ctx_.state.IsAdmin) {
      ctx_.Box(10, mtWarning, {mbOK});
      return;
    }
    if (!ctx_.state.WinAdmin) {
      ctx_.Box(29, mtWarning, {mbOK});
      return;
    }
    ctx_.Audit(QString::fromLatin1(audit::Run), QStringLiteral("Check for Updates"));
    // A negative selection means CheckUpdate found no usable list. The message shows where the
    // server file is expected.
    if (lines_->isEmpty() || *selected_ < 0) {
      // Message 12, and the file the server addresses are read from.
      const QString servers = ctx_.state.ProgramFile(QLatin1String(kServerListFileName));
      MessDlgs::MessageDlg(
          ctx_.state.Ui(),
          ctx_.Message(12) + QStringLiteral("\n\n") + QDir::toNativeSeparators(servers), mtError,
          {mbOK}, 0);
      return;
    }
    const QString updater = UpdaterPath();
    // A missing updater ends this command silently, unlike CheckUpdate, which shows message 28.
    if (updater.isEmpty()) return;
    ctx_.state.Ui().StartProgram(
        updater, {QStringLiteral("/URL:") + DrawServer() + QStringLiteral("quorvel.dat")});
  });
}

void HelpMenu::CheckUpdate() {
  // Only the Windows-administrator right is checked here, not IsAdmin.
  ctx_.state.Guarded(QStringLiteral("CehckUpdate/"), [&] {
    if (!ctx_.state.WinAdmin) {
      ctx_.Box(29, mtWarning, {mbOK});
      return;
    }
    // Reset first, so a missing or empty file leaves no list and selection -1, and
    // Checkforupdates1Click then shows message 12.
    lines_->clear();
    *selected_ = -1;
    const QString servers = ctx_.state.ProgramFile(QLatin1String(kServerListFileName));
    // No servers file means a silent return.
    if (!QFileInfo(servers).isFile()) return;
    *lines_ = ReadTextLines(servers);
    if (lines_->isEmpty()) {
      ctx_.Box(12, mtError, {mbOK});
      return;
    }
    *selected_ = 0;
    const QString updater = UpdaterPath();
    if (updater.isEmpty()) {
      ctx_.Box(28, mtError, {mbOK});
      return;
    }
    ctx_.state.Ui().StartProgram(
        updater, {QStringLiteral("/URL:") + DrawServer() + QStringLiteral("quorvel.dat"),
                  QStringLiteral("/SILENT")});
  });
}

}  // namespace qv
