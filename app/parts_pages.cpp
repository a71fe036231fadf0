#include "app/parts_pages.h"

namespace qv {

PartsPages::PartsPages(AppState& state, QWidget* dialog_parent)
    : context(state),
      listfrm(context, dialog_parent),
      peoplefrm(context, dialog_parent),
      productfrm(context, dialog_parent),
      lists(context, listfrm),
      people(context, peoplefrm),
      products(context, productfrm) {
  // "Add List Item" and "Add Person" of the record dialogs.
  context.new_list_item = [this] { lists.newlistbtnClick(); };
  context.new_person = [this] { people.addpeoplebtnClick(); };
}

}  // namespace qv
