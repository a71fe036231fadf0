// Texts of the program that no control of a form shows: the prompts and
// messages of a few commands and the type lists of their file dialogs. The
// language files translate them under keys of the same scheme as the
// captions of controls ("<form>.<component>.<what>"); a language that does
// not name one shows its English text. A file type list keeps its patterns:
// "<description>|<pattern>|..." as the file dialogs take it.
#pragma once

#include <QString>
#include <span>

namespace qv {

struct ProgramText {
  const char* key;
  const char* english;
};

namespace texts {
inline constexpr ProgramText RecordSearchCaption{"mainfrm.findproduct.Caption", "Record search"};
inline constexpr ProgramText RecordSearchPrompt{"mainfrm.findproduct.Prompt", "Search for"};
inline constexpr ProgramText RecordNotFound{"mainfrm.findproduct.NotFound", "No record found"};
inline constexpr ProgramText RarPackageMessage{"mainfrm.makerarbtn.Message", "Does not work"};
inline constexpr ProgramText PdfPackageMessage{"mainfrm.makepdfbtn.Message", "Does not work"};
inline constexpr ProgramText CsvFilter{"mainfrm.importcsvbtn.Filter", "CSV Files (*.csv)|*.csv"};
inline constexpr ProgramText LogoFilter{
    "mainfrm.SelectCompanyLogo1.Filter",
    "All (*.jpg;*.jpeg;*.bmp;)|*.jpg;*.jpeg;*.bmp|JPEG Image File (*.jpg)|*.jpg|"
    "JPEG Image File (*.jpeg)|*.jpeg|Bitmaps (*.bmp)|*.bmp"};
inline constexpr ProgramText TemplateFilter{"mainfrm.loadtemplatebtn.Filter",
                                            "PPAP Templates (*.ppaptemp)|*.ppaptemp"};
inline constexpr ProgramText PackageFilter{"mainfrm.openpackagebtn.Filter",
                                           "PPAP package (*.ppap)|*.ppap"};
inline constexpr ProgramText LanguageFilter{"setfrm.langbtn.Filter",
                                            "Language Files (*.lng)|*.lng"};
inline constexpr ProgramText DocumentFilter{"docfrm.attachbtn.Filter", "All Files (*.*)|*.*"};
// %1: what could not be opened.
inline constexpr ProgramText CannotOpen{
    "mainfrm.ShellOpen.Failed",
    "\"%1\" could not be opened: the desktop has no program set up for it."};
// Start-up: %1 the database folder.
inline constexpr ProgramText TablesInUse{
    "mainfrm.FormCreate.TablesInUse",
    "The tables in \"%1\" are in use by another copy of Quorvel. Work in that copy, or close it "
    "and start the program again. This copy ends now."};
// Start-up: %1 the table or memo file another program holds.
inline constexpr ProgramText FileInUse{
    "mainfrm.FormCreate.FileInUse",
    "The file \"%1\" is in use by another program. Close that program and start Quorvel again. "
    "This copy ends now."};
inline constexpr ProgramText LoginNotPossible{
    "mainfrm.FormCreate.LoginNotPossible",
    "This installation requires a login, but the user table can not be read or holds no user. "
    "No data is shown and the program ends."};
// %1: the user table's file; %2: what is wrong with its fields.
inline constexpr ProgramText UserTableUnusable{
    "userfrm.userdb.Unusable",
    "The user table \"%1\" can not be used: %2. Its first fields must be UNAME (text), "
    "UPASSWORD (text of at least 90 characters), UNUMBER (number), UADMIN (logical) and UCOMMENT "
    "(memo), in this order. Users can not be managed or log in until the table has them."};
inline constexpr ProgramText SettingsRecordDeleted{
    "userfrm.okbtn.SettingsRecordDeleted",
    "The first record of the user table, which holds the login switch, is marked deleted. The "
    "switch is not stored until that record is recalled (for example with a dBase editor)."};
// %1: the user's name.
inline constexpr ProgramText PasswordNotCheckable{
    "loginfrm.okbtn.PasswordNotCheckable",
    "The password of \"%1\" can not be checked: the user table holds no password for this user "
    "in the form the program stores. An administrator must set a new password for the user in "
    "User Management."};
// %1: the package file; %2: one line per date cell that did not read.
inline constexpr ProgramText UnreadableDates{
    "mainfrm.NextGrid1.UnreadableDates",
    "Dates in \"%1\" that are no date in any form the program reads are kept as they are "
    "written and saved back unchanged until a date is set in the cell:\n%2"};
// %1: the row number; %2: the column; %3: the cell's text.
inline constexpr ProgramText UnreadableDateCell{"mainfrm.NextGrid1.UnreadableDateCell",
                                                "Row %1, column %2: \"%3\""};
// The fixed lines of the about box under its version line.
inline constexpr ProgramText AboutLines{
    "aboutfrm.aboutlist.Lines",
    "Production Part Approval Process management software\n\n"
    "This program is provided as is, without warranty of any kind.\n"
    "Keep backups of your data folders.\n\nBuilt with Qt."};
}  // namespace texts

// Every text above, for the checks of the language files.
std::span<const ProgramText> AllProgramTexts();

// The text in the interface language in force.
QString Translated(const ProgramText& text);

}  // namespace qv
