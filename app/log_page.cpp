/*
 * Builds the log grid page and routes the grid's cell painting to loggridDrawColumnCell, which
 * handles only FLAG cells.
 */
#include "app/log_page.h"

#include "app/audit_log.h"

namespace qv {

LogPage::LogPage(RecordContext& context)
    : GridPage(context, TableId::logdb, "loggrid", "ableSetup5") {
  Grid()->OnDrawColumnCell = [this](DataGrid&, DrawColumnCellArgs& cell) {
    loggridDrawColumnCell(cell);
  };
}

void LogPage::loggridDrawColumnCell(DrawColumnCellArgs& cell) {
  // Rows without a record and every other column keep the grid's own drawing.
  if (!cell.HasRecord() || cell.FieldName() != QLatin1String("FLAG")) return;
  ctx_.state.Guarded(QStringLiteral("LogGridDraw/"), [&] {
    DrawLogFlagCell(cell.Canvas(), cell.Rect(), cell.GridColor(),
                    cell.FieldText(QStringLiteral("LOGUSER")),
                    cell.FieldText(QStringLiteral("LOGCAT")));
  });
}

}  // namespace qv
