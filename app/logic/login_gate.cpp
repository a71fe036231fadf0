/*
 * Maps the start-up facts about the user table to a login outcome; a required login fails closed
 * whenever the table is not open.
 */
#include "app/logic/login_gate.h"

namespace qv {

LoginGate DecideLoginGate(const LoginFacts& facts) {
  const bool required = facts.setting_required || facts.table_required;
  if (!required) return LoginGate::NoLogin;
  if (!facts.table_open) return LoginGate::FailClosed;
  if (facts.has_users) return LoginGate::AskLogin;
  return facts.setting_required ? LoginGate::FailClosed : LoginGate::NoLogin;
}

}  // namespace qv
