/*
 * Builds a table file for a test: each FieldSpec becomes one field definition, and CreateTable
 * writes the file through a separate component that is never opened.
 */
#include "tests/tables/component/dataset_fixture.h"

namespace dataset_test {

void AddFieldDefs(TXBSmartDBF& t, const std::vector<FieldSpec>& fields) {
  for (const FieldSpec& f : fields) {
    TXBDBFFieldDef& d = t.DBFFieldDefs().Add();
    d.SetName(f.name);
    d.Setfield_type(f.type);
    d.Setlen(uint16_t(f.len));
    d.Setdec(uint16_t(f.dec));
  }
}

// The local component only creates the file; the caller configures and opens its own component on
// the same path.
void CreateTable(const std::string& path, const std::vector<FieldSpec>& fields,
                 const TableOptions& options) {
  TXBDBFNTX t;
  Configure(t, path, options);
  AddFieldDefs(t, fields);
  t.CreateTable();
}

}  // namespace dataset_test
