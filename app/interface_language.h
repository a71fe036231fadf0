// The interface language: which language file is in force, and the
// translation of the forms' captions from it.
//
// Language files lie in the folder "language" under the program folder: for
// each language <Name>.lng (the captions) and <Name>.mes (its message table,
// app/message_table.h). English.lng, English.mes, German.lng and German.mes
// ship with the installation.
//
// .lng file form: UTF-8 text (an optional byte order mark EF BB BF), lines
// ended by LF or CR LF; empty lines and lines starting with ';' or '[' are
// ignored; every other line is
//     <form>.<component>=<caption>
// where <form> is the object name of a form (mainfrm, setfrm, actionfrm,
// ...), <component> the object name of a button, label, group box, check
// box, menu, menu item or other named control inside it, "<control>.Hint"
// for a control's tool tip, "<control>.<index>" for a tab page's text, a
// fixed choice of a box that is not typed in or a column title of a table
// whose titles are the program's own, or "Caption" for the form's title.
// Texts no control shows (prompts, messages, file types of commands) have
// keys of the same form (app/program_texts.h). The caption is the text after
// the first '=' as it stands; "\n" in it stands for a line break. A file
// larger than 1 MiB or a line without '=' or without a '.' before it is not
// read as a caption. Components a language does not name keep (or get back)
// the caption they were built with.
#pragma once

#include <QHash>
#include <QString>

class QWidget;

namespace qv {

inline constexpr const char* kLanguageFolderName = "language";
inline constexpr const char* kEnglishLanguageFile = "English.lng";

// Captions by "<form>.<component>".
using LanguageCaptions = QHash<QString, QString>;

// Reads a .lng file; raises EFOpenError when it can't be read and
// EReadError when it is too large.
LanguageCaptions ReadLanguageFile(const QString& path);

// The language in force by the rule of start-up: the setting `Language`
// (a file name with its extension) when that file exists in the language
// folder, else "English" when English.lng exists there, else empty (the
// forms keep the captions they were built with).
QString ChooseInterfaceLanguage(const QString& program_folder, const QString& setting);

// Translates one form (a window and everything named inside it).
void TranslateForm(QWidget& form, const LanguageCaptions& captions);
// Translates every window of the application with language/<language>.lng;
// an empty language or a missing file puts the built-in captions back. A
// window shown later (a form made on demand) is translated when it shows.
// The message boxes' buttons and captions follow the language when it is one
// of the twelve the message dialog knows, and Qt's own texts (standard
// dialogs, edit menus) when Qt's translations hold it; else both are English.
void ApplyInterfaceLanguage(const QString& program_folder, const QString& language);

// Translates a window with the captions in force, unless it already shows
// them; forms answered without a real showing call it themselves.
void TranslateWithCaptionsInForce(QWidget& window);

}  // namespace qv
