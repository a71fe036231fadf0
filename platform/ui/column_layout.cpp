/*
 * Reads and writes a grid's column layout as a binary component stream. The stream is the
 * signature "TPF0", then one wrapper component whose "Columns" property is a collection with one
 * item per column. Each item holds named, type-tagged values. StreamReader decodes tagged values
 * and StreamWriter encodes them. The Property table built by MakeProperties connects each property
 * name to an optional field of GridColumn, both for parsing and for writing. On reading, unknown
 * names, values of the wrong type, other wrapper properties and child components are consumed and
 * skipped. On writing, only set properties are emitted, in table order.
 */
#include "platform/ui/column_layout.h"

#include <functional>
#include <string>
#include <utility>

#include "platform/sys/byte_order.h"
#include "platform/sys/exceptions.h"
#include "platform/text/ansi_text.h"
#include "platform/text/text_file.h"

namespace qv {
namespace {

// The tag byte that precedes every value; these numbers are the stream's own and must not change.
enum ValueType : uint8_t {
  vaNull = 0,
  vaList = 1,
  vaInt8 = 2,
  vaInt16 = 3,
  vaInt32 = 4,
  vaExtended = 5,
  vaString = 6,
  vaIdent = 7,
  vaFalse = 8,
  vaTrue = 9,
  vaBinary = 10,
  vaSet = 11,
  vaLString = 12,
  vaNil = 13,
  vaCollection = 14,
  vaSingle = 15,
  vaCurrency = 16,
  vaDate = 17,
  vaWString = 18,
  vaInt64 = 19,
  vaUTF8String = 20,
  vaDouble = 21
};

// Bounds the recursion of Value and SkipComponent, so deeply nested input throws EReadError
// instead of exhausting the call stack.
constexpr int kMaxNesting = 32;

// ---- identifier tables -----------------------------------------------------

struct Ident {
  const char* name;
  int32_t value;
};
using Idents = std::vector<Ident>;

const Idents kAlignments = {{"taLeftJustify", 0}, {"taRightJustify", 1}, {"taCenter", 2}};
const Idents kButtonStyles = {{"cbsAuto", 0}, {"cbsEllipsis", 1}, {"cbsNone", 2}};
const Idents kPitches = {{"fpDefault", 0}, {"fpVariable", 1}, {"fpFixed", 2}};
// Font styles are single bits, combined into one mask by StyleProperty and split again by
// StreamWriter::Set.
const Idents kFontStyles = {{"fsBold", 1}, {"fsItalic", 2}, {"fsUnderline", 4}, {"fsStrikeOut", 8}};
const Idents kImeModes = {{"imDisable", 0},  {"imClose", 1},     {"imOpen", 2},
                          {"imDontCare", 3}, {"imSAlpha", 4},    {"imAlpha", 5},
                          {"imHira", 6},     {"imSKata", 7},     {"imKata", 8},
                          {"imChinese", 9},  {"imSHanguel", 10}, {"imHanguel", 11}};
const Idents kCharsets = {
    {"ANSI_CHARSET", 0},      {"DEFAULT_CHARSET", 1},    {"SYMBOL_CHARSET", 2},
    {"MAC_CHARSET", 77},      {"SHIFTJIS_CHARSET", 128}, {"HANGEUL_CHARSET", 129},
    {"JOHAB_CHARSET", 130},   {"GB2312_CHARSET", 134},   {"CHINESEBIG5_CHARSET", 136},
    {"GREEK_CHARSET", 161},   {"TURKISH_CHARSET", 162},  {"VIETNAMESE_CHARSET", 163},
    {"HEBREW_CHARSET", 177},  {"ARABIC_CHARSET", 178},   {"BALTIC_CHARSET", 186},
    {"RUSSIAN_CHARSET", 204}, {"THAI_CHARSET", 222},     {"EASTEUROPE_CHARSET", 238},
    {"OEM_CHARSET", 255}};

// Sets the top bit, so system colors are negative as int32_t. For example index 5 gives
// 0x80000005, which is -2147483643.
constexpr int32_t SystemColor(int index) { return int32_t(0x80000000u | unsigned(index)); }

const Idents kColors = {{"clBlack", 0x000000},
                        {"clMaroon", 0x000080},
                        {"clGreen", 0x008000},
                        {"clOlive", 0x008080},
                        {"clNavy", 0x800000},
                        {"clPurple", 0x800080},
                        {"clTeal", 0x808000},
                        {"clGray", 0x808080},
                        {"clSilver", 0xC0C0C0},
                        {"clRed", 0x0000FF},
                        {"clLime", 0x00FF00},
                        {"clYellow", 0x00FFFF},
                        {"clBlue", 0xFF0000},
                        {"clFuchsia", 0xFF00FF},
                        {"clAqua", 0xFFFF00},
                        {"clWhite", 0xFFFFFF},
                        {"clMoneyGreen", 0xC0DCC0},
                        {"clSkyBlue", 0xF0CAA6},
                        {"clCream", 0xF0FBFF},
                        {"clMedGray", 0xA4A0A0},
                        {"clNone", 0x1FFFFFFF},
                        {"clDefault", 0x20000000},
                        {"clScrollBar", SystemColor(0)},
                        {"clBackground", SystemColor(1)},
                        {"clActiveCaption", SystemColor(2)},
                        {"clInactiveCaption", SystemColor(3)},
                        {"clMenu", SystemColor(4)},
                        {"clWindow", SystemColor(5)},
                        {"clWindowFrame", SystemColor(6)},
                        {"clMenuText", SystemColor(7)},
                        {"clWindowText", SystemColor(8)},
                        {"clCaptionText", SystemColor(9)},
                        {"clActiveBorder", SystemColor(10)},
                        {"clInactiveBorder", SystemColor(11)},
                        {"clAppWorkSpace", SystemColor(12)},
                        {"clHighlight", SystemColor(13)},
                        {"clHighlightText", SystemColor(14)},
                        {"clBtnFace", SystemColor(15)},
                        {"clBtnShadow", SystemColor(16)},
                        {"clGrayText", SystemColor(17)},
                        {"clBtnText", SystemColor(18)},
                        {"clInactiveCaptionText", SystemColor(19)},
                        {"clBtnHighlight", SystemColor(20)},
                        {"cl3DDkShadow", SystemColor(21)},
                        {"cl3DLight", SystemColor(22)},
                        {"clInfoText", SystemColor(23)},
                        {"clInfoBk", SystemColor(24)},
                        {"clHotLight", SystemColor(26)},
                        {"clGradientActiveCaption", SystemColor(27)},
                        {"clGradientInactiveCaption", SystemColor(28)},
                        {"clMenuHighlight", SystemColor(29)},
                        {"clMenuBar", SystemColor(30)}};

// Linear, case-insensitive search by name; returns nullopt for an unknown identifier.
std::optional<int32_t> ValueOfIdent(const Idents& table, const QString& name) {
  for (const Ident& i : table)
    if (name.compare(QLatin1String(i.name), Qt::CaseInsensitive) == 0) return i.value;
  return std::nullopt;
}

// Returns the first name with this value, or nullptr, in which case the writer falls back to an
// integer.
const char* IdentOfValue(const Idents& table, int32_t value) {
  for (const Ident& i : table)
    if (i.value == value) return i.name;
  return nullptr;
}

// ---- reading ---------------------------------------------------------------

// One value as read, before it is given to a property.
struct StreamValue {
  // One of ValueType. Float, currency, date, binary and collection payloads are consumed by Value
  // but not kept.
  uint8_t type = vaNull;
  int64_t integer = 0;
  QString text;       // strings and identifiers
  QStringList items;  // set elements, strings of a list
};

class StreamReader {
 public:
  // Keeps only a reference, so the byte array must outlive the reader.
  explicit StreamReader(const QByteArray& bytes) : bytes_(bytes) {}

