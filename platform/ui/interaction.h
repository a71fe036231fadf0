// The one seam for everything modal or external that the program does: its
// own message dialog, the standard message box of the record dialogs, input
// prompts, file and folder choosers, opening documents and links with their
// associated programs, and starting an external program.
//
// The desktop implementation shows real dialogs; ScriptedInteraction answers
// from a script and records every call, so forms and commands can be driven
// without a user.
#pragma once

#include <QPoint>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

// Kinds of message box, in this order.
enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Buttons of a message box, in this order; a set of them is a bit mask.
enum TMsgDlgBtn {
  mbYes,
  mbNo,
  mbOK,
  mbCancel,
  mbAbort,
  mbRetry,
  mbIgnore,
  mbAll,
  mbNoToAll,
  mbYesToAll,
  mbHelp
};
inline constexpr int kMsgDlgButtonCount = 11;

class TMsgDlgButtons {
 public:
  constexpr TMsgDlgButtons() = default;
  constexpr TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> buttons) {
    for (TMsgDlgBtn b : buttons) bits_ |= 1u << b;
  }
  constexpr bool Has(TMsgDlgBtn b) const { return bits_ & (1u << b); }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr unsigned Bits() const { return bits_; }
  constexpr bool operator==(const TMsgDlgButtons&) const = default;

 private:
  unsigned bits_ = 0;
};

// Modal results: what a box answers for the button pressed.
inline constexpr int mrNone = 0;
inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;
inline constexpr int mrAbort = 3;
inline constexpr int mrRetry = 4;
inline constexpr int mrIgnore = 5;
inline constexpr int mrYes = 6;
inline constexpr int mrNo = 7;
inline constexpr int mrAll = 8;
inline constexpr int mrNoToAll = 9;
inline constexpr int mrYesToAll = 10;

// The modal result of a button (mrNone for Help, which closes nothing).
int ModalResultOf(TMsgDlgBtn button);

// The button that Enter presses: OK when present, else Yes, else Retry.
TMsgDlgBtn DefaultButtonOf(TMsgDlgButtons buttons);
// The button that Escape presses: Cancel when present, else No, else OK.
TMsgDlgBtn CancelButtonOf(TMsgDlgButtons buttons);

// A file chooser: caption, folder to start in, filter in the form
// "Text (*.txt)|*.txt|All (*.*)|*.*", the filter chosen first (1-based) and
// a proposed file name.
struct FileDialogRequest {
  QString caption;
  QString initial_dir;
  QString filter;
  int filter_index = 1;
  QString file_name;
};

class Interaction {
 public:
  virtual ~Interaction() = default;

  // The program's own message dialog; `left` and `top` below 0 keep the box
  // centred. Answers the modal result of the button pressed.
  virtual int MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons,
                         int language, QPoint position, int help_context) = 0;
  // The platform's standard message box, used by the record dialogs.
  virtual int StandardMessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons,
                                 int help_context) = 0;
  // The default display of an error nothing else caught.
  virtual void ShowException(const QString& message) = 0;
  // A one-line input prompt; `value` holds the default on entry and the
  // edited text after OK. Answers true for OK.
  virtual bool InputQuery(const QString& caption, const QString& prompt, QString& value,
                          int language) = 0;

  virtual std::optional<QString> OpenFileName(const FileDialogRequest& request) = 0;
  virtual std::optional<QString> SaveFileName(const FileDialogRequest& request) = 0;
  virtual std::optional<QString> ChooseFolder(const QString& caption,
                                              const QString& initial_dir) = 0;

  // Opens a local file or folder with its associated program.
  virtual bool OpenDocument(const QString& path) = 0;
  // Opens a mail or web link (mailto, http and https only).
  virtual bool OpenLink(const QUrl& url) = 0;
  // Starts a program with an argument list, without a shell.
  virtual bool StartProgram(const QString& program, const QStringList& arguments) = 0;
};

// Link schemes that OpenLink passes on.
bool IsOpenableLink(const QUrl& url);
