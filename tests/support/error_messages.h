// A table of calls that must each fail with an exact message.
#pragma once

#include <gtest/gtest.h>

#include "platform/sys/exceptions.h"

namespace test_support {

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
