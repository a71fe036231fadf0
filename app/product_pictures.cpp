/*
 * Builds the small pictures of the part list once: each is a coloured disc from DiscPicture with a
 * white bold 11-pixel letter centred in a 16 by 16 square.
 */
#include "app/product_pictures.h"

#include <QPainter>

#include "app/audit_log.h"

namespace qv {

namespace {

QPixmap MakePicture(const QColor& color, const QString& mark) {
  return DiscPicture(color, [&mark](QPainter& p) {
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPixelSize(11);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, mark);
  });
}

}  // namespace

const std::vector<QPixmap>& ProductImages() {
  // Built on the first call and shared afterwards; the order must match ProductPicture, whose
  // values index this vector, so kPicRejected (2) gives the red R.
  static const std::vector<QPixmap> images = {
      MakePicture(QColor(0, 150, 0), QStringLiteral("A")),
      MakePicture(QColor(0, 0, 160), QStringLiteral("I")),
      MakePicture(QColor(210, 0, 0), QStringLiteral("R")),
      MakePicture(QColor(130, 130, 130), QStringLiteral("-")),
      MakePicture(QColor(200, 140, 0), QStringLiteral("@"))};
  return images;
}

}  // namespace qv
