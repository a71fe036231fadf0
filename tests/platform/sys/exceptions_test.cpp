// An exception raised again with more said keeps the class name the error
// dialog and error.log print, and only its message grows.
#include "platform/sys/exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// What `raise` leaves after RethrowAdding(" more") in its handler.
struct Seen {
  std::string class_name, message;
};

Seen RaisedAgain(const std::function<void()>& raise) {
  try {
    try {
      raise();
    } catch (...) {
      RethrowAdding(" more");
    }
  } catch (const Exception& e) {
    return {e.ClassName(), e.what()};
  }
  return {"(nothing raised)", ""};
}

TEST(Exceptions, RaisedAgainWithMoreSaidKeepsTheClassName) {
  struct Case {
    const char* what;
    std::function<void()> raise;
    Seen seen;
  } cases[] = {
      {"one of ours",
       [] { throw EWriteError("write refused"); },
       {"EWriteError", "write refused more"}},
      {"the base class", [] { throw Exception("failed"); }, {"Exception", "failed more"}},
      {"raised again twice",
       [] {
         try {
           throw EInOutError("full");
         } catch (...) {
           RethrowAdding(" disk");
         }
       },
       {"EInOutError", "full disk more"}},
      {"a standard exception", [] { throw std::runtime_error("bad"); }, {"Exception", "bad more"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Seen seen = RaisedAgain(c.raise);
    EXPECT_EQ(seen.class_name, c.seen.class_name);
    EXPECT_EQ(seen.message, c.seen.message);
  }
}

TEST(Exceptions, SomethingNotAnExceptionPassesUnchanged) {
  EXPECT_THROW(RaisedAgain([] { throw 7; }), int);
}

}  // namespace
