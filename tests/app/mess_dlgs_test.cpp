/*
 * Tests the message and input dialogs in two ways: through a scripted interaction object that
 * records each call and answers from a queue, and as real forms from CreateMessageDialog and
 * CreateInputDialog. Tests that build widgets call App() first so a Qt application exists.
 * PressEscape and ButtonCaptions read a form's result and button texts. The last test paints a
 * gradient and reads back pixels.
 */
#include "app/mess_dlgs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/sys/exceptions.h"
#include "platform/ui/scripted_interaction.h"
#include "tests/support/qt_app.h"

// The system's font library keeps caches for the life of the process; the
// leak checker of sanitizer builds is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using qvtest::App;

// sendEvent delivers the key press synchronously, so result() already holds the code the form set;
// no event loop is needed.
int PressEscape(TMessageForm& form) {
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(&form, &escape);
  return form.result();
}

QStringList ButtonCaptions(const TMessageForm& form) {
  QStringList out;
  // Texts come in findChildren order, so comparing with a list also checks the button order.
  for (const QPushButton* b : form.findChildren<QPushButton*>()) out << b->text();
  return out;
}

TEST(MessDlgsTest, CallsGoThroughTheSeamWithTheCurrentLanguage) {
  ScriptedInteraction ui;
  // Only one answer is queued, so the third MessageDlg below finds the queue empty.
  ui.AnswerBox(mrYes);
  EXPECT_EQ(MessDlgs::MessageDlg(ui, "Are you sure to exit?", mtConfirmation, {mbYes, mbNo}, 0),
            mrYes);
  MessDlgs::ShowMessage(ui, "Backup finished!");
  const auto& calls = ui.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].type, mtConfirmation);
  EXPECT_EQ(calls[0].buttons, TMsgDlgButtons({mbYes, mbNo}));
  EXPECT_EQ(calls[0].language, 0);
  // (-1, -1) is recorded when the caller gives no position.
  EXPECT_EQ(calls[0].position, QPoint(-1, -1));
  EXPECT_EQ(calls[1].type, mtInformation);
  EXPECT_EQ(calls[1].buttons, TMsgDlgButtons({mbOK}));
  EXPECT_EQ(calls[1].result, mrOk);
  // An unscripted question is answered as Escape would: No.
  EXPECT_EQ(MessDlgs::MessageDlg(ui, "Are you sure?", mtConfirmation, {mbYes, mbNo}, 0), mrNo);
  EXPECT_TRUE(ui.Calls().back().unscripted);
}

TEST(MessDlgsTest, InputQueryStartsFromTheDefaultAndKeepsItOnCancel) {
  ScriptedInteraction ui;
  ui.AnswerPrompt(QString("Template A"));
  // nullopt scripts a cancelled prompt; answers are used in order, so the second InputQuery gets
  // it.
  ui.AnswerPrompt(std::nullopt);
  QString value = "stale";
  EXPECT_TRUE(MessDlgs::InputQuery(ui, "PPAP/PPF Template", "Template name", "", value));
  EXPECT_EQ(value, "Template A");
  // On cancel the call returns false, yet value holds the default "4711", not the earlier
  // "Template A".
  EXPECT_FALSE(MessDlgs::InputQuery(ui, "Partnumber Modification", "Be careful (not recommended) !",
                                    "4711", value));
  EXPECT_EQ(value, "4711");
  EXPECT_EQ(ui.Calls()[1].caption, "Partnumber Modification");
}

TEST(MessDlgsTest, EscapePressesTheCancelButtonAndTheCloseBoxGivesCancel) {
  App();
  struct Case {
    TMsgDlgButtons buttons;
    const char* default_button;
    int escape;
  };
  // With Abort/Retry/Ignore, Escape is expected to give mrOk.
  const Case cases[] = {
      {{mbYes, mbNo}, "Yes", mrNo},
      {{mbOK}, "OK", mrOk},
      {{mbOK, mbCancel}, "OK", mrCancel},
      {{mbAbort, mbRetry, mbIgnore}, "Retry", mrOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.default_button);
    auto form = MessDlgs::CreateMessageDialog("Are you sure?", mtConfirmation, c.buttons, 0);
    // Buttons are looked up by object name, which matches their English caption.
    auto* def = form->findChild<QPushButton*>(c.default_button);
    ASSERT_NE(def, nullptr);
    EXPECT_TRUE(def->isDefault());
    EXPECT_EQ(PressEscape(*form), c.escape);
  }
  auto form = MessDlgs::CreateMessageDialog("x", mtWarning, {mbYes, mbNo}, 0);
  // reject() gives mrCancel even without a Cancel button; a later click still overwrites the
  // result.
  form->reject();
  EXPECT_EQ(form->result(), mrCancel);
  form->findChild<QPushButton*>("Yes")->click();
  EXPECT_EQ(form->result(), mrYes);
}

