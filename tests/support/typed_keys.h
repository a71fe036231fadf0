// Keys typed into a date or time box as a user types them.
#pragma once

#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QKeyEvent>
#include <QString>

namespace qvtest {

// The box's first section selected, then one key press and release per
// character of `text`.
inline void TypeIntoDateBox(QDateTimeEdit* edit, const QString& text) {
  edit->setSelectedSection(edit->sectionAt(0));
  for (const QChar c : text) {
    const int key = c.isDigit() ? Qt::Key_0 + c.digitValue() : int(c.unicode());
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(edit, &press);
    QCoreApplication::sendEvent(edit, &release);
  }
}

}  // namespace qvtest
