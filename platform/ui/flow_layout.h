// A row of controls that wraps onto further rows when the width does not
// hold them all: a window narrower than the row keeps every control in
// view instead of cutting off the ones at the right.
#pragma once

#include <QLayout>
#include <QList>

namespace qv {

class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent = nullptr);
  ~FlowLayout() override;
  FlowLayout(const FlowLayout&) = delete;
  FlowLayout& operator=(const FlowLayout&) = delete;

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;

  Qt::Orientations expandingDirections() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

 private:
  // Places the items in `rect` (or only measures when `apply` is false);
  // answers the height used.
  int Arrange(const QRect& rect, bool apply) const;
  int Gap() const;

  QList<QLayoutItem*> items_;
};

}  // namespace qv
