// Interaction that answers from a script and records every call: the tests'
// stand-in for the user.
//
// Message boxes take their answers from a queue of modal results; a box with
// no scripted answer is answered as Escape would answer it (its cancel
// button, so an OK-only box answers OK) and its call is marked unscripted.
// Prompts and choosers take theirs from their own queues (no answer: Cancel).
// Opening documents, links and programs is recorded and reported as done.
#pragma once

#include <deque>
#include <vector>

#include "platform/ui/interaction.h"

enum class InteractionKind {
  MessageDlg,
  StandardMessageDlg,
  ShowException,
  InputQuery,
  OpenFileName,
  SaveFileName,
  ChooseFolder,
  OpenDocument,
  OpenLink,
  StartProgram
};

struct InteractionCall {
  InteractionKind kind = InteractionKind::MessageDlg;
  QString text;     // message, prompt, path or program
  QString caption;  // prompt and chooser caption
  TMsgDlgType type = mtCustom;
  TMsgDlgButtons buttons;
  int help_context = 0;
  int language = 0;
  QPoint position{-1, -1};
  QStringList arguments;  // StartProgram
  FileDialogRequest file_request;
  int result = 0;  // modal result of a box
  bool unscripted = false;
};

class ScriptedInteraction : public Interaction {
 public:
  void AnswerBox(int modal_result) { box_answers_.push_back(modal_result); }
  // A prompt answered with OK and `text`, or cancelled (nullopt).
  void AnswerPrompt(std::optional<QString> text) { prompt_answers_.push_back(std::move(text)); }
  // A chooser answered with a path, or cancelled (nullopt).
  void AnswerChooser(std::optional<QString> path) { chooser_answers_.push_back(std::move(path)); }

  const std::vector<InteractionCall>& Calls() const { return calls_; }
  // The calls of one kind, in order.
  std::vector<InteractionCall> CallsOf(InteractionKind kind) const;
  // The texts of all message boxes of both kinds and of error displays.
  QStringList BoxTexts() const;
  void Clear() { calls_.clear(); }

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
  int Box(InteractionCall call);
  // The next queued answer of a prompt or chooser (none left: the call is
  // unscripted and cancelled); the call is recorded with its result.
  std::optional<QString> Answer(InteractionCall call, std::deque<std::optional<QString>>& answers);

  std::vector<InteractionCall> calls_;
  std::deque<int> box_answers_;
  std::deque<std::optional<QString>> prompt_answers_;
  std::deque<std::optional<QString>> chooser_answers_;
};
