/*
 * Maps each message-box button to the modal result it answers, picks the buttons Enter and Escape
 * press, and screens links by scheme.
 */
#include "platform/ui/interaction.h"

namespace {
// Indexed by TMsgDlgBtn, so entries follow that enum's order; mbHelp, the last, maps to mrNone.
constexpr int kModalResults[kMsgDlgButtonCount] = {
    mrYes, mrNo, mrOk, mrCancel, mrAbort, mrRetry, mrIgnore, mrAll, mrNoToAll, mrYesToAll, mrNone};
}

int ModalResultOf(TMsgDlgBtn button) { return kModalResults[button]; }

TMsgDlgBtn DefaultButtonOf(TMsgDlgButtons buttons) {
  if (buttons.Has(mbOK)) return mbOK;
  if (buttons.Has(mbYes)) return mbYes;
  return mbRetry;
}

TMsgDlgBtn CancelButtonOf(TMsgDlgButtons buttons) {
  if (buttons.Has(mbCancel)) return mbCancel;
  if (buttons.Has(mbNo)) return mbNo;
  return mbOK;
}

bool IsOpenableLink(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == "mailto" || scheme == "http" || scheme == "https");
}
