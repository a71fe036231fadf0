// The column layout of the package grid in ppaptable.ini (program folder).
//
// File form: an INI file; every section name carries a suffix ("PPAP" for
// the package grid) directly after it:
//   [Common<suffix>]             ColumnsCount=<number of columns>
//   [Columns Sort Kind<suffix>]  Column<i>=Ascending | Descending
//   [Visible Columns<suffix>]    Column<i>=1 | 0
//   [Sorted<suffix>]             Column<i>=1 | 0   (the column is the sort column)
//   [Positions<suffix>]          Column<i>=<display position>
//   [Columns Sizes<suffix>]      Column<i>=<width in pixels>
// with i counting the columns from 0 in column order. Reading takes, for
// every column the grid has (the count in the file is not used), the sort
// kind (default Ascending; any other text means descending), visibility
// (default 1), sort mark (default 0), position (default the column's index)
// and width (default its current width).
//
// Saving replaces the file atomically: other sections and lines of an
// existing file are kept, and a failure leaves the previous file as it was.
#pragma once

#include <QString>
#include <vector>

namespace qv {

struct PackageColumnLayout {
  bool ascending = true;
  bool visible = true;
  bool sorted = false;
  int position = 0;
  int width = 0;

  bool operator==(const PackageColumnLayout&) const = default;
};

inline constexpr const char* kPackageLayoutFileName = "ppaptable.ini";
inline constexpr const char* kPackageLayoutSuffix = "PPAP";

// Writes the layout of the columns. Raises EFCreateError when the file
// can't be written.
void SaveGridLayout(const std::vector<PackageColumnLayout>& columns, const QString& file_name,
                    const QString& suffix);
// The layout of the columns as the file gives it, `current` supplying the
// widths where the file has none. A missing file gives the defaults.
std::vector<PackageColumnLayout> LoadGridLayout(const std::vector<PackageColumnLayout>& current,
                                                const QString& file_name, const QString& suffix);

}  // namespace qv