  uint8_t Peek() const {
    Need(1);
    return uint8_t(bytes_[pos_]);
  }
  uint8_t Byte() {
    Need(1);
    return uint8_t(bytes_[pos_++]);
  }
  QByteArray Bytes(uint64_t count) {
    Need(count);
    QByteArray out = bytes_.mid(pos_, qsizetype(count));
    pos_ += qsizetype(count);
    return out;
  }
  // Reads `size` bytes and sign-extends them. For example size 1 with byte 0xFF gives v = 0xFF and
  // shift 56, so the result is -1. Size 8 gives shift 0, which avoids shifting by 64.
  int64_t LittleEndian(int size) {
    const QByteArray b = Bytes(uint64_t(size));
    const uint64_t v = xb::LoadLE(reinterpret_cast<const uint8_t*>(b.constData()), size);
    const int shift = 64 - 8 * size;  // sign-extend
    return shift ? int64_t(v << shift) >> shift : int64_t(v);
  }
  // A length byte followed by that many code-page bytes. A zero length gives the empty name that
  // ends property lists.
  QString ShortString() { return FromAnsi(Raw(Bytes(Byte()))); }

  StreamValue Value(int depth = 0);

 private:
  static std::string_view Raw(const QByteArray& b) {
    return std::string_view(b.constData(), size_t(b.size()));
  }
  // The four bytes are cast to unsigned, so 0xFFFFFFFF reads as 4294967295, and Need then throws
  // on it.
  uint32_t Length() { return uint32_t(LittleEndian(4)); }
  void Need(uint64_t count) const {
    // Compares as unsigned against the bytes left, so no read goes past the end; an overrun throws
    // EReadError.
    if (count > uint64_t(bytes_.size() - pos_)) throw EReadError("Stream read error");
  }

