#include "app/message_table.h"

#include "app/program_resources.h"
#include "platform/text/text_file.h"

namespace qv {
namespace {

// The built-in table is the English message file compiled into the program.
constexpr char kDefaultMessageResource[] = ":/English.mes";

}  // namespace

MessageTable::MessageTable() : lines_(DefaultLines()) {}

QStringList MessageTable::DefaultLines() {
  static const QStringList lines = [] {
    InitProgramResources();
    return ReadTextLines(QString::fromLatin1(kDefaultMessageResource));
  }();
  return lines;
}

QString MessageTable::Message(int n) const {
  return n >= 0 && n < lines_.size() ? lines_[n] : QString();
}

void MessageTable::LoadFromFile(const QString& path) { lines_ = ReadTextLines(path); }

void MessageTable::RestoreDefaults() { lines_ = DefaultLines(); }

}  // namespace qv
