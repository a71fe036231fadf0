// What the product page needs of the package page, given to it by the main
// window that composes both: the product page saves, loads and clears the
// package of the part version it selects without knowing the package page.
#pragma once

#include <QString>
#include <functional>

namespace qv {

// What the product page needs of the package page; empty functions until
// the package grid is in place.
struct PackageSeam {
  std::function<bool()> changed;                       // unsaved package rows
  std::function<void()> save;                          // the save command (asks first)
  std::function<void(const QString& file)> load;       // raises when unreadable
  std::function<void()> clear;                         // no rows
  std::function<void(const QString& file)> show_file;  // ppapfilelbl; empty: none
  std::function<void()> mark_saved;                    // untick changed, disable Save
};

}  // namespace qv
