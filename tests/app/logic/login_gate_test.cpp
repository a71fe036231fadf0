// The login decision of start-up over every combination that matters: the
// installation's setting, a user table that could or couldn't be read, its
// switch and its users; a table whose fields are not the program's is not
// readable, but its switch still counts.
#include "app/logic/login_gate.h"

#include <gtest/gtest.h>

namespace {

using qv::LoginFacts;
using qv::LoginGate;

TEST(LoginGate, DecidesFromTheSettingAndTheUserTable) {
  struct Case {
    const char* what;
    LoginFacts facts;
    LoginGate gate;
  };
  const Case cases[] = {
      {"no login anywhere", {false, true, false, true}, LoginGate::NoLogin},
      {"no setting, table not readable", {false, false, false, false}, LoginGate::NoLogin},
      {"table switch with users", {false, true, true, true}, LoginGate::AskLogin},
      {"table switch without users", {false, true, true, false}, LoginGate::NoLogin},
      {"setting, table readable with users", {true, true, true, true}, LoginGate::AskLogin},
      {"setting, older table without switch", {true, true, false, true}, LoginGate::AskLogin},
      {"setting, table missing or damaged", {true, false, false, false}, LoginGate::FailClosed},
      {"setting, table holds no user", {true, true, true, false}, LoginGate::FailClosed},
      {"setting, empty older table", {true, true, false, false}, LoginGate::FailClosed},
      {"no setting, table of other fields asks", {false, false, true, true}, LoginGate::FailClosed},
      {"no setting, table of other fields without switch",
       {false, false, false, true},
       LoginGate::NoLogin},
  };
  for (const Case& c : cases) EXPECT_EQ(qv::DecideLoginGate(c.facts), c.gate) << c.what;
}

}  // namespace
