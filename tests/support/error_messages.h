// Calls that must fail with an exact message: one call, or a table of them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/sys/exceptions.h"

namespace test_support {

// The class and message of the Exception `f` raises ("EConvertError: ..."),
// or "no error".
inline std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.ClassName() + ": " + e.Message();
  }
  return "no error";
}

// `cases`: pairs of a call and the message of the Exception it must raise.
template <class Cases>
void ExpectErrorMessages(const Cases& cases) {
  for (const auto& [call, message] : cases) {
    try {
      call();
      ADD_FAILURE() << "no error; expected: " << message;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), message);
    }
  }
}

}  // namespace test_support
