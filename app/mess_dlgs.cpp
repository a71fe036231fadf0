/*
 * Builds and runs the program's modal message boxes and one-line input prompts, with captions
 * taken from a per-language table. The MessageDlg family and the InputQuery pair only forward to
 * the Interaction passed in, filling in the language from Look() and a centred position.
 * CreateMessageDialog and CreateInputDialog lay out the controls in dialog units measured from the
 * form's font, then FinishForm sizes, centres and optionally rounds the form. Look() holds the one
 * look record that PrepareForm, FinishForm and TMessageForm::paintEvent read while a form is built
 * or painted. GradientFill paints the gradient background.
 */
#include "app/mess_dlgs.h"

#include <QApplication>
#include <QBitmap>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <cmath>

#include "platform/sys/exceptions.h"

namespace {

// Captions by language: Cancel of the prompt; warning, error, information,
// confirmation, custom; Yes, No, OK, Cancel, Abort, Retry, Ignore, All,
// No to all, Yes to all, Help.
const TInternationalRec kCaptions[MessDlgs::kLanguageCount] = {
    {"Cancel",
     {"Warning", "Error", "Information", "Confirm", ""},
     {"Yes", "No", "OK", "Cancel", "Abort", "Retry", "Ignore", "All", "No to all", "Yes to all",
      "Help"}},
    {"Отмена",
     {"Предупреждение", "Ошибка", "Информация", "Подтверждение", ""},
     {"Да", "Нет", "OK", "Отмена", "Прервать", "Повторить", "Пропустить", "Все", "Нет для всех",
      "Да для всех", "Справка"}},
    {"Cancelar",
     {"Aviso", "Erro", "Informação", "Confirmação", ""},
     {"Sim", "Não", "OK", "Cancelar", "Abortar", "Repetir", "Ignorar", "Todos", "Não a todos",
      "Sim a todos", "Ajuda"}},
    {"İptal",
     {"Uyarı", "Hata", "Bilgi", "Onay", ""},
     {"Evet", "Hayır", "Tamam", "İptal", "Durdur", "Yinele", "Yoksay", "Tümü", "Tümüne hayır",
      "Tümüne evet", "Yardım"}},
    {"Abbrechen",
     {"Warnung", "Fehler", "Information", "Bestätigung", ""},
     {"Ja", "Nein", "OK", "Abbrechen", "Abbruch", "Wiederholen", "Ignorieren", "Alle", "Alle nein",
      "Alle ja", "Hilfe"}},
    {"Annuleren",
     {"Waarschuwing", "Fout", "Informatie", "Bevestiging", ""},
     {"Ja", "Nee", "OK", "Annuleren", "Afbreken", "Opnieuw", "Negeren", "Alles", "Nee op alles",
      "Ja op alles", "Help"}},
    {"Annuler",
     {"Avertissement", "Erreur", "Information", "Confirmation", ""},
     {"Oui", "Non", "OK", "Annuler", "Abandonner", "Réessayer", "Ignorer", "Tous", "Non à tous",
      "Oui à tous", "Aide"}},
    {"Άκυρο",
     {"Προειδοποίηση", "Σφάλμα", "Πληροφορίες", "Επιβεβαίωση", ""},
     {"Ναι", "Όχι", "OK", "Άκυρο", "Διακοπή", "Επανάληψη", "Παράβλεψη", "Όλα", "Όχι σε όλα",
      "Ναι σε όλα", "Βοήθεια"}},
    {"Cancelar",
     {"Advertencia", "Error", "Información", "Confirmación", ""},
     {"Sí", "No", "Aceptar", "Cancelar", "Anular", "Reintentar", "Omitir", "Todos", "No a todos",
      "Sí a todos", "Ayuda"}},
    {"Annulla",
     {"Attenzione", "Errore", "Informazione", "Conferma", ""},
     {"Sì", "No", "OK", "Annulla", "Interrompi", "Riprova", "Ignora", "Tutti", "No a tutti",
      "Sì a tutti", "Aiuto"}},
    {"Mégse",
     {"Figyelmeztetés", "Hiba", "Információ", "Megerősítés", ""},
     {"Igen", "Nem", "OK", "Mégse", "Megszakítás", "Újra", "Kihagyás", "Mind", "Egyiket sem",
      "Mindet", "Súgó"}},
    {"Anulare",
     {"Avertisment", "Eroare", "Informație", "Confirmare", ""},
     {"Da", "Nu", "OK", "Anulare", "Abandon", "Reîncercare", "Ignorare", "Toate", "Nu la toate",
      "Da la toate", "Ajutor"}},
};

// Object names of the buttons, indexed by TMsgDlgBtn value, so their order must match the button
// captions in kCaptions.
const char* const kButtonNames[kMsgDlgButtonCount] = {
    "Yes", "No", "OK", "Cancel", "Abort", "Retry", "Ignore", "All", "NoToAll", "YesToAll", "Help"};

// Indexed by TMsgDlgType for the four types that have an icon, in the same order as the type
// captions; an mtCustom box never indexes it.
constexpr QStyle::StandardPixmap kIcons[4] = {
    QStyle::SP_MessageBoxWarning, QStyle::SP_MessageBoxCritical, QStyle::SP_MessageBoxInformation,
    QStyle::SP_MessageBoxQuestion};

// The caption table holds UTF-8 literals, so this decoding keeps the non-Latin captions intact.
QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

// Dialog units: the average width and the height of the letters A-Z, a-z.
struct DialogUnits {
  int x;
  int y;
};

// The average width is the advance of all 52 letters divided by 52, truncated: an advance of 364
// px gives x = 7. Callers turn x into quarter units and y into eighth units.
DialogUnits Measure(const QFont& font) {
  const QFontMetrics fm(font);
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  return {fm.horizontalAdvance(letters) / 52, fm.height()};
}

QFont LookFont(const MessageDialogLook& look) {
  QFont font(look.font_family, look.font_points);
  font.setBold(look.font_bold);
  return font;
}

// Falls back to a 1024x768 rectangle when there is no primary screen.
QRect ScreenRect() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry() : QRect(0, 0, 1024, 768);
}

