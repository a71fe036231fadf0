/*
 * Lays out items left to right and starts a new row when the next item would pass the right edge.
 * heightForWidth measures and setGeometry places through the same Arrange, so the height reported
 * for a width is the height the placement uses. Items that are empty (hidden) are skipped and take
 * no gap. The layout owns its items and deletes them when it is destroyed.
 */
#include "platform/ui/flow_layout.h"

#include <QStyle>
#include <QWidget>
#include <algorithm>

namespace qv {

FlowLayout::FlowLayout(QWidget* parent) : QLayout(parent) {}

// takeAt(0) removes each item from items_, so the loop ends once the list is empty.
FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }
int FlowLayout::count() const { return int(items_.size()); }
QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}
QLayoutItem* FlowLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

// Grows in no direction: every item keeps its size hint.
Qt::Orientations FlowLayout::expandingDirections() const { return {}; }

int FlowLayout::heightForWidth(int width) const { return Arrange(QRect(0, 0, width, 0), false); }

// The narrowest the row can be: its widest control.
QSize FlowLayout::minimumSize() const {
  QSize size;
  for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

// All controls on one row.
QSize FlowLayout::sizeHint() const {
  int width = 0;
  int height = 0;
  int shown = 0;
  for (const QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    width += hint.width() + (shown++ > 0 ? Gap() : 0);
    height = std::max(height, hint.height());
  }
  const QMargins m = contentsMargins();
  return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  Arrange(rect, true);
}

// A negative spacing means none was set; then the owner's style gives the horizontal spacing, or 6
// without an owner. Arrange uses the same gap between rows.
int FlowLayout::Gap() const {
  const int s = spacing();
  if (s >= 0) return s;
  const QWidget* owner = parentWidget();
  return owner != nullptr
             ? owner->style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, owner)
             : 6;
}

int FlowLayout::Arrange(const QRect& rect, bool apply) const {
  const QMargins m = contentsMargins();
  const QRect area = rect.marginsRemoved(m);
  // A style can answer a negative metric; it is clamped to 0.
  const int gap = std::max(Gap(), 0);
  int x = area.x();
  int y = area.y();
  int row_height = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    // The first item of a row stays even when wider than the area, so no row is ever empty.
    // QRect's right is inclusive: with x 0 and width 100, right is 99; an item at x 60 of width 40
    // ends at 100 and fits, width 41 wraps.
    if (x > area.x() && x + hint.width() > area.right() + 1) {
      x = area.x();
      y += row_height + gap;
      row_height = 0;
    }
    if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
    x += hint.width() + gap;
    row_height = std::max(row_height, hint.height());
  }
  // The height counts from the rect's top, margins included; with no shown items it is just the
  // top and bottom margins.
  return y + row_height - rect.y() + m.bottom();
}

}  // namespace qv