TEST(MessDlgsTest, CaptionsFollowTheTypeAndTheLanguage) {
  App();
  // An mtCustom dialog takes this display name as its title.
  QGuiApplication::setApplicationDisplayName("Quorvel");
  auto english = MessDlgs::CreateMessageDialog("m", mtError, {mbOK}, 0);
  EXPECT_EQ(english->windowTitle(), "Error");
  EXPECT_NE(english->findChild<QLabel*>("Image"), nullptr);

  auto german = MessDlgs::CreateMessageDialog("m", mtWarning, {mbYes, mbNo}, 4);
  EXPECT_EQ(german->windowTitle(), "Warnung");
  EXPECT_EQ(ButtonCaptions(*german), (QStringList{"Ja", "Nein"}));

  auto custom = MessDlgs::CreateMessageDialog("m", mtCustom, {mbOK}, 0);
  EXPECT_EQ(custom->windowTitle(), "Quorvel");
  EXPECT_EQ(custom->findChild<QLabel*>("Image"), nullptr);
  for (int language = 0; language < MessDlgs::kLanguageCount; ++language)
    EXPECT_STRNE(MessDlgs::Captions(language).button_captions[mbYes], "") << language;
}

TEST(MessDlgsTest, LongMessagesWrapWithinHalfTheScreen) {
  App();
  // Twenty copies of the sentence are far wider than half a screen, which forces the label to
  // wrap.
  const QString text = QString("Application will quit after backup operation. ").repeated(20);
  auto form = MessDlgs::CreateMessageDialog(text, mtInformation, {mbOK}, 0);
  auto* label = form->findChild<QLabel*>("Message");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), text);
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  const int half_screen = QGuiApplication::primaryScreen()->geometry().width() / 2;
  EXPECT_LE(label->width(), half_screen);
  // A label more than three lines tall proves the text wrapped; the form may add less than ten
  // lines on top.
  EXPECT_GT(label->height(), 3 * label->fontMetrics().height());
  EXPECT_LT(form->height(), label->height() + 10 * label->fontMetrics().height());
}

TEST(MessDlgsTest, InputPromptHoldsAtMost255Characters) {
  App();
  auto form = MessDlgs::CreateInputDialog("c", "p", QString(300, u'x'), 0);
  ASSERT_NE(form->Edit(), nullptr);
  EXPECT_EQ(form->Edit()->text().size(), 255);
  EXPECT_EQ(form->findChild<QPushButton*>("Cancel")->text(), "Cancel");
  EXPECT_EQ(PressEscape(*form), mrCancel);
}

TEST(MessDlgsTest, GradientNeedsTwoColoursAndRunsFromFirstToLast) {
  App();
  QImage image(4, 11, QImage::Format_RGB32);
  QPainter painter(&image);
  try {
    MessDlgs::GradientFill(painter, image.rect(), false, {Qt::red});
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Please specify at least two colors");
  }
  // With false the colour changes from top to bottom over 11 rows: row 0 is the first colour, row
  // 10 the last, and row 5 is halfway, (100, 50, 0).
  MessDlgs::GradientFill(painter, image.rect(), false, {QColor(0, 0, 0), QColor(200, 100, 0)});
  painter.end();
  EXPECT_EQ(image.pixelColor(2, 0), QColor(0, 0, 0));
  EXPECT_EQ(image.pixelColor(2, 5), QColor(100, 50, 0));
  EXPECT_EQ(image.pixelColor(2, 10), QColor(200, 100, 0));
}

}  // namespace
