/*
 * Connects the program's dialog, chooser and launch requests to the Qt desktop. Message boxes
 * either go to MessDlgs or are built here from the caption row of the language in force, and each
 * button is mapped back to its modal result. The file choosers first turn the program's
 * "Name|patterns" filters into Qt's form. Documents and links open through one path, which uses
 * the `open_url` hook when it is set and shows an error box when opening fails.
 */
#include "app/desktop_interaction.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>

#include "app/mess_dlgs.h"
#include "app/program_texts.h"

namespace {

// Indexed by the TMsgDlgType value, so the order of the entries must follow that enum.
constexpr QMessageBox::Icon kIcons[5] = {QMessageBox::Warning, QMessageBox::Critical,
                                         QMessageBox::Information, QMessageBox::Question,
                                         QMessageBox::NoIcon};

// `index` counts from 1. For "A (*.a);;B (*.b)", index 2 gives "B (*.b)", while 0 or 3 gives an
// empty string, which selects no filter.
QString SelectedFilter(const QString& qt_filter, int index) {
  const QStringList parts = qt_filter.split(QStringLiteral(";;"));
  return index >= 1 && index <= parts.size() ? parts[index - 1] : QString();
}

}  // namespace

int DesktopInteraction::MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons,
                                   int language, QPoint position, int help_context) {
  return MessDlgs::RunMessageDialog(text, type, buttons, language, position, help_context);
}

int DesktopInteraction::StandardMessageDlg(const QString& text, TMsgDlgType type,
                                           TMsgDlgButtons buttons, int help_context) {
  // The box title and button captions come from the row of the language that the message dialogs
  // currently use. A custom box shows the application's name as its title instead.
  const TInternationalRec& row = MessDlgs::Captions(MessDlgs::Look().language);
  QMessageBox box(kIcons[type],
                  type == mtCustom ? QGuiApplication::applicationDisplayName()
                                   : QString::fromUtf8(row.type_captions[type]),
                  text, QMessageBox::NoButton, parent_);
  // Plain text, so a message that contains markup is shown as typed.
  box.setTextFormat(Qt::PlainText);
  QAbstractButton* escape = nullptr;
  const TMsgDlgBtn default_button = DefaultButtonOf(buttons);
  const TMsgDlgBtn cancel_button = CancelButtonOf(buttons);
  std::vector<std::pair<QAbstractButton*, int>> results;
  for (int b = 0; b < kMsgDlgButtonCount; ++b) {
    const auto value = TMsgDlgBtn(b);
    // Help gets no button here. Each other requested button is paired with its modal result so the
    // click can be mapped back.
    if (!buttons.Has(value) || value == mbHelp) continue;
    QPushButton* button =
        box.addButton(QString::fromUtf8(row.button_captions[b]), QMessageBox::ActionRole);
    results.emplace_back(button, ModalResultOf(value));
    if (value == default_button) box.setDefaultButton(button);
    if (value == cancel_button) escape = button;
  }
  if (escape) box.setEscapeButton(escape);
  box.exec();
  // If no listed button was clicked, for example the box was closed without the escape button, the
  // result is mrCancel.
  for (const auto& [button, result] : results)
    if (box.clickedButton() == button) return result;
  return mrCancel;
}

void DesktopInteraction::ShowException(const QString& message) {
  QString text = message;
  // A period is added only when the last character's code is above '.'. So "Disk full" becomes
  // "Disk full.", while a message ending in '.', '!' or ')' stays as it is.
  if (!text.isEmpty() && text.back() > u'.') text += u'.';
  QMessageBox::critical(parent_, QGuiApplication::applicationDisplayName(), text);
}

bool DesktopInteraction::InputQuery(const QString& caption, const QString& prompt, QString& value,
                                    int language) {
  return MessDlgs::RunInputDialog(caption, prompt, value, language);
}

namespace {

using FileChooser = QString (*)(QWidget*, const QString&, const QString&, const QString&, QString*,
                                QFileDialog::Options);

// Runs the open or save chooser on a request: its filter in the dialog's
// form, the request's filter selected, and its file name in its folder.
std::optional<QString> ChooseFile(FileChooser chooser, QWidget* parent,
                                  const FileDialogRequest& request) {
  const QString filter = ToQtFileFilter(request.filter);
  QString selected = SelectedFilter(filter, request.filter_index);
  // Directory "C:/data" with file "a.txt" starts the chooser at "C:/data/a.txt". An empty file
  // name starts it at the directory alone.
  const QString start = request.file_name.isEmpty()
                            ? request.initial_dir
                            : request.initial_dir + u'/' + request.file_name;
  const QString name = chooser(parent, request.caption, start, filter, &selected, {});
  // The chooser answers an empty name when the user cancels.
  if (name.isEmpty()) return std::nullopt;
  return name;
}

}  // namespace

std::optional<QString> DesktopInteraction::OpenFileName(const FileDialogRequest& request) {
  return ChooseFile(&QFileDialog::getOpenFileName, parent_, request);
}

std::optional<QString> DesktopInteraction::SaveFileName(const FileDialogRequest& request) {
  return ChooseFile(&QFileDialog::getSaveFileName, parent_, request);
}

std::optional<QString> DesktopInteraction::ChooseFolder(const QString& caption,
                                                        const QString& initial_dir) {
  const QString dir = QFileDialog::getExistingDirectory(parent_, caption, initial_dir);
  if (dir.isEmpty()) return std::nullopt;
  return dir;
}

bool DesktopInteraction::OpenUrl(const QUrl& url, const QString& shown) {
  // When the `open_url` hook is set it replaces QDesktopServices entirely. The error box names
  // `shown`, not the URL.
  const bool opened = open_url ? open_url(url) : QDesktopServices::openUrl(url);
  if (!opened)
    StandardMessageDlg(qv::Translated(qv::texts::CannotOpen).arg(shown), mtError, {mbOK}, 0);
  return opened;
}

bool DesktopInteraction::OpenDocument(const QString& path) {
  // The error box shows the path with the platform's separators.
  return OpenUrl(QUrl::fromLocalFile(path), QDir::toNativeSeparators(path));
}

bool DesktopInteraction::OpenLink(const QUrl& url) {
  // A link that IsOpenableLink refuses answers false without opening anything and without an error
  // box.
  return IsOpenableLink(url) && OpenUrl(url, url.toString());
}

bool DesktopInteraction::StartProgram(const QString& program, const QStringList& arguments) {
  // Answers only whether the process could be started. The program runs on independently of this
  // one.
  return QProcess::startDetached(program, arguments);
}

QString ToQtFileFilter(const QString& filter) {
  const QStringList parts = filter.split(u'|');
  QStringList out;
  static const QRegularExpression trailing_group(QStringLiteral("\\s*\\([^()]*\\)\\s*$"));
  // Walks the name and pattern pairs. A trailing name without patterns is dropped.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString name = parts[i];
    // A pattern list already in the name goes, so "Text (*.txt)|*.txt;*.log|All|*.*" becomes "Text
    // (*.txt *.log);;All (*.*)" with no doubled group.
    name.remove(trailing_group);
    QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
    out.append(name + QStringLiteral(" (") + patterns.join(u' ') + u')');
  }
  return out.join(QStringLiteral(";;"));
}
