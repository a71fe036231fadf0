// Names for the controls of a form and the captions beside them, so that
// the interface language files reach every caption: a control gets its
// documented name, the label that captions it the control's name followed
// by "lbl".
#pragma once

#include <QLabel>
#include <QLatin1String>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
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

// The caption a form shows for `control`, in the language in force: the
// text of the label that captions it (its buddy), else the control's own
// text (a tick); mnemonic marks and a closing colon left out. Empty when
// the control has no caption.
inline QString CaptionOf(const QWidget* control) {
  if (control == nullptr) return {};
  QString text;
  for (const QLabel* label : control->window()->findChildren<QLabel*>())
    if (label->buddy() == control) text = label->text();
  if (text.isEmpty()) text = control->property("text").toString();
  text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
  text = text.trimmed();
  if (text.endsWith(u':')) text.chop(1);
  return text.trimmed();
}

// A refused value's message: the numbered message, then the caption of the
// field it belongs to, and the characters the tables can't store when the
// value holds such.
inline QString RefusedFieldText(const QString& message, const QWidget* control,
                                const QStringList& characters = {}) {
  QString text = message + QStringLiteral("\n\n") + CaptionOf(control);
  if (!characters.isEmpty()) text += QStringLiteral(": ") + characters.join(QStringLiteral(", "));
  return text;
}

}  // namespace qv
