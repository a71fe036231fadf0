/*
 * Members are built in declaration order, so the plan page and the help menu receive an action
 * form and about box that already exist.
 */
#include "app/action_pages.h"

namespace qv {

ActionPages::ActionPages(RecordContext& context, QWidget* dialog_parent)
    : actionfrm(context, dialog_parent),
      actionplan(context, actionfrm),
      setfrm(context, dialog_parent),
      imports(context, dialog_parent),
      aboutfrm(context, dialog_parent),
      help(context, aboutfrm, dialog_parent) {}

}  // namespace qv
