// The Interaction of the running program: real dialogs on the screen.
#pragma once

#include <functional>

#include "platform/ui/interaction.h"

class QWidget;

class DesktopInteraction : public Interaction {
 public:
  // Standard boxes and choosers are shown over `parent` (may be null).
  explicit DesktopInteraction(QWidget* parent = nullptr) : parent_(parent) {}
  void SetParent(QWidget* parent) { parent_ = parent; }

  // Hands a file, folder or link to the desktop (QDesktopServices by
  // default). When the desktop can't open it the user gets an error box.
  std::function<bool(const QUrl&)> open_url;

  int MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons, int language,
                 QPoint position, int help_context) override;
  int StandardMessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons,
                         int help_context) override;
  void ShowException(const QString& message) override;
  bool InputQuery(const QString& caption, const QString& prompt, QString& value,
                  int language) override;
  std::optional<QString> OpenFileName(const FileDialogRequest& request) override;
  std::optional<QString> SaveFileName(const FileDialogRequest& request) override;
  std::optional<QString> ChooseFolder(const QString& caption, const QString& initial_dir) override;
  bool OpenDocument(const QString& path) override;
  bool OpenLink(const QUrl& url) override;
  bool StartProgram(const QString& program, const QStringList& arguments) override;

 private:
  bool OpenUrl(const QUrl& url, const QString& shown);

  QWidget* parent_;
};

// A chooser filter "Name|*.a;*.b|..." in the form the file dialog takes:
// "Name (*.a *.b);;...".
QString ToQtFileFilter(const QString& filter);
