// Interface-language files applied again and again to a form whose captions
// the files change: a caption with markup makes a label own helper objects
// that the next caption frees, and the walk over the form must not touch
// them afterwards (the sanitizer build of this suite proves it).
#include "app/interface_language.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "tests/support/qt_app.h"

namespace {

TEST(InterfaceLanguage, ReapplyingAfterMarkupCaptionsTouchesOnlyLiveWidgets) {
  qvtest::App();
  QWidget form;
  form.setObjectName("testfrm");
  form.setWindowTitle("Test");
  auto* layout = new QVBoxLayout(&form);
  auto* label = new QLabel("Plain caption", &form);
  label->setObjectName("infolabel");
  auto* second = new QLabel("Second", &form);
  second->setObjectName("zlabel");
  auto* button = new QPushButton("OK", &form);
  button->setObjectName("okbtn");
  layout->addWidget(label);
  layout->addWidget(second);
  layout->addWidget(button);

  const qv::LanguageCaptions markup = {
      {"testfrm.infolabel", "<a href=\"x\">link</a> <b>bold</b>"},
      {"testfrm.zlabel", "<i>italic</i><a href=\"y\">more</a>"},
      {"testfrm.okbtn", "Gut"},
  };
  const qv::LanguageCaptions plain = {{"testfrm.infolabel", "Schlicht"}};
  for (int round = 0; round < 3; ++round) {
    qv::TranslateForm(form, markup);
    EXPECT_EQ(button->text(), "Gut");
    qv::TranslateForm(form, plain);
    EXPECT_EQ(label->text(), "Schlicht");
    EXPECT_EQ(second->text(), "Second");
    qv::TranslateForm(form, {});  // back to the built captions
    EXPECT_EQ(label->text(), "Plain caption");
    EXPECT_EQ(button->text(), "OK");
  }
}

}  // namespace
