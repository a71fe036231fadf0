// The splash form Tsplash: a borderless 500 x 375 window in the centre of the
// screen, shown while the program starts. Its picture is painted by the
// program itself (a dusk gradient with a stylised gauge), with the product
// name at the top right and the product line centred at the bottom.
#pragma once

#include <QWidget>

class Tsplash : public QWidget {
 public:
  explicit Tsplash(QWidget* parent = nullptr);

  // The picture with its texts, as the form shows it.
  static QImage Picture();

 protected:
  void paintEvent(QPaintEvent* event) override;
};
