// Scripted answers to the forms a window under test shows modally: each
// step fills the form it expects and presses its buttons; a form of another
// class, or one that no step answers, fails the test.
#pragma once

#include <gtest/gtest.h>

#include <QDialog>
#include <deque>
#include <functional>
#include <typeinfo>
#include <utility>

namespace test_support {

class FormSteps {
 public:
  using Step = std::function<void(QDialog&)>;

  // Queues the answer to the next form shown, which must be a Form.
  template <class Form>
  void Then(std::function<void(Form&)> fill) {
    steps_.push_back([fill = std::move(fill)](QDialog& form) {
      auto* typed = dynamic_cast<Form*>(&form);
      ASSERT_NE(typed, nullptr) << "another form was shown: " << typeid(form).name();
      fill(*typed);
    });
  }

  // The step for the form shown now, taken from the queue; an empty step
  // (and a failure) when none is left.
  Step Next() {
    EXPECT_FALSE(steps_.empty()) << "a form was shown that no step answers";
    if (steps_.empty()) return {};
    Step step = std::move(steps_.front());
    steps_.pop_front();
    return step;
  }

  // Answers `form` with the next step: the form's result, or 0 (rejected)
  // when no step is left.
  int Answer(QDialog& form) {
    const Step step = Next();
    if (!step) return 0;
    step(form);
    return form.result();
  }

  bool empty() const { return steps_.empty(); }

 private:
  std::deque<Step> steps_;
};

}  // namespace test_support
