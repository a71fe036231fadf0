/*
 * Draws the splash picture into an image and shows it in a fixed-size frameless window centred on
 * the primary screen. One painter paints in two passes: first the gradient background with the
 * gauge, then the texts over it. Each paint event builds the image again through Picture(), so the
 * form and the static picture always match.
 */
#include "app/splash.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

namespace {

constexpr int kWidth = 500;
constexpr int kHeight = 375;

QFont TahomaPixels(int pixels, bool bold) {
  QFont font(QStringLiteral("Tahoma"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

void PaintBackground(QPainter& p) {
  QLinearGradient sky(0, 0, 0, kHeight);
  sky.setColorAt(0.0, QColor(0x10, 0x2a, 0x4c));
  sky.setColorAt(0.6, QColor(0x1f, 0x5a, 0x8a));
  sky.setColorAt(1.0, QColor(0x0b, 0x1c, 0x33));
  p.fillRect(0, 0, kWidth, kHeight, sky);

  // A gauge: arc with tick marks and a needle, the quality theme.
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF centre(150, 250);
  p.setPen(QPen(QColor(255, 255, 255, 70), 10, Qt::SolidLine, Qt::FlatCap));
  // Arc angles are in sixteenths of a degree: 180 * 16 is the faint upper half circle, 60 * 16 the
  // green band over its first 60 degrees from the right.
  p.drawArc(QRectF(centre.x() - 110, centre.y() - 110, 220, 220), 0, 180 * 16);
  p.setPen(QPen(QColor(0x6c, 0xd0, 0x8a), 10, Qt::SolidLine, Qt::FlatCap));
  p.drawArc(QRectF(centre.x() - 110, centre.y() - 110, 220, 220), 0, 60 * 16);
  p.setPen(QPen(QColor(255, 255, 255, 150), 2));
  // Eleven ticks 18 degrees apart run from -180 to 0; with the y axis pointing down, negative
  // angles lie on the upper half.
  for (int i = 0; i <= 10; ++i) {
    p.save();
    p.translate(centre);
    p.rotate(-180 + i * 18);
    p.drawLine(QPointF(90, 0), QPointF(100, 0));
    p.restore();
  }
  p.save();
  p.translate(centre);
  // At -30 degrees the needle points into the middle of the green 0 to 60 degree band.
  p.rotate(-30);
  QPainterPath needle;
  needle.moveTo(0, -4);
  needle.lineTo(95, 0);
  needle.lineTo(0, 4);
  needle.closeSubpath();
  p.fillPath(needle, QColor(0xf2, 0xa3, 0x3a));
  p.setBrush(Qt::white);
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(0, 0), 7, 7);
  p.restore();
}

void PaintTexts(QPainter& p) {
  p.setPen(Qt::white);
  p.setFont(TahomaPixels(32, true));
  p.drawText(QRect(0, 16, kWidth - 20, 44), Qt::AlignRight | Qt::AlignVCenter,
             QStringLiteral("Quorvel"));
  p.setFont(TahomaPixels(13, false));
  p.drawText(
      QRect(0, kHeight - 34, kWidth, 24), Qt::AlignHCenter | Qt::AlignVCenter,
      QStringLiteral("Quality Management software for Production Part Approval Process support"));
}

}  // namespace

Tsplash::Tsplash(QWidget* parent) : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("splash"));
  setFixedSize(kWidth, kHeight);
  // Without a primary screen the window keeps its default position.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->geometry().center() - rect().center());
}

QImage Tsplash::Picture() {
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  QPainter p(&image);
  PaintBackground(p);
  PaintTexts(p);
  return image;
}

void Tsplash::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(0, 0, Picture());
}
