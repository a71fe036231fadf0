/*
 * Each call is built into an InteractionCall, answered from the queue for its kind and appended to
 * calls_ in order. Message boxes go through Box, while prompts and choosers go through Answer; the
 * open and start calls only record themselves. Queues are consumed front first, so answers must be
 * queued in the order the calls will come. An empty queue marks the call unscripted instead of
 * failing it.
 */
#include "platform/ui/scripted_interaction.h"

namespace {
InteractionCall MakeCall(InteractionKind kind, const QString& text, const QString& caption = {}) {
  InteractionCall call;
  call.kind = kind;
  call.text = text;
  call.caption = caption;
  return call;
}
}  // namespace

std::vector<InteractionCall> ScriptedInteraction::CallsOf(InteractionKind kind) const {
  std::vector<InteractionCall> out;
  for (const InteractionCall& c : calls_)
    if (c.kind == kind) out.push_back(c);
  return out;
}

QStringList ScriptedInteraction::BoxTexts() const {
  QStringList out;
  for (const InteractionCall& c : calls_)
    if (c.kind == InteractionKind::MessageDlg || c.kind == InteractionKind::StandardMessageDlg ||
        c.kind == InteractionKind::ShowException)
      out.append(c.text);
  return out;
}

int ScriptedInteraction::Box(InteractionCall call) {
  if (box_answers_.empty()) {
    call.unscripted = true;
    // The Escape answer: buttons {mbYes, mbNo} have no Cancel, so CancelButtonOf gives mbNo and
    // the result is mrNo; {mbOK} alone gives mbOK and so mrOk.
    call.result = ModalResultOf(CancelButtonOf(call.buttons));
  } else {
    // The queued result is returned as it is, even when it matches no button of the box.
    call.result = box_answers_.front();
    box_answers_.pop_front();
  }
  calls_.push_back(call);
  return call.result;
}

int ScriptedInteraction::MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons,
                                    int language, QPoint position, int help_context) {
  InteractionCall call = MakeCall(InteractionKind::MessageDlg, text);
  call.type = type;
  call.buttons = buttons;
  call.language = language;
  call.position = position;
  call.help_context = help_context;
  return Box(call);
}

int ScriptedInteraction::StandardMessageDlg(const QString& text, TMsgDlgType type,
                                            TMsgDlgButtons buttons, int help_context) {
  InteractionCall call = MakeCall(InteractionKind::StandardMessageDlg, text);
  call.type = type;
  call.buttons = buttons;
  call.help_context = help_context;
  return Box(call);
}

void ScriptedInteraction::ShowException(const QString& message) {
  InteractionCall call = MakeCall(InteractionKind::ShowException, message);
  call.type = mtError;
  call.buttons = {mbOK};
  // No queued answer is consumed: an error display records mrOk and leaves the box queue as it
  // was.
  call.result = mrOk;
  calls_.push_back(call);
}

bool ScriptedInteraction::InputQuery(const QString& caption, const QString& prompt, QString& value,
                                     int language) {
  InteractionCall call = MakeCall(InteractionKind::InputQuery, prompt, caption);
  call.language = language;
  // On a cancel or an empty queue, value keeps its default; only an answered prompt overwrites it.
  const std::optional<QString> answer = Answer(std::move(call), prompt_answers_);
  if (answer) value = *answer;
  return answer.has_value();
}

std::optional<QString> ScriptedInteraction::Answer(InteractionCall call,
                                                   std::deque<std::optional<QString>>& answers) {
  std::optional<QString> answer;
  if (answers.empty()) {
    call.unscripted = true;
  } else {
    answer = answers.front();
    answers.pop_front();
  }
  // A queued nullopt and an empty queue both answer mrCancel; only the unscripted flag tells them
  // apart.
  call.result = answer ? mrOk : mrCancel;
  calls_.push_back(call);
  return answer;
}

std::optional<QString> ScriptedInteraction::OpenFileName(const FileDialogRequest& request) {
  // For choosers, text holds the folder to start in and caption the caption; the whole request is
  // kept as well.
  InteractionCall call =
      MakeCall(InteractionKind::OpenFileName, request.initial_dir, request.caption);
  call.file_request = request;
  return Answer(call, chooser_answers_);
}

std::optional<QString> ScriptedInteraction::SaveFileName(const FileDialogRequest& request) {
  InteractionCall call =
      MakeCall(InteractionKind::SaveFileName, request.initial_dir, request.caption);
  call.file_request = request;
  return Answer(call, chooser_answers_);
}

std::optional<QString> ScriptedInteraction::ChooseFolder(const QString& caption,
                                                         const QString& initial_dir) {
  // Shares chooser_answers_ with the file choosers, so one queue serves open, save and folder
  // calls in the order they come.
  return Answer(MakeCall(InteractionKind::ChooseFolder, initial_dir, caption), chooser_answers_);
}

bool ScriptedInteraction::OpenDocument(const QString& path) {
  calls_.push_back(MakeCall(InteractionKind::OpenDocument, path));
  return true;
}

bool ScriptedInteraction::OpenLink(const QUrl& url) {
  calls_.push_back(MakeCall(InteractionKind::OpenLink, url.toString()));
  // Recorded even when refused; the answer is false for an invalid URL or any scheme other than
  // mailto, http or https.
  return IsOpenableLink(url);
}

bool ScriptedInteraction::StartProgram(const QString& program, const QStringList& arguments) {
  InteractionCall call = MakeCall(InteractionKind::StartProgram, program);
  call.arguments = arguments;
  calls_.push_back(call);
  return true;
}
