// The column layouts of the program's data grids: which file in the program
// folder each grid keeps its layout in, loading it when a grid's form starts
// and saving it after the grid's set-up command.
//
//   grid          file               loaded                         saved
//   productgrid   productgrd.dat     at start                       after its set-up
//   listgrid      listgrd.dat        at start                       after its set-up
//   peoplegrid    peoplegrd.dat      at start                       after its set-up
//   actiongrid    actiongrd.dat      at start                       after its set-up
//   loggrid       loggrd.dat         at start                       after its set-up
//   docgrid       vcdgrd.dat         at start                       after its set-up
//   docgrid2      vcdgrd.dat         at start (docgrid's layout)    never
//   usergrid      usergrd.dat        user dialog created            after its set-up
//   vcdgrid       vcdstoregrd.dat    change dialog shown            after its set-up
//
// The file format is the column stream of platform/ui/column_layout.h. A
// grid whose file does not exist keeps its columns (one per field).
#pragma once

#include <QString>
#include <string_view>
#include <vector>

#include "platform/ui/grid_setup.h"

namespace qv {

class DataGrid;

struct GridLayoutFile {
  const char* grid;
  const char* file;
};
const std::vector<GridLayoutFile>& GridLayoutFiles();

// The layout file of a named grid in the program folder; empty for a name
// that is not one of the program's grids.
QString GridLayoutPath(const QString& program_folder, std::string_view grid);

// Replaces the grid's columns by the file's when the file exists and answers
// true; answers false and leaves the grid as it is when it does not. A file
// that can't be read or holds no layout raises (EFOpenError, EReadError) and
// the grid keeps its columns.
bool LoadGridLayout(DataGrid& grid, const QString& path);

// Writes the grid's columns to the file, replacing it whole (a failure leaves
// the old file); raises EFCreateError.
void SaveGridLayout(const DataGrid& grid, const QString& path);

// The "Table Setup" command of a grid: runs the set-up dialog, then saves the
// grid's columns to the file whether the user confirmed or cancelled.
// Answers the dialog's result.
int RunGridSetup(DataGrid& grid, const QString& path, const GridSetupExec& exec = {});

}  // namespace qv
