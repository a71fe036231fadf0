// The part-version, list and people pages of the main window with their
// record dialogs, made and wired together in one place. Each page makes its
// own grid, commands and handlers; the main window puts the pages on its
// tabs and their commands in its top panel and menus.
#pragma once

#include "app/lists_people.h"
#include "app/product_dialog.h"
#include "app/product_page.h"
#include "app/record_forms.h"

namespace qv {

class PartsPages {
 public:
  // The dialogs are made as children of `dialog_parent` (the main window).
  explicit PartsPages(AppState& state, QWidget* dialog_parent = nullptr);
  PartsPages(const PartsPages&) = delete;
  PartsPages& operator=(const PartsPages&) = delete;

  RecordContext context;
  Tlistfrm listfrm;
  Tpeoplefrm peoplefrm;
  Tproductfrm productfrm;
  ListManagerPage lists;
  PeoplePage people;
  ProductPage products;
};

}  // namespace qv
