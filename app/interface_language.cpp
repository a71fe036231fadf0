#include "app/interface_language.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTabWidget>
#include <QWidget>
#include <functional>
#include <optional>

#include "platform/sys/exceptions.h"
#include "platform/ui/text_file.h"

namespace qv {

namespace {

constexpr qint64 kMaxLanguageFileSize = 1 << 20;
// The caption a component was built with, kept on the component the first
// time a language touches it.
constexpr const char* kBuiltCaption = "qvBuiltCaption";

// The caption of a component, or nothing for a kind that has none.
std::optional<QString> CaptionOf(QObject* object) {
  if (auto* b = qobject_cast<QAbstractButton*>(object)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(object)) return l->text();
  if (auto* g = qobject_cast<QGroupBox*>(object)) return g->title();
  if (auto* m = qobject_cast<QMenu*>(object)) return m->title();
  if (auto* a = qobject_cast<QAction*>(object)) return a->text();
  return std::nullopt;
}

void SetCaption(QObject* object, const QString& caption) {
  if (auto* b = qobject_cast<QAbstractButton*>(object)) b->setText(caption);
  else if (auto* l = qobject_cast<QLabel*>(object)) l->setText(caption);
  else if (auto* g = qobject_cast<QGroupBox*>(object)) g->setTitle(caption);
  else if (auto* m = qobject_cast<QMenu*>(object)) m->setTitle(caption);
  else if (auto* a = qobject_cast<QAction*>(object)) a->setText(caption);
}

// Sets the caption `key` names, or the built caption back when the language
// does not name it.
void Translate(QObject* holder, const QString& key, const QString& current,
               const LanguageCaptions& captions, const std::function<void(const QString&)>& set,
               const char* property = kBuiltCaption) {
  QVariant built = holder->property(property);
  const auto it = captions.constFind(key);
  if (it == captions.constEnd() && !built.isValid()) return;  // never translated
  if (!built.isValid()) {
    holder->setProperty(property, current);
    built = current;
  }
  set(it != captions.constEnd() ? *it : built.toString());
}

// The window an object belongs to: its own for a widget, its nearest
// widget ancestor's for anything else (menu actions). A menu pops up as a
// window of its own but belongs to the window of the bar, button or grid
// that owns it.
QWidget* WindowOf(QObject* object) {
  for (QObject* o = object; o != nullptr; o = o->parent()) {
    if (qobject_cast<QMenu*>(o) != nullptr && o->parent() != nullptr) continue;
    if (auto* w = qobject_cast<QWidget*>(o)) return w->window();
  }
  return nullptr;
}

}  // namespace

LanguageCaptions ReadLanguageFile(const QString& path) {
  if (QFileInfo(path).size() > kMaxLanguageFileSize)
    throw EReadError("Language file " + path.toStdString() + " is too large");
  QByteArray bytes = ReadWholeFile(path);
  if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
  LanguageCaptions captions;
  for (QString line : SplitLines(QString::fromUtf8(bytes))) {
    if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'[')) continue;
    const qsizetype eq = line.indexOf(u'=');
    if (eq <= 0) continue;
    const QString key = line.left(eq).trimmed();
    const qsizetype dot = key.indexOf(u'.');
    if (dot <= 0 || dot == key.size() - 1) continue;
    QString caption = line.mid(eq + 1);
    caption.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    captions.insert(key, caption);
  }
  return captions;
}

QString ChooseInterfaceLanguage(const QString& program_folder, const QString& setting) {
  const QString folder = program_folder + u'/' + QLatin1String(kLanguageFolderName) + u'/';
  const bool english = QFileInfo(folder + QLatin1String(kEnglishLanguageFile)).isFile();
  if (!setting.isEmpty() && !setting.contains(u'/') && !setting.contains(u'\\') &&
      QFileInfo(folder + setting).isFile())
    return setting.left(setting.size() - 4);
  return english ? QStringLiteral("English") : QString();
}

void TranslateForm(QWidget& form, const LanguageCaptions& captions) {
  const QString name = form.objectName();
  if (name.isEmpty()) return;
  const QString prefix = name + u'.';
  Translate(&form, prefix + QStringLiteral("Caption"), form.windowTitle(), captions,
            [&](const QString& c) { form.setWindowTitle(c); });
  // Setting a caption may delete objects of the form (a label's text with
  // markup owns helper objects that the next text frees), so the walk holds
  // guarded pointers to the named components only and skips any that died.
  QList<QPointer<QObject>> components;
  for (QObject* object : form.findChildren<QObject*>())
    if (!object->objectName().isEmpty()) components.append(object);
  for (const QPointer<QObject>& guarded : components) {
    QObject* object = guarded.data();
    if (object == nullptr) continue;
    const QString component = object->objectName();
    // A dialog made as a child of this form is a form of its own.
    if (WindowOf(object) != &form) continue;
    if (auto* tabs = qobject_cast<QTabWidget*>(object)) {
      for (int i = 0; i < tabs->count(); ++i) {
        const QByteArray property = QByteArray(kBuiltCaption) + QByteArray::number(i);
        Translate(tabs, prefix + component + u'.' + QString::number(i), tabs->tabText(i),
                  captions, [&](const QString& c) { tabs->setTabText(i, c); },
                  property.constData());
      }
      continue;
    }
    const std::optional<QString> current = CaptionOf(object);
    if (!current) continue;
    Translate(object, prefix + component, *current, captions,
              [&](const QString& c) { SetCaption(object, c); });
  }
}

void ApplyInterfaceLanguage(const QString& program_folder, const QString& language) {
  LanguageCaptions captions;
  if (!language.isEmpty()) {
    const QString file = program_folder + u'/' + QLatin1String(kLanguageFolderName) + u'/' +
                         language + QStringLiteral(".lng");
    if (QFileInfo(file).isFile()) captions = ReadLanguageFile(file);
  }
  for (QWidget* window : QApplication::topLevelWidgets()) TranslateForm(*window, captions);
}

}  // namespace qv
