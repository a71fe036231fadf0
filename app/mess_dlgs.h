// The program's message dialog: a modal box with an icon, word-wrapped text
// and a centred row of buttons, captions in one of twelve languages, and a
// one-line input prompt. The main window's commands show their numbered
// messages through it.
//
// MessageDlg, MessageDlgLang, MessageDlgPosHelp, ShowMessage, InputQuery and
// InputQueryLang go through the Interaction seam, so a test can answer them;
// the desktop Interaction builds and runs the real forms with
// CreateMessageDialog and CreateInputDialog.
#pragma once

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QPainter>
#include <QString>
#include <memory>
#include <vector>

#include "platform/ui/interaction.h"

class QLineEdit;

// One language's captions: the input prompt's Cancel button, the box
// captions by dialog type (custom: empty) and the eleven button captions.
struct TInternationalRec {
  const char* input_cancel;
  const char* type_captions[5];
  const char* button_captions[kMsgDlgButtonCount];
};

// The look of the dialog: one record for the whole run.
struct MessageDialogLook {
  int language;
  bool gradient;
  bool dialog_border;
  bool skinned_buttons;
  int button_scheme;
  int panel_scheme;
  bool skinned_panel;
  bool use_look_font;
  bool rounded_window;
  int corner_radius;
  QColor color1;
  QColor color2;
  QString font_family;
  int font_points;
  bool font_bold;
};

// The form of a box or a prompt.
class TMessageForm : public QDialog {
 public:
  explicit TMessageForm(QWidget* parent = nullptr);

  int HelpContext() const { return help_context_; }
  void SetHelpContext(int context) { help_context_ = context; }
  // The modal result that Escape gives (the cancel button's).
  void SetCancelResult(int result) { cancel_result_ = result; }
  int CancelResult() const { return cancel_result_; }
  // The prompt's edit, null for a box.
  QLineEdit* Edit() const { return edit_; }
  void SetEdit(QLineEdit* edit) { edit_ = edit; }

  void reject() override;  // the close box: result 2

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  int help_context_ = 0;
  int cancel_result_ = mrCancel;
  QLineEdit* edit_ = nullptr;
};

namespace MessDlgs {

inline constexpr int kLanguageCount = 12;
// English, Russian, Portuguese, Turkish, German, Dutch, French, Greek,
// Spanish, Italian, Hungarian, Romanian.
const TInternationalRec& Captions(int language);

// The look the unit starts with, and the look this program sets at load
// (the one in force).
MessageDialogLook UnitDefaultLook();
MessageDialogLook ProgramLook();
MessageDialogLook& Look();

int MessageDlg(Interaction& ui, const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons,
               int help_context);
int MessageDlgLang(Interaction& ui, const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons,
                   int language, int help_context);
int MessageDlgPosHelp(Interaction& ui, const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons,
                      int language, int left, int top, int help_context);
void ShowMessage(Interaction& ui, const QString& msg);
bool InputQuery(Interaction& ui, const QString& caption, const QString& prompt,
                const QString& default_text, QString& value);
bool InputQueryLang(Interaction& ui, const QString& caption, const QString& prompt, QString& value,
                    int language);

// The forms themselves, built and not shown.
std::unique_ptr<TMessageForm> CreateMessageDialog(const QString& msg, TMsgDlgType type,
                                                  TMsgDlgButtons buttons, int language);
std::unique_ptr<TMessageForm> CreateInputDialog(const QString& caption, const QString& prompt,
                                                const QString& value, int language);
// Shows a box modally at a position (below 0: centred) and answers its result.
int RunMessageDialog(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons, int language,
                     QPoint position, int help_context);
// Shows a prompt modally; true and the edited text in `value` after OK.
bool RunInputDialog(const QString& caption, const QString& prompt, QString& value, int language);

// Paints the rectangle with bands between successive colours (vertical
// bands of lines across the height unless `horizontal`). Raises Exception
// with fewer than two colours.
void GradientFill(QPainter& canvas, const QRect& rect, bool horizontal,
                  const std::vector<QColor>& colors);

}  // namespace MessDlgs
