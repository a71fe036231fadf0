// The Interaction of the running program: real dialogs on the screen.
#pragma once

#include "platform/ui/interaction.h"

class QWidget;

class DesktopInteraction : public Interaction {
 public:
  // Standard boxes and choosers are shown over `parent` (may be null).
  explicit DesktopInteraction(QWidget* parent = nullptr) : parent_(parent) {}
  void SetParent(QWidget* parent) { parent_ = parent; }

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
  QWidget* parent_;
};

// A chooser filter "Name|*.a;*.b|..." in the form the file dialog takes:
// "Name (*.a *.b);;...".
QString ToQtFileFilter(const QString& filter);
