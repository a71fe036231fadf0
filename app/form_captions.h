// Names for the controls of a form and the captions beside them, so that
// the interface language files reach every caption: a control gets its
// documented name, the label that captions it the control's name followed
// by "lbl".
#pragma once

#include <QLabel>
#include <QLatin1String>
#include <QObject>
#include <QString>
#include <QWidget>
#include <initializer_list>
#include <utility>

namespace qv {

inline void NameControls(std::initializer_list<std::pair<const char*, QObject*>> controls) {
  for (const auto& [name, control] : controls) control->setObjectName(QLatin1String(name));
}

// The caption label of a named control; a required field's caption is bold red.
inline QLabel* CaptionFor(QWidget* control, const QString& text, bool required = false) {
  auto* label = new QLabel(text);
  label->setObjectName(control->objectName() + QStringLiteral("lbl"));
  label->setTextFormat(Qt::PlainText);
  label->setBuddy(control);
  if (required) label->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));
  return label;
}

}  // namespace qv
