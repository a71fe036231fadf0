#include "app/interface_language.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QMenu>
#include <QPointer>
#include <QTabWidget>
#include <QTranslator>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/mess_dlgs.h"
#include "app/program_texts.h"
#include "platform/sys/exceptions.h"
#include "platform/text/text_file.h"

namespace qv {

namespace {

constexpr qint64 kMaxLanguageFileSize = 1 << 20;
// The caption a component was built with, kept on the component the first
// time a language touches it.
constexpr const char* kBuiltCaption = "qvBuiltCaption";
constexpr const char* kBuiltHint = "qvBuiltHint";
// The captions a window was last translated with (their generation).
constexpr const char* kTranslatedWith = "qvTranslatedWith";

// The languages whose words the message dialog and Qt's own dialogs know:
// the language file's name, the index of its row in the message dialog's
// caption table and the code of Qt's translation.
struct KnownLanguage {
  const char* name;
  int message_index;
  const char* qt_code;
};
constexpr KnownLanguage kKnownLanguages[] = {
    {"English", 0, ""},   {"Russian", 1, "ru"}, {"Portuguese", 2, "pt"}, {"Turkish", 3, "tr"},
    {"German", 4, "de"},  {"Dutch", 5, "nl"},   {"French", 6, "fr"},     {"Greek", 7, "el"},
    {"Spanish", 8, "es"}, {"Italian", 9, "it"}, {"Hungarian", 10, "hu"}, {"Romanian", 11, "ro"},
};

const KnownLanguage* FindLanguage(const QString& name) {
  for (const KnownLanguage& l : kKnownLanguages)
    if (name.compare(QLatin1String(l.name), Qt::CaseInsensitive) == 0) return &l;
  return nullptr;
}

// The captions in force and their generation, counted up on each change.
struct CaptionsInForce {
  LanguageCaptions captions;
  int generation = 0;
};
CaptionsInForce& InForce() {
  static CaptionsInForce in_force;
  return in_force;
}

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
  if (auto* b = qobject_cast<QAbstractButton*>(object))
    b->setText(caption);
  else if (auto* l = qobject_cast<QLabel*>(object))
    l->setText(caption);
  else if (auto* g = qobject_cast<QGroupBox*>(object))
    g->setTitle(caption);
  else if (auto* m = qobject_cast<QMenu*>(object))
    m->setTitle(caption);
  else if (auto* a = qobject_cast<QAction*>(object))
    a->setText(caption);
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

namespace {

// Translates a window that is shown after the language was chosen (a form
// made on demand) with the captions in force.
class ShowTranslator : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      auto* window = qobject_cast<QWidget*>(watched);
      if (window != nullptr && window->isWindow()) TranslateWithCaptionsInForce(*window);
    }
    return false;
  }
};

void WatchShownWindows() {
  static QPointer<ShowTranslator> watcher;
  if (watcher || QCoreApplication::instance() == nullptr) return;
  watcher = new ShowTranslator(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(watcher);
}

// Qt's own texts (standard buttons, file and colour dialogs, edit menus) in
// the language chosen, from Qt's translations; none for English or a
// language Qt has no translation of.
void InstallQtTranslation(const KnownLanguage* language) {
  static QTranslator* installed = nullptr;
  if (installed != nullptr) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
    installed = nullptr;
  }
  if (language == nullptr || *language->qt_code == 0) return;
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QStringLiteral("qtbase_") + QLatin1String(language->qt_code),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    return;
  installed = translator.release();
  QCoreApplication::installTranslator(installed);
}

}  // namespace

void TranslateWithCaptionsInForce(QWidget& window) {
  const CaptionsInForce& in_force = InForce();
  if (window.property(kTranslatedWith).toInt() == in_force.generation) return;
  window.setProperty(kTranslatedWith, in_force.generation);
  TranslateForm(window, in_force.captions);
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
        Translate(
            tabs, prefix + component + u'.' + QString::number(i), tabs->tabText(i), captions,
            [&](const QString& c) { tabs->setTabText(i, c); }, property.constData());
      }
      continue;
    }
    if (auto* widget = qobject_cast<QWidget*>(object))
      Translate(
          widget, prefix + component + QStringLiteral(".Hint"), widget->toolTip(), captions,
          [&](const QString& c) { widget->setToolTip(c); }, kBuiltHint);
    if (auto* view = qobject_cast<QAbstractItemView*>(object); view && view->model()) {
      // Column titles a view's model lets set (fixed columns of the program).
      QAbstractItemModel* model = view->model();
      for (int i = 0; i < model->columnCount(); ++i) {
        const QByteArray property = QByteArray(kBuiltCaption) + "Column" + QByteArray::number(i);
        Translate(
            view, prefix + component + u'.' + QString::number(i),
            model->headerData(i, Qt::Horizontal).toString(), captions,
            [&](const QString& c) { model->setHeaderData(i, Qt::Horizontal, c, Qt::DisplayRole); },
            property.constData());
      }
    }
    if (auto* box = qobject_cast<QComboBox*>(object); box && !box->isEditable()) {
      // The fixed choices of a box that is not typed in.
      for (int i = 0; i < box->count(); ++i) {
        const QByteArray property = QByteArray(kBuiltCaption) + "Item" + QByteArray::number(i);
        Translate(
            box, prefix + component + u'.' + QString::number(i), box->itemText(i), captions,
            [&](const QString& c) { box->setItemText(i, c); }, property.constData());
      }
    }
    const std::optional<QString> current = CaptionOf(object);
    if (!current) continue;
    Translate(object, prefix + component, *current, captions,
              [&](const QString& c) { SetCaption(object, c); });
  }
}

std::span<const ProgramText> AllProgramTexts() {
  static constexpr ProgramText kAll[] = {
      texts::RecordSearchCaption, texts::RecordSearchPrompt,    texts::RecordNotFound,
      texts::RarPackageMessage,   texts::PdfPackageMessage,     texts::CsvFilter,
      texts::LogoFilter,          texts::TemplateFilter,        texts::PackageFilter,
      texts::LanguageFilter,      texts::DocumentFilter,        texts::CannotOpen,
      texts::AboutLines,          texts::TablesInUse,           texts::FileInUse,
      texts::LoginNotPossible,    texts::UnreadableDates,       texts::UnreadableDateCell,
      texts::UserTableUnusable,   texts::SettingsRecordDeleted, texts::PasswordNotCheckable};
  return kAll;
}

QString Translated(const ProgramText& text) {
  const auto it = InForce().captions.constFind(QLatin1String(text.key));
  return it != InForce().captions.constEnd() ? *it : QString::fromUtf8(text.english);
}

void ApplyInterfaceLanguage(const QString& program_folder, const QString& language) {
  LanguageCaptions captions;
  if (!language.isEmpty()) {
    const QString file = program_folder + u'/' + QLatin1String(kLanguageFolderName) + u'/' +
                         language + QStringLiteral(".lng");
    if (QFileInfo(file).isFile()) captions = ReadLanguageFile(file);
  }
  const KnownLanguage* known = FindLanguage(language);
  MessDlgs::Look().language = known != nullptr ? known->message_index : 0;
  InstallQtTranslation(known);
  CaptionsInForce& in_force = InForce();
  in_force.captions = std::move(captions);
  ++in_force.generation;
  WatchShownWindows();
  for (QWidget* window : QApplication::topLevelWidgets()) TranslateWithCaptionsInForce(*window);
}

}  // namespace qv
