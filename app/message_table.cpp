#include "app/message_table.h"

#include "platform/ui/text_file.h"

namespace qv {
namespace {

const char* const kEnglish[MessageTable::kDefaultCount] = {
    /*  0 */ "No valid database path found!",
    /*  1 */ "No valid backup path found!",
    /*  2 */ "No valid attachemnt path found!",
    /*  3 */ "No valid database path found!",
    /*  4 */ "Product database not found!",
    /*  5 */ "List database not found!",
    /*  6 */ "People database not found!",
    /*  7 */ "Action database not found!",
    /*  8 */ "User database not found!",
    /*  9 */ "Are you sure to exit?",
    /* 10 */ "This action requires administrator privileges!",
    /* 11 */ "Are you sure to delete?",
    /* 12 */ "No server path specification found!",
    /* 13 */ "No criteria found!",
    /* 14 */ "Application will quit after backup operation. Are you sure to continue?",
    /* 15 */ "Backup finished!",
    /* 16 */ "Missing data!",
    /* 17 */ "Test successful  ",
    /* 18 */ "Failed test  ",
    /* 19 */ "At least one user has to be added, otherwise you will not be able to login!",
    /* 20 */ "Application will now quit!",
    /* 21 */ "Password failed!",
    /* 22 */ "Database compression and repair are finished!",
    /* 23 */ "Log database not found!",
    /* 24 */ "Are you sure?",
    /* 25 */ "Would you like to deactivate the orginal version?",
    /* 26 */ "Are you sure to make this record inactive with open and/or expired item(s) in the actionlist?",
    /* 27 */ "Import has been finished. ",
    /* 28 */ "Error! Kestrowl.exe is missing!",
    /* 29 */ "You have no administrator privileges on this computer to check and perform upgrade! Please contact your system administrator!",
    /* 30 */ "Version controlled document database not found!",
    /* 31 */ "File not found!",
    /* 32 */ "File is out of the required folder!",
    /* 33 */ "Existing directory",
    /* 34 */ "Directory has been created",
    /* 35 */ "New directory add failed with error : ",
    /* 36 */ "This will be saved as  ",
    /* 37 */ "Partnumber specific document folder does not exist. Would you like to create it now?",
    /* 38 */ "PPAP/PPF Template",
    /* 39 */ "Template name",
    /* 40 */ "Content has been changed. Would you like to save it now?",
    /* 41 */ "Application detected that different package file is being open! Please check the filename!",
    /* 42 */ "Actually open",
    /* 43 */ "Will be saved as",
    /* 44 */ "",
    /* 45 */ "",
    /* 46 */ "There is no part choosen on the previous page, so PPAP documentation can not be shown!",
    /* 47 */ "Partnumber Modification",
    /* 48 */ "Be careful (not recommended) !",
    /* 49 */ "Are you sure?",
    /* 50 */ "",
    /* 51 */ "files added.",
    /* 52 */ "Duplicated partnumber and version found! It is highly recommended to check!",
    /* 53 */ "Version Controlled Document storage database is not found!",
    /* 54 */ "Version Controlled Document reference database will be built up."};

}  // namespace

MessageTable::MessageTable() : lines_(DefaultLines()) {}

QStringList MessageTable::DefaultLines() {
  QStringList lines;
  for (const char* text : kEnglish) lines.append(QString::fromUtf8(text));
  return lines;
}

QString MessageTable::Message(int n) const {
  return n >= 0 && n < lines_.size() ? lines_[n] : QString();
}

void MessageTable::LoadFromFile(const QString& path) { lines_ = ReadTextLines(path); }

void MessageTable::RestoreDefaults() { lines_ = DefaultLines(); }

}  // namespace qv
