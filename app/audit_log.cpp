/*
 * Writes audit records into the log table and draws the category icons of the Log page's flag
 * column. WriteAuditRecord appends the user, the time text, the category and the description.
 * LogIconIndex turns a category into its position in kCategories, which is also the position of
 * its icon in LogImages. DrawLogFlagCell joins the two and uses CentredIconLeft to place the icon.
 */
#include "app/audit_log.h"

#include <QPainter>
#include <QPainterPath>

#include "app/app_state.h"

namespace qv {

namespace {

// The order matters: a category's position here is its icon index, and it must match the order of
// the MakeIcon calls in LogImages.
constexpr const char* kCategories[] = {audit::Add, audit::Modify, audit::Delete, audit::Save,
                                       audit::Run};

// One 16 x 16 icon: a coloured disc with a white mark.
QPixmap MakeIcon(const QColor& color, int mark) {
  return DiscPicture(color, [mark](QPainter& p) {
    p.setPen(QPen(Qt::white, 2));
    // Marks 0 to 3 are drawn as lines or a box; any other value, 4 included, gets the filled
    // triangle.
    switch (mark) {
      case 0:
        p.drawLine(4, 8, 12, 8);
        p.drawLine(8, 4, 8, 12);
        break;  // add: plus
      case 1:
        p.drawLine(5, 11, 11, 5);
        break;  // modify: stroke
      case 2:
        p.drawLine(5, 5, 11, 11);
        p.drawLine(11, 5, 5, 11);
        break;  // delete: cross
      case 3:
        p.drawRect(5, 5, 6, 6);
        break;    // save: box
      default: {  // run: triangle
        QPainterPath path;
        path.moveTo(6, 4);
        path.lineTo(12, 8);
        path.lineTo(6, 12);
        path.closeSubpath();
        p.fillPath(path, Qt::white);
      }
    }
  });
}

}  // namespace

QPixmap DiscPicture(const QColor& color, const std::function<void(QPainter&)>& mark) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(color);
  p.setPen(color.darker(140));
  p.drawEllipse(QRectF(1, 1, 14, 14));
  mark(p);
  return pixmap;
}

QString AuditTimeText(const QDateTime& moment, const FormatSettings& formats) {
  return ShortDateText(moment, formats) + u' ' + LongTimeText(moment, formats);
}

void WriteAuditRecord(AppState& state, const QString& category, const QString& text) {
  // A closed log table or a Logging setting that reads false makes this return silently, so
  // callers need not check either one.
  if (!state.Tables().IsOpen(TableId::logdb) || !state.Config().Read(keys::Logging)) return;
  state.Tables().AppendTexts(
      TableId::logdb, {{kLogUserField, state.CurrentUser},
                       {kLogTimeField, AuditTimeText(state.ClockNow().Now(), state.Formats())},
                       {kLogCategoryField, category},
                       {kLogTextField, text}});
}

int LogIconIndex(const QString& category) {
  // The bound 5 is the length of kCategories; the comparison is exact, so "add" gives -1.
  for (int i = 0; i < 5; ++i)
    if (category == QLatin1String(kCategories[i])) return i;
  return -1;
}

const std::vector<QPixmap>& LogImages() {
  // These are built on the first call and kept for the rest of the run; indices 0 to 4 follow
  // kCategories.
  static const std::vector<QPixmap> images = {
      MakeIcon(QColor(0x2e, 0x9d, 0x3a), 0), MakeIcon(QColor(0x2f, 0x6f, 0xc8), 1),
      MakeIcon(QColor(0xc8, 0x32, 0x2f), 2), MakeIcon(QColor(0x8a, 0x5a, 0xc8), 3),
      MakeIcon(QColor(0xe0, 0x8e, 0x1b), 4)};
  return images;
}

int CentredIconLeft(int cell_left, int cell_right, int width) {
  // The sum is twice the answer, which keeps the half: left 0, right 23, width 16 gives 7, half 3,
  // odd, so 3 becomes 4; a sum of -7 truncates to -3, giving lower -4, which is even.
  const int twice = cell_left + cell_right - width;
  const int half = twice / 2;  // truncates toward zero
  if (twice % 2 == 0) return half;
  // An odd sum lies halfway between two integers: take the even one.
  const int lower = twice < 0 ? half - 1 : half;
  return lower % 2 == 0 ? lower : lower + 1;
}

bool DrawLogFlagCell(QPainter& painter, const QRect& cell, const QColor& background,
                     const QString& log_user, const QString& category) {
  // A row with no user or an unknown category is left as the grid drew it, and the call answers
  // false.
  if (log_user.isEmpty()) return false;
  const int index = LogIconIndex(category);
  if (index < 0) return false;
  const QPixmap& icon = LogImages()[index];
  painter.fillRect(cell, background);
  // The cell's right edge is exclusive, as in the grid's own rectangles.
  painter.drawPixmap(CentredIconLeft(cell.left(), cell.left() + cell.width(), icon.width()),
                     cell.top(), icon);
  return true;
}

}  // namespace qv