  const QByteArray& bytes_;
  qsizetype pos_ = 0;
};

// Reads one tag and its payload. depth counts lists and collections entered, and nesting deeper
// than kMaxNesting throws.
StreamValue StreamReader::Value(int depth) {
  if (depth > kMaxNesting) throw EReadError("Invalid stream format");
  StreamValue v;
  v.type = Byte();
  switch (v.type) {
    case vaNull:
    case vaNil:
    case vaFalse:
    case vaTrue:
      break;
    case vaInt8:
      v.integer = LittleEndian(1);
      break;
    case vaInt16:
      v.integer = LittleEndian(2);
      break;
    case vaInt32:
      v.integer = LittleEndian(4);
      break;
    case vaInt64:
      v.integer = LittleEndian(8);
      break;
    case vaExtended:
      Bytes(10);
      break;
    case vaSingle:
      Bytes(4);
      break;
    case vaCurrency:
    case vaDate:
    case vaDouble:
      Bytes(8);
      break;
    case vaString:
    case vaIdent:
      v.text = ShortString();
      break;
    case vaLString:
      v.text = FromAnsi(Raw(Bytes(Length())));
      break;
    case vaUTF8String:
      v.text = QString::fromUtf8(Bytes(Length()));
      break;
    case vaWString: {
      // Length counts 16-bit units, so the byte count is twice it. Each unit is reloaded
      // little-endian below, which makes the result independent of host byte order.
      const QByteArray units = Bytes(uint64_t(Length()) * 2);
      v.text = QString(reinterpret_cast<const QChar*>(units.constData()), units.size() / 2);
      for (qsizetype i = 0; i < v.text.size(); ++i)  // the stream is little-endian
        v.text[i] = QChar(
            char16_t(xb::LoadLE16(reinterpret_cast<const uint8_t*>(units.constData()) + 2 * i)));
      break;
    }
    case vaBinary:
      Bytes(Length());
      break;
    case vaSet:
      // Set elements are names until an empty one.
      for (QString name = ShortString(); !name.isEmpty(); name = ShortString()) v.items << name;
      break;
    case vaList:
      // Only string items are kept. Other items are read to stay in step, and the closing vaNull
      // is consumed by Byte.
      while (Peek() != vaNull) {
        const StreamValue item = Value(depth + 1);
        if (item.type == vaString || item.type == vaLString || item.type == vaWString ||
            item.type == vaUTF8String)
          v.items << item.text;
      }
      Byte();
      break;
    case vaCollection:
      // Each item may start with an order integer, then vaList and name/value pairs. The empty
      // name's zero length byte equals vaNull, which ends the inner loop. The collection's content
      // is discarded.
      while (Peek() != vaNull) {
        if (Peek() == vaInt8 || Peek() == vaInt16 || Peek() == vaInt32) Value(depth + 1);
        if (Byte() != vaList) throw EReadError("Invalid stream format");
        while (Peek() != vaNull) {
          ShortString();
          Value(depth + 1);
        }
        Byte();
      }
      Byte();
      break;
    default:
      // An unknown tag cannot be skipped, because its length is unknown.
      throw EReadError("Invalid stream format");
  }
  return v;
}

bool IsInteger(const StreamValue& v) {
  return v.type == vaInt8 || v.type == vaInt16 || v.type == vaInt32 || v.type == vaInt64;
}
bool IsString(const StreamValue& v) {
  return v.type == vaString || v.type == vaLString || v.type == vaWString || v.type == vaUTF8String;
}

// ---- writing ---------------------------------------------------------------

class StreamWriter {
 public:
  void Byte(uint8_t b) { out_.append(char(b)); }
  void LittleEndian(int64_t v, int size) {
    uint8_t bytes[8];
    xb::StoreLE(bytes, uint64_t(v), size);
    out_.append(reinterpret_cast<const char*>(bytes), size);
  }
  void ShortString(const QString& s) {
    // Characters without a byte become '?', and the text is cut to 255 bytes so its length fits
    // one byte.
    const std::string bytes = ToAnsi(s).substr(0, 255);
    Byte(uint8_t(bytes.size()));
    out_.append(bytes.data(), qsizetype(bytes.size()));
  }
  void Integer(int64_t v) {
    // Uses the smallest tag that holds the value. For example 100 gives vaInt8 64, -1 gives vaInt8
    // FF, and 200 gives vaInt16 C8 00.
    if (v >= -128 && v <= 127) {
      Byte(vaInt8), LittleEndian(v, 1);
    } else if (v >= -32768 && v <= 32767) {
      Byte(vaInt16), LittleEndian(v, 2);
    } else if (v >= INT32_MIN && v <= INT32_MAX) {
      Byte(vaInt32), LittleEndian(v, 4);
    } else {
      Byte(vaInt64), LittleEndian(v, 8);
    }
  }
  void Ident(const QString& name) { Byte(vaIdent), ShortString(name); }
  void Boolean(bool b) { Byte(b ? vaTrue : vaFalse); }
  // Text that fits the code page is written as vaString up to 255 bytes and as vaLString with a
  // four-byte length above that. Otherwise it is written as vaWString, UTF-16 units after a unit
  // count.
  void String(const QString& s) {
    if (FitsAnsi(s)) {
      const std::string bytes = ToAnsi(s);
      if (bytes.size() <= 255) {
        Byte(vaString), Byte(uint8_t(bytes.size()));
      } else {
        Byte(vaLString), LittleEndian(int64_t(bytes.size()), 4);
      }
      out_.append(bytes.data(), qsizetype(bytes.size()));
      return;
    }
    Byte(vaWString), LittleEndian(s.size(), 4);
    for (QChar c : s) LittleEndian(c.unicode(), 2);
  }
  void IdentOrInteger(const Idents& table, int32_t v) {
    if (const char* name = IdentOfValue(table, v))
      Ident(QLatin1String(name));
    else
      Integer(v);
  }
  // Writes the names of the table's bits set in `bits`; bits with no table entry are dropped. A
  // zero length byte ends the set.
  void Set(const Idents& table, unsigned bits) {
    Byte(vaSet);
    for (const auto& i : table)
      if (bits & unsigned(i.value)) ShortString(QLatin1String(i.name));
    Byte(0);
  }
  void Strings(const QStringList& list) {
    Byte(vaList);
    for (const QString& s : list) String(s);
    Byte(vaNull);
  }
  const QByteArray& Bytes() const { return out_; }