// The form with its font, border and, with the skinned panel, the panel
// that carries every control.
QWidget* PrepareForm(TMessageForm& form, const MessageDialogLook& look) {
  // The look font goes on the form before the callers run Measure on form->font(), so the dialog
  // units follow it.
  if (look.use_look_font) form.setFont(LookFont(look));
  if (!look.dialog_border) form.setWindowFlag(Qt::FramelessWindowHint);
  // Without the skinned panel, every control is parented straight to the form.
  if (!look.skinned_panel) return &form;
  auto* panel = new QWidget(&form);
  panel->setObjectName(QStringLiteral("ThePanel"));
  panel->setAutoFillBackground(true);
  QPalette palette = panel->palette();
  palette.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
  palette.setColor(QPalette::WindowText, Qt::black);
  panel->setPalette(palette);
  return panel;
}

// Centres on the full screen geometry; RunMessageDialog may move the form afterwards.
void FinishForm(TMessageForm& form, QWidget* parent, int width, int height,
                const MessageDialogLook& look) {
  form.setFixedSize(width, height);
  // The skinned panel covers the whole client area.
  if (parent != &form) parent->setGeometry(0, 0, width, height);
  const QRect screen = ScreenRect();
  form.move(screen.width() / 2 - width / 2, screen.height() / 2 - height / 2);
  // Rounding only applies without the skinned panel. The mask is built from the form's size after
  // the optional height change, and each corner radius is half of corner_radius, so 40 gives 20
  // px.
  if (look.rounded_window && !look.skinned_panel) {
    form.setWindowFlag(Qt::FramelessWindowHint);
    if (look.dialog_border) form.setFixedSize(width, height - 35);
    QBitmap mask(form.size());
    // Mask pixels in color0 are cut away and those painted in color1 stay, so only the rounded
    // rectangle remains visible.
    mask.fill(Qt::color0);
    QPainter p(&mask);
    p.setBrush(Qt::color1);
    p.setPen(Qt::color1);
    p.drawRoundedRect(QRect(QPoint(0, 0), form.size()), look.corner_radius / 2.0,
                      look.corner_radius / 2.0);
    form.setMask(mask);
  }
}

