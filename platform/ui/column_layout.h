// Column layout of a data grid and its file (the *grd.dat files beside the
// program): which fields the grid shows, in which order, with which titles,
// widths, alignments, colours and fonts.
//
// File format: the component stream of one wrapper component
//   "TPF0"                                  signature
//   [flags byte 0xF0..0xFF [position]]      only in foreign files; skipped
//   len "TColumnsWrapper"  0x00             class name, empty component name
//   len "Columns" 0x0E                      property with a collection value
//     per column, in display order:
//       [integer]                           optional item order; skipped
//       0x01                                start of the item's properties
//       len name, typed value  ...          only properties that are set
//       0x00                                end of the item
//     0x00                                  end of the collection
//   0x00                                    end of the wrapper's properties
//   0x00                                    end of its (empty) child list
// Names are a length byte and the bytes. Typed values: 0x02 int8, 0x03 int16,
// 0x04 int32, 0x13 int64 (little-endian); 0x08 false, 0x09 true; 0x06 string
// (length byte, single-byte text of the system code page), 0x0C long string
// (uint32 length), 0x12 wide string (uint32 count of UTF-16LE units), 0x14
// UTF-8 string (uint32 length); 0x07 identifier (length byte); 0x0B set
// (names, ended by an empty name); 0x01 list (values, ended by 0x00); 0x0E
// collection; 0x0A binary (uint32 length); 0x05 extended (10 bytes), 0x0F
// single (4), 0x10 currency (8), 0x11 date (8), 0x15 double (8); 0x00 null,
// 0x0D nil.
//
// Column properties, in the order they are written: Alignment, ButtonStyle,
// Color, DropDownRows, Expanded, FieldName, Font.Charset, Font.Color,
// Font.Height, Font.Name, Font.Pitch, Font.Style, ImeMode, ImeName,
// PickList.Strings, PopupMenu, ReadOnly, Title.Alignment, Title.Caption,
// Title.Color, Title.Font.*, Width, Visible. Any other property, and a known
// one whose value has an unexpected type, is skipped when read. Integers are
// written in the smallest integer type; colours and character sets by their
// identifier when they have one; strings as 0x06/0x0C when the code page
// holds every character, else as wide strings.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace qv {

// A property that is not set keeps its default and is not written.
struct GridFont {
  std::optional<int> charset;    // ANSI_CHARSET 0, DEFAULT_CHARSET 1, ...
  std::optional<int32_t> color;  // colour value (system colours 0x800000nn)
  std::optional<int> height;     // negative: character height in pixels
  std::optional<QString> name;
  std::optional<int> pitch;       // fpDefault 0, fpVariable 1, fpFixed 2
  std::optional<unsigned> style;  // bits: fsBold 1, fsItalic 2, fsUnderline 4, fsStrikeOut 8
  bool operator==(const GridFont&) const = default;
};

struct GridColumnTitle {
  std::optional<int> alignment;  // taLeftJustify 0, taRightJustify 1, taCenter 2
  std::optional<QString> caption;
  std::optional<int32_t> color;
  GridFont font;
  bool operator==(const GridColumnTitle&) const = default;
};

struct GridColumn {
  std::optional<int> alignment;
  std::optional<int> button_style;  // cbsAuto 0, cbsEllipsis 1, cbsNone 2
  std::optional<int32_t> color;
  std::optional<int> drop_down_rows;
  std::optional<bool> expanded;
  QString field_name;
  GridFont font;
  std::optional<int> ime_mode;  // imDisable 0 ... imDontCare 3 ... imHanguel 11
  std::optional<QString> ime_name;
  std::optional<QStringList> pick_list;
  std::optional<QString> popup_menu;
  std::optional<bool> read_only;
  GridColumnTitle title;
  std::optional<int> width;
  std::optional<bool> visible;

  bool IsVisible() const { return visible.value_or(true); }
  bool operator==(const GridColumn&) const = default;
};

using ColumnLayout = std::vector<GridColumn>;

QByteArray WriteColumnStream(const ColumnLayout& columns);
// Raises EReadError for a stream that is not of this form or ends early.
ColumnLayout ReadColumnStream(const QByteArray& bytes);

// Replaces the layout file atomically; raises EFCreateError.
void SaveColumnLayout(const QString& path, const ColumnLayout& columns);
// Raises EFOpenError or EReadError.
ColumnLayout LoadColumnLayout(const QString& path);

}  // namespace qv
