/*
 * Maps each grid name to its layout file in the program folder, then loads, saves and runs the
 * grid set-up against that file. docgrid and docgrid2 share vcdgrd.dat.
 */
#include "app/grid_layouts.h"

#include <QFileInfo>

#include "platform/ui/column_layout.h"
#include "platform/ui/data_grid.h"

namespace qv {

const std::vector<GridLayoutFile>& GridLayoutFiles() {
  static const std::vector<GridLayoutFile> files = {
      {"productgrid", "productgrd.dat"}, {"listgrid", "listgrd.dat"},
      {"peoplegrid", "peoplegrd.dat"},   {"actiongrid", "actiongrd.dat"},
      {"loggrid", "loggrd.dat"},         {"docgrid", "vcdgrd.dat"},
      {"docgrid2", "vcdgrd.dat"},        {"usergrid", "usergrd.dat"},
      {"vcdgrid", "vcdstoregrd.dat"},
  };
  return files;
}

QString GridLayoutPath(const QString& program_folder, std::string_view grid) {
  for (const GridLayoutFile& f : GridLayoutFiles())
    if (grid == f.grid) return program_folder + u'/' + QString::fromLatin1(f.file);
  return QString();
}

bool LoadGridLayout(DataGrid& grid, const QString& path) {
  // An empty path, a missing file or a directory answers false and leaves the grid's columns
  // unchanged.
  if (path.isEmpty() || !QFileInfo(path).isFile()) return false;
  grid.SetColumns(LoadColumnLayout(path));  // read whole before the grid changes
  return true;
}

void SaveGridLayout(const DataGrid& grid, const QString& path) {
  SaveColumnLayout(path, grid.Columns());
}

int RunGridSetup(DataGrid& grid, const QString& path, const GridSetupExec& exec) {
  const int result = ExecuteGridSetup(grid, exec);
  // The layout is saved whatever the dialog answered, including Cancel.
  SaveGridLayout(grid, path);
  return result;
}

}  // namespace qv
