// The audit log: log.dbf, one record per command that added, changed,
// deleted or saved data and per main administrative command.
//
// Fields of log.dbf, read and written by position only:
//   0 FLAG     never written; the Log page shows the category icon in it
//   1 LOGUSER  the program user at the moment of the record
//   2 LOGTIME  short date, one blank, long time (text)
//   3 LOGCAT   "Add", "Modify", "Delete", "Save" or "Run"
//   4 LOGTEXT  the description
// A record is written only while log.dbf is open and [Settings] Logging is
// true; a closed log table silently suppresses it.
#pragma once

#include <QColor>
#include <QDateTime>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <functional>
#include <vector>

#include "app/logic/table_layouts.h"
#include "platform/db/format_settings.h"

class QPainter;

class QPainter;

namespace qv {

class AppState;

namespace audit {
inline constexpr const char* Add = "Add";
inline constexpr const char* Modify = "Modify";
inline constexpr const char* Delete = "Delete";
inline constexpr const char* Save = "Save";
inline constexpr const char* Run = "Run";
}  // namespace audit

// LOGTIME of a record written at `moment`.
QString AuditTimeText(const QDateTime& moment, const FormatSettings& formats);

// Appends one record with the current user and the moment; raises what the
// table raises.
void WriteAuditRecord(AppState& state, const QString& category, const QString& text);

// The icon of a category: "Add" 0, "Modify" 1, "Delete" 2, "Save" 3,
// "Run" 4 (compared exactly, case included); -1 for any other.
int LogIconIndex(const QString& category);

// logimages: the five icons, in the order of the categories.
const std::vector<QPixmap>& LogImages();

// A 16 x 16 grid picture: a disc of `color` with a darker rim, then `mark`
// drawn on it (the painter antialiased).
QPixmap DiscPicture(const QColor& color, const std::function<void(QPainter&)>& mark);

// Cell painting of the FLAG column of the Log page, after the grid's own
// drawing of the cell: for a record with a user and a known category the
// cell is filled with the background colour and the icon is drawn at the
// cell's top, centred with x = (left + right - width) / 2 rounded half to
// even. Answers whether an icon was drawn.
bool DrawLogFlagCell(QPainter& painter, const QRect& cell, const QColor& background,
                     const QString& log_user, const QString& category);

// (left + right - width) / 2 with halves rounded to the even neighbour.
int CentredIconLeft(int cell_left, int cell_right, int width);

}  // namespace qv