 private:
  QByteArray out_;
};

// ---- the column's properties -------------------------------------------------

// How one property is read into and written from a column. `read` answers
// false when the value's type does not fit, and the value is then ignored.
struct Property {
  QString name;
  std::function<bool(GridColumn&, const StreamValue&)> read;
  std::function<bool(const GridColumn&, StreamWriter&)> write;  // false: not set
};

// Returns a reference to the column's optional field; the same accessor serves reading and
// writing.
template <typename T>
using Field = std::function<std::optional<T>&(GridColumn&)>;

// Builders for the kinds of value a property can hold. A field accessor
// serves reading and writing alike; writing only looks at the field.
template <typename T>
const std::optional<T>& Get(const Field<T>& f, const GridColumn& c) {
  // Relies on the accessor only returning a reference and never changing the column.
  return f(const_cast<GridColumn&>(c));
}

// A property held in an optional field of the column: `parse` takes the
// value from the stream (nullopt when its type does not fit), `write` writes
// a set value back.
template <typename T, typename Parse, typename Write>
Property OptionalProperty(QString name, Field<T> f, Parse parse, Write write) {
  // A failed parse leaves the field as it was, so a mistyped value keeps any earlier value of the
  // same name. An unset field writes nothing and returns false, so its name is left out.
  return {std::move(name),
          [f, parse](GridColumn& c, const StreamValue& v) {
            std::optional<T> value = parse(v);
            if (value) f(c) = std::move(*value);
            return value.has_value();
          },
          [f, write](const GridColumn& c, StreamWriter& w) {
            const auto& v = Get(f, c);
            if (v) write(w, *v);
            return v.has_value();
          }};
}

void EmitInteger(StreamWriter& w, int v) { w.Integer(v); }
void EmitString(StreamWriter& w, const QString& v) { w.String(v); }

Property IntegerProperty(QString name, Field<int> f) {
  return OptionalProperty<int>(
      std::move(name), std::move(f),
      [](const StreamValue& v) -> std::optional<int> {
        // Values outside int32 are ignored; for example a vaInt64 of 5000000000 leaves the field
        // unset.
        if (!IsInteger(v) || v.integer < INT32_MIN || v.integer > INT32_MAX) return std::nullopt;
        return int(v.integer);
      },
      EmitInteger);
}

// A font height (negative: character pixels; positive: cell height). A value
// no font can have makes the file a damaged layout.
constexpr int kMaxFontHeight = 32767;

// Unlike the other builders, an out-of-range height throws and aborts the whole load. For example
// 40000 throws, while a non-integer value is only ignored.
Property FontHeightProperty(QString name, Field<int> f) {
  return OptionalProperty<int>(
      std::move(name), std::move(f),
      [](const StreamValue& v) -> std::optional<int> {
        if (!IsInteger(v)) return std::nullopt;
        if (v.integer < -kMaxFontHeight || v.integer > kMaxFontHeight)
          throw EReadError("Invalid stream format");
        return int(v.integer);
      },
      EmitInteger);
}

// Accepts a table identifier, or an integer from INT32_MIN to UINT32_MAX reinterpreted as int32.
// For example 2147483653 becomes -2147483643, which is SystemColor(5). An unknown identifier is
// ignored. Writing prefers the identifier when the table has the value.
template <typename T>
Property IdentProperty(QString name, const Idents* table, Field<T> f) {
  return OptionalProperty<T>(
      std::move(name), std::move(f),
      [table](const StreamValue& v) -> std::optional<T> {
        if (v.type == vaIdent) {
          const auto value = ValueOfIdent(*table, v.text);
          if (!value) return std::nullopt;
          return T(*value);
        }
        if (!IsInteger(v) || v.integer < INT32_MIN || v.integer > UINT32_MAX) return std::nullopt;
        return T(int32_t(uint32_t(v.integer)));
      },
      [table](StreamWriter& w, const T& v) { w.IdentOrInteger(*table, int32_t(v)); });
}

// Accepts any of the four string tags, so short, long, wide and UTF-8 strings read alike.
Property StringProperty(QString name, Field<QString> f) {
  return OptionalProperty<QString>(
      std::move(name), std::move(f),
      [](const StreamValue& v) -> std::optional<QString> {
        if (!IsString(v)) return std::nullopt;
        return v.text;
      },
      EmitString);
}

Property BoolProperty(QString name, Field<bool> f) {
  return OptionalProperty<bool>(
      std::move(name), std::move(f),
      [](const StreamValue& v) -> std::optional<bool> {
        if (v.type != vaTrue && v.type != vaFalse) return std::nullopt;
        return v.type == vaTrue;
      },
      [](StreamWriter& w, bool v) { w.Boolean(v); });
}

// Unknown style names add no bits. For example [fsBold, fsUnderline] gives 5.
Property StyleProperty(QString name, Field<unsigned> f) {
  return OptionalProperty<unsigned>(
      std::move(name), std::move(f),
      [](const StreamValue& v) -> std::optional<unsigned> {
        if (v.type != vaSet) return std::nullopt;
        unsigned bits = 0;
        for (const QString& item : v.items)
          bits |= unsigned(ValueOfIdent(kFontStyles, item).value_or(0));
        return bits;
      },
      [](StreamWriter& w, unsigned v) { w.Set(kFontStyles, v); });
}

// Parses a value of one stream type into one of the value's members.
template <typename T>
auto ValueOfType(uint8_t type, T StreamValue::*member) {
  // Takes the member only when the tag matches exactly.
  return [type, member](const StreamValue& v) -> std::optional<T> {
    if (v.type != type) return std::nullopt;
    return v.*member;
  };
}

// Only a vaList is accepted, and only its string items reach the pick list.
Property PickListProperty() {
  return OptionalProperty<QStringList>(
      QStringLiteral("PickList.Strings"), [](GridColumn & c) -> auto& { return c.pick_list; },
      ValueOfType(vaList, &StreamValue::items),
      [](StreamWriter& w, const QStringList& v) { w.Strings(v); });
}

// The popup menu is held as an identifier's text and written back as an identifier.
Property PopupMenuProperty() {
  return OptionalProperty<QString>(
      QStringLiteral("PopupMenu"), [](GridColumn & c) -> auto& { return c.popup_menu; },
      ValueOfType(vaIdent, &StreamValue::text),
      [](StreamWriter& w, const QString& v) { w.Ident(v); });
}

// Adds the six font properties under `prefix`. `font` picks which GridFont of the column they use
// and is copied into each accessor. `name` captures prefix by reference but is used only during
// this call.
void AddFontProperties(std::vector<Property>& out, const std::string& prefix,
                       std::function<GridFont&(GridColumn&)> font) {
  auto name = [&prefix](const char* n) { return QString::fromStdString(prefix + n); };
  out.push_back(IdentProperty<int>(
      name("Charset"), &kCharsets, [font](GridColumn & c) -> auto& { return font(c).charset; }));
  out.push_back(IdentProperty<int32_t>(
      name("Color"), &kColors, [font](GridColumn & c) -> auto& { return font(c).color; }));
  out.push_back(FontHeightProperty(
      name("Height"), [font](GridColumn & c) -> auto& { return font(c).height; }));
  out.push_back(StringProperty(
      name("Name"), [font](GridColumn & c) -> auto& { return font(c).name; }));
  out.push_back(IdentProperty<int>(
      name("Pitch"), &kPitches, [font](GridColumn & c) -> auto& { return font(c).pitch; }));
  out.push_back(StyleProperty(
      name("Style"), [font](GridColumn & c) -> auto& { return font(c).style; }));
}

// The order here is the order of writing. Reading finds properties by name, so stream order does
// not matter there.
std::vector<Property> MakeProperties() {
  std::vector<Property> p;
  p.push_back(IdentProperty<int>(
      "Alignment", &kAlignments, [](GridColumn & c) -> auto& { return c.alignment; }));
  p.push_back(IdentProperty<int>(
      "ButtonStyle", &kButtonStyles, [](GridColumn & c) -> auto& { return c.button_style; }));
  p.push_back(IdentProperty<int32_t>(
      "Color", &kColors, [](GridColumn & c) -> auto& { return c.color; }));
  p.push_back(IntegerProperty(
      "DropDownRows", [](GridColumn & c) -> auto& { return c.drop_down_rows; }));
  p.push_back(BoolProperty(
      "Expanded", [](GridColumn & c) -> auto& { return c.expanded; }));
  // FieldName lives outside the optionals: an empty name is not written.
  p.push_back({QStringLiteral("FieldName"),
               [](GridColumn& c, const StreamValue& v) {
                 // FieldName is a plain QString; reading sets it directly.
                 if (!IsString(v)) return false;
                 c.field_name = v.text;
                 return true;
               },
               [](const GridColumn& c, StreamWriter& w) {
                 if (!c.field_name.isEmpty()) w.String(c.field_name);
                 return !c.field_name.isEmpty();
               }});
  AddFontProperties(p, "Font.", [](GridColumn& c) -> GridFont& { return c.font; });
  p.push_back(IdentProperty<int>(
      "ImeMode", &kImeModes, [](GridColumn & c) -> auto& { return c.ime_mode; }));
  p.push_back(StringProperty(
      "ImeName", [](GridColumn & c) -> auto& { return c.ime_name; }));
  p.push_back(PickListProperty());
  p.push_back(PopupMenuProperty());
  p.push_back(BoolProperty(
      "ReadOnly", [](GridColumn & c) -> auto& { return c.read_only; }));
  p.push_back(IdentProperty<int>(
      "Title.Alignment", &kAlignments, [](GridColumn & c) -> auto& { return c.title.alignment; }));
  p.push_back(StringProperty(
      "Title.Caption", [](GridColumn & c) -> auto& { return c.title.caption; }));
  p.push_back(IdentProperty<int32_t>(
      "Title.Color", &kColors, [](GridColumn & c) -> auto& { return c.title.color; }));
  AddFontProperties(p, "Title.Font.", [](GridColumn& c) -> GridFont& { return c.title.font; });
  p.push_back(IntegerProperty(
      "Width", [](GridColumn & c) -> auto& { return c.width; }));
  p.push_back(BoolProperty(
      "Visible", [](GridColumn & c) -> auto& { return c.visible; }));
  return p;
}

const std::vector<Property>& Properties() {
  // Built once, on first use.
  static const std::vector<Property> properties = MakeProperties();
  return properties;
}

const Property* FindProperty(const QString& name) {
  // Returns nullptr for unknown names, whose values ReadColumns has already consumed and then
  // drops.
  for (const Property& p : Properties())
    if (p.name.compare(name, Qt::CaseInsensitive) == 0) return &p;
  return nullptr;
}

// The four bytes that open every stream; ReadColumnStream drops them before parsing.
const char kSignature[] = "TPF0";
const QString kWrapperClass = QStringLiteral("TColumnsWrapper");
const QString kColumnsProperty = QStringLiteral("Columns");

// Reads collection items until the closing vaNull. Each value is read before its name is looked
// up, so unknown properties still stay in step. A repeated name overwrites the earlier value.
ColumnLayout ReadColumns(StreamReader& in) {
  ColumnLayout columns;
  while (in.Peek() != vaNull) {
    const uint8_t first = in.Peek();
    // The order value is discarded; columns keep stream order.
    if (first == vaInt8 || first == vaInt16 || first == vaInt32) in.Value();  // item order
    if (in.Byte() != vaList) throw EReadError("Invalid stream format");
    GridColumn column;
    for (QString name = in.ShortString(); !name.isEmpty(); name = in.ShortString()) {
      const StreamValue value = in.Value();
      if (const Property* p = FindProperty(name)) p->read(column, value);
    }
    columns.push_back(std::move(column));
  }
  // Consumes the collection's closing vaNull.
  in.Byte();
  return columns;
}

// Skips one child component. A prefix byte whose top four bits are set carries flags, and flag
// 0x02 means a position value follows. Then come the class and component names, properties until
// an empty name, nested children and a closing vaNull.
void SkipComponent(StreamReader& in, int depth) {
  if (depth > kMaxNesting) throw EReadError("Invalid stream format");
  if ((in.Peek() & 0xF0) == 0xF0) {
    const uint8_t flags = in.Byte() & 0x0F;
    if (flags & 0x02) in.Value();  // child position
  }
  in.ShortString();
  in.ShortString();
  for (QString name = in.ShortString(); !name.isEmpty(); name = in.ShortString()) in.Value();
  while (in.Peek() != vaNull) SkipComponent(in, depth + 1);
  in.Byte();
}

}  // namespace

// Writes the signature, the wrapper class, an empty component name and the Columns collection.
// Each column's properties are first written into a scratch writer, and a name is emitted only
// when its property wrote a value. No flags prefix and no item order values are written.
QByteArray WriteColumnStream(const ColumnLayout& columns) {
  StreamWriter w;
  for (const char* p = kSignature; *p; ++p) w.Byte(uint8_t(*p));
  w.ShortString(kWrapperClass);
  w.ShortString(QString());
  w.ShortString(kColumnsProperty);
  w.Byte(vaCollection);
  for (const GridColumn& column : columns) {
    w.Byte(vaList);
    for (const Property& p : Properties()) {
      StreamWriter value;
      if (p.write(column, value)) {
        w.ShortString(p.name);
        for (char b : value.Bytes()) w.Byte(uint8_t(b));
      }
    }
    w.Byte(vaNull);
  }
  // These three zero bytes close the collection, the wrapper's property list (as an empty name)
  // and its children.
  w.Byte(vaNull);  // end of the collection
  w.Byte(vaNull);  // end of the wrapper's properties
  w.Byte(vaNull);  // end of its child components
  return w.Bytes();
}

// Throws EReadError when the signature is missing or the stream is malformed. `in` refers to
// `body`, which lives until return.
ColumnLayout ReadColumnStream(const QByteArray& bytes) {
  if (!bytes.startsWith(kSignature)) throw EReadError("Invalid stream format");
  const QByteArray body = bytes.mid(4);
  StreamReader in(body);
  if ((in.Peek() & 0xF0) == 0xF0) {
    const uint8_t flags = in.Byte() & 0x0F;
    if (flags & 0x02) in.Value();
  }
  in.ShortString();  // class name
  in.ShortString();  // component name
  ColumnLayout columns;
  // Only a "Columns" property holding a collection is parsed. If it appears twice the last wins,
  // and without it the layout is empty.
  for (QString name = in.ShortString(); !name.isEmpty(); name = in.ShortString()) {
    if (name.compare(kColumnsProperty, Qt::CaseInsensitive) == 0 && in.Peek() == vaCollection) {
      in.Byte();
      columns = ReadColumns(in);
    } else {
      in.Value();
    }
  }
  while (in.Peek() != vaNull) SkipComponent(in, 0);
  in.Byte();
  return columns;
}

void SaveColumnLayout(const QString& path, const ColumnLayout& columns) {
  // The file holds exactly the bytes of WriteColumnStream, so LoadColumnLayout reads it back.
  WriteFileAtomically(path, WriteColumnStream(columns));
}

// Malformed content throws EReadError from ReadColumnStream.
ColumnLayout LoadColumnLayout(const QString& path) { return ReadColumnStream(ReadWholeFile(path)); }

}  // namespace qv