QPushButton* MakeButton(QWidget* parent, const QString& name, const QString& caption,
                        QRect geometry) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  button->setGeometry(geometry);
  return button;
}

}  // namespace

TMessageForm::TMessageForm(QWidget* parent) : QDialog(parent) {
  setModal(true);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

// The close box gives mrCancel whatever the cancel result is; only Escape uses cancel_result_.
void TMessageForm::reject() { done(mrCancel); }

void TMessageForm::keyPressEvent(QKeyEvent* event) {
  // Only a bare Escape is handled here. It closes the form with the cancel button's result before
  // QDialog's own handling runs.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    done(cancel_result_);
    return;
  }
  QDialog::keyPressEvent(event);
}

void TMessageForm::paintEvent(QPaintEvent* event) {
  const MessageDialogLook& look = MessDlgs::Look();
  // With the skinned panel the panel covers the form, so the gradient is skipped and the default
  // painting is used.
  if (look.gradient && !look.skinned_panel) {
    QPainter painter(this);
    MessDlgs::GradientFill(painter, rect(), false, {look.color1, look.color2});
    return;
  }
  QDialog::paintEvent(event);
}

namespace MessDlgs {

const TInternationalRec& Captions(int language) {
  // Any out-of-range language falls back to row 0.
  return kCaptions[language >= 0 && language < kLanguageCount ? language : 0];
}

// The values are positional, in field order: language 0, no gradient, a border, button scheme 8,
// panel scheme 4, bold Verdana 10, and so on.
MessageDialogLook UnitDefaultLook() {
  return {0,
          false,
          true,
          false,
          8,
          4,
          false,
          false,
          false,
          15,
          QColor(0x9D, 0xB9, 0xEB),
          QColor(0x3D, 0x95, 0xFF),
          QStringLiteral("Verdana"),
          10,
          true};
}

// The skinned panel and the look font are both on, so every form uses bold Tahoma 10 on the grey
// panel. Rounding is requested but FinishForm skips it because the panel is skinned.
MessageDialogLook ProgramLook() {
  return {0,
          true,
          true,
          true,
          11,
          3,
          true,
          true,
          true,
          40,
          QColor(0xC0, 0xC0, 0xC0),
          QColor(0, 0, 0),
          QStringLiteral("Tahoma"),
          10,
          true};
}

MessageDialogLook& Look() {
  // Built on first use and handed out by mutable reference, so a change to it applies to every
  // dialog created later.
  static MessageDialogLook look = ProgramLook();
  return look;
}

int MessageDlg(Interaction& ui, const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons,
               int help_context) {
  return MessageDlgLang(ui, msg, type, buttons, Look().language, help_context);
}

int MessageDlgLang(Interaction& ui, const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons,
                   int language, int help_context) {
  // Passing -1 for both coordinates leaves the box centred.
  return MessageDlgPosHelp(ui, msg, type, buttons, language, -1, -1, help_context);
}

int MessageDlgPosHelp(Interaction& ui, const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons,
                      int language, int left, int top, int help_context) {
  return ui.MessageDlg(msg, type, buttons, language, QPoint(left, top), help_context);
}

void ShowMessage(Interaction& ui, const QString& msg) {
  MessageDlg(ui, msg, mtInformation, {mbOK}, 0);
}

bool InputQuery(Interaction& ui, const QString& caption, const QString& prompt,
                const QString& default_text, QString& value) {
  // When the prompt is cancelled, `value` is left holding default_text.
  value = default_text;
  return InputQueryLang(ui, caption, prompt, value, Look().language);
}

bool InputQueryLang(Interaction& ui, const QString& caption, const QString& prompt, QString& value,
                    int language) {
  // The copy is edited, so `value` stays unchanged unless the user confirms.
  QString edited = value;
  if (!ui.InputQuery(caption, prompt, edited, language)) return false;
  value = edited;
  return true;
}

std::unique_ptr<TMessageForm> CreateMessageDialog(const QString& msg, TMsgDlgType type,
                                                  TMsgDlgButtons buttons, int language) {
  const MessageDialogLook& look = Look();
  const TInternationalRec& row = Captions(language);
  auto form = std::make_unique<TMessageForm>();
  QWidget* parent = PrepareForm(*form, look);
  const QFont label_font = LookFont(look);
  const DialogUnits du = Measure(form->font());

  // Horizontal units are quarters of du.x and vertical units eighths of du.y. With du.x = 7 and
  // du.y = 16 this gives margins of 14 and 16 and buttons of 87x28.
  const int h_margin = 8 * du.x / 4, v_margin = 8 * du.y / 8;
  const int h_spacing = 10 * du.x / 4, v_spacing = 10 * du.y / 8;
  const int button_width = 50 * du.x / 4, button_height = 14 * du.y / 8;
  const int button_spacing = 4 * du.x / 4;

  // The text wraps at half the screen width; the zero height lets the bounding rectangle grow to
  // fit the text.
  const QRect text_rect =
      QFontMetrics(label_font)
          .boundingRect(QRect(0, 0, ScreenRect().width() / 2, 0), Qt::TextWordWrap, msg);
  const bool has_icon = type != mtCustom;
  // The 32 px icon and its spacing sit to the left of the text.
  int icon_text_width = text_rect.width() + (has_icon ? 32 + h_spacing : 0);
  int icon_text_height = has_icon ? std::max(text_rect.height(), 32) : text_rect.height();

  int count = 0;
  for (int b = 0; b < kMsgDlgButtonCount; ++b) count += buttons.Has(TMsgDlgBtn(b));
  // Three buttons 87 wide with a spacing of 7 give 3*87 + 2*7 = 275; no buttons gives 0.
  const int group_width = count ? button_width * count + button_spacing * (count - 1) : 0;
  const int client_width = std::max(icon_text_width, group_width) + 2 * h_margin;
  const int client_height = icon_text_height + button_height + v_spacing + 2 * v_margin;

  // A custom box has no type caption, so the application's display name is used as the title.
  form->setWindowTitle(type == mtCustom ? QGuiApplication::applicationDisplayName()
                                        : Text(row.type_captions[type]));
  if (has_icon) {
    auto* image = new QLabel(parent);
    image->setObjectName(QStringLiteral("Image"));
    image->setGeometry(h_margin, v_margin, 32, 32);
    image->setPixmap(form->style()->standardIcon(kIcons[type]).pixmap(32, 32));
  }
  auto* message = new QLabel(msg, parent);
  message->setObjectName(QStringLiteral("Message"));
  message->setTextFormat(Qt::PlainText);
  message->setWordWrap(true);
  message->setFont(label_font);
  // The left edge of the text falls just after the icon and its spacing, or at the margin when
  // there is no icon.
  message->setGeometry(icon_text_width - text_rect.width() + h_margin, v_margin, text_rect.width(),
                       text_rect.height());

  const TMsgDlgBtn default_button = DefaultButtonOf(buttons);
  const TMsgDlgBtn cancel_button = CancelButtonOf(buttons);
  // Escape closes the box with the modal result of the cancel button.
  form->SetCancelResult(ModalResultOf(cancel_button));
  // The row is centred, and the buttons are placed in enum order, not in the order they were
  // requested.
  int x = (client_width - group_width) / 2;
  const int top = icon_text_height + v_margin + v_spacing;
  for (int b = 0; b < kMsgDlgButtonCount; ++b) {
    const auto button_value = TMsgDlgBtn(b);
    if (!buttons.Has(button_value)) continue;
    QPushButton* button =
        MakeButton(parent, QString::fromLatin1(kButtonNames[b]), Text(row.button_captions[b]),
                   QRect(x, top, button_width, button_height));
    button->setDefault(button_value == default_button);
    // Turning off auto-default keeps Enter on the chosen default button even when another button
    // has focus.
    button->setAutoDefault(false);
    const int result = ModalResultOf(button_value);
    // The Help button would open the help topic of the box's help context;
    // the program ships no help topics, so it closes nothing.
    if (result != mrNone)
      QObject::connect(button, &QPushButton::clicked, form.get(),
                       [f = form.get(), result] { f->done(result); });
    x += button_width + button_spacing;
  }
  // The form is sized last, once the client width and height are known.
  FinishForm(*form, parent, client_width, client_height, look);
  return form;
}

std::unique_ptr<TMessageForm> CreateInputDialog(const QString& caption, const QString& prompt,
                                                const QString& value, int language) {
  const MessageDialogLook& look = Look();
  auto form = std::make_unique<TMessageForm>();
  QWidget* parent = PrepareForm(*form, look);
  const DialogUnits du = Measure(form->font());
  form->setWindowTitle(caption);

  auto* label = new QLabel(prompt, parent);
  label->setTextFormat(Qt::PlainText);
  // The prompt uses a fixed layout in dialog units: the label at (8,8), a 164-wide edit at 19,
  // buttons at 41, and a 180x63 form.
  label->move(8 * du.x / 4, 8 * du.y / 8);
  label->adjustSize();

  auto* edit = new QLineEdit(parent);
  edit->setMaxLength(255);
  edit->setText(value);
  // The selection lets the first keystroke replace the default text.
  edit->selectAll();
  edit->setGeometry(label->x(), 19 * du.y / 8, 164 * du.x / 4, edit->sizeHint().height());
  form->SetEdit(edit);

  const int top = 41 * du.y / 8, w = 50 * du.x / 4, h = 14 * du.y / 8;
  QPushButton* ok = MakeButton(parent, QStringLiteral("OK"), QStringLiteral("OK"),
                               QRect(38 * du.x / 4, top, w, h));
  ok->setDefault(true);
  QPushButton* cancel =
      MakeButton(parent, QStringLiteral("Cancel"), Text(Captions(language).input_cancel),
                 QRect(92 * du.x / 4, top, w, h));
  QObject::connect(ok, &QPushButton::clicked, form.get(), [f = form.get()] { f->done(mrOk); });
  QObject::connect(cancel, &QPushButton::clicked, form.get(),
                   [f = form.get()] { f->done(mrCancel); });
  form->SetCancelResult(mrCancel);
  FinishForm(*form, parent, 180 * du.x / 4, 63 * du.y / 8, look);
  return form;
}

int RunMessageDialog(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons, int language,
                     QPoint position, int help_context) {
  // Each coordinate is applied on its own: (-1, 100) keeps the centred x and puts the top at 100.
  std::unique_ptr<TMessageForm> form = CreateMessageDialog(msg, type, buttons, language);
  form->SetHelpContext(help_context);
  if (position.x() >= 0) form->move(position.x(), form->y());
  if (position.y() >= 0) form->move(form->x(), position.y());
  return form->exec();
}

bool RunInputDialog(const QString& caption, const QString& prompt, QString& value, int language) {
  std::unique_ptr<TMessageForm> form = CreateInputDialog(caption, prompt, value, language);
  // Only the OK button gives mrOk; Escape and the close box both give mrCancel.
  if (form->exec() != mrOk) return false;
  value = form->Edit()->text();
  return true;
}

void GradientFill(QPainter& canvas, const QRect& rect, bool horizontal,
                  const std::vector<QColor>& colors) {
  if (colors.size() < 2) throw Exception("Please specify at least two colors");
  const QPen saved = canvas.pen();
  const int n = int(colors.size()) - 1;
  const int extent = horizontal ? rect.width() : rect.height();
  const int band = int(std::nearbyint(double(extent) / n));  // halves to even
  for (int i = 0; i < n; ++i) {
    const int length = i == n - 1 ? extent - band * (n - 1) - 1 : band;
    const QColor& a = colors[size_t(i)];
    const QColor& b = colors[size_t(i) + 1];
    for (int j = 0; j <= length; ++j) {
      // A band of length 0 keeps the start colour, which avoids dividing by zero; otherwise each
      // channel steps by truncating integer division.
      auto mix = [&](int from, int to) { return length ? from + (to - from) * j / length : from; };
      canvas.setPen(
          QPen(QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue())), 1,
               Qt::SolidLine));
      const int at = i * band + j;
      if (horizontal)
        canvas.drawLine(rect.left() + at, rect.top(), rect.left() + at, rect.bottom());
      else
        canvas.drawLine(rect.left(), rect.top() + at, rect.right(), rect.top() + at);
    }
  }
  // The caller's pen is restored once every band has been painted.
  canvas.setPen(saved);
}

}  // namespace MessDlgs
