/*
 * Tests the reading and writing of a grid's column layout as a binary component stream. The tests
 * build streams by hand with the Bytes helper and compare them with what WriteColumnStream
 * produces, and they run streams back through ReadColumnStream. Other tests check that the reader
 * skips properties and parts it does not know, and that it raises EReadError on cut, malformed,
 * too deeply nested or out-of-range input. The last test goes through a layout file on disk.
 */
#include "platform/ui/column_layout.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/sys/exceptions.h"

namespace {

// Builds stream bytes by hand.
struct Bytes {
  // Each helper appends to b and returns *this so that calls chain; name writes a one-byte length
  // and then the characters, and str and ident put their own tag byte before such a name.
  QByteArray b;
  Bytes& raw(const QByteArray& x) { return b.append(x), *this; }
  Bytes& byte(int x) { return b.append(char(x)), *this; }
  Bytes& name(const char* s) { return byte(int(strlen(s))).raw(s); }
  Bytes& str(const char* s) { return byte(0x06).name(s); }
  Bytes& ident(const char* s) { return byte(0x07).name(s); }
  // Writes the n lowest bytes of v, least significant first; le(300, 2) appends 0x2C then 0x01.
  Bytes& le(quint64 v, int n) {
    for (int i = 0; i < n; ++i) byte(int((v >> (8 * i)) & 0xFF));
    return *this;
  }
};

// Every hand-built stream starts with this prefix: the signature, the wrapper's class name, a zero
// byte, and the Columns property with the tag that opens its collection.
Bytes Header() {
  Bytes s;
  s.raw("TPF0").name("TColumnsWrapper").byte(0).name("Columns").byte(0x0E);
  return s;
}

// The same bytes are checked both ways: the writer must produce them exactly, and the reader must
// turn them back into the two columns.
TEST(ColumnLayoutTest, WritesTheComponentStreamByteForByte) {
  qv::GridColumn part;
  part.field_name = "PARTNUMBER";
  part.title.caption = "Part number";
  part.width = 100;
  part.visible = false;
  qv::GridColumn version;
  version.expanded = false;
  version.field_name = "VERSION";
  version.width = 300;
  version.color = int32_t(0x80000005);

  Bytes expected = Header();
  // Visible false is written as the bare tag 0x08 with no payload; the 0x00 that follows ends the
  // item.
  expected.byte(0x01)
      .name("FieldName")
      .str("PARTNUMBER")
      .name("Title.Caption")
      .str("Part number")
      .name("Width")
      .byte(0x02)
      .byte(100)
      .name("Visible")
      .byte(0x08)
      .byte(0x00);
  // Here the colour 0x80000005 is written as the identifier clWindow rather than as a number.
  // Width 300 does not fit the single byte that 100 used, so it takes a different tag and two
  // little-endian bytes.
  expected.byte(0x01)
      .name("Color")
      .ident("clWindow")
      .name("Expanded")
      .byte(0x08)
      .name("FieldName")
      .str("VERSION")
      .name("Width")
      .byte(0x03)
      .le(300, 2)
      .byte(0x00);
  // These three zeros close the collection, the wrapper's own properties and its list of children.
  expected.byte(0x00).byte(0x00).byte(0x00);
  EXPECT_EQ(qv::WriteColumnStream({part, version}), expected.b);
  EXPECT_EQ(qv::ReadColumnStream(expected.b), (qv::ColumnLayout{part, version}));
}

TEST(ColumnLayoutTest, EveryPropertySurvivesARoundTrip) {
  qv::GridColumn c;
  c.alignment = 2;
  c.button_style = 1;
  c.color = 0x123456;  // no identifier: written as an integer
  c.drop_down_rows = 12;
  c.expanded = false;
  c.field_name = "STATUS";
  c.font = {1, int32_t(0x80000008), -11, QString("Tahoma"), 2, 1u | 4u};
  c.ime_mode = 3;
  c.ime_name = "IME";
  c.pick_list = QStringList{"Approved", "Interim", QString::fromUtf8("Zurückgewiesen")};
  c.popup_menu = "productgridpopup";
  c.read_only = true;
  c.title.alignment = 1;
  c.title.caption = QString::fromUtf8("Статус");  // no single-byte form: wide string
  c.title.color = 0xC0C0C0;
  c.title.font.name = QString(300, u'x');  // long string
  c.title.font.style = 8;
  c.title.font.charset = 204;
  // 70000 does not fit in two bytes, so the writer must use a wider integer form.
  c.width = 70000;
  c.visible = true;
  qv::GridColumn plain;  // nothing set at all
  // The plain column sits between two full ones, so any value carried over from the previous item
  // would break equality.
  const qv::ColumnLayout layout{c, plain, c};
  EXPECT_EQ(qv::ReadColumnStream(qv::WriteColumnStream(layout)), layout);
  EXPECT_EQ(qv::ReadColumnStream(qv::WriteColumnStream({})), qv::ColumnLayout{});
}

// Only FieldName, Title.Caption and Font.Style are meant to survive. Every other property is
// skipped by its type, whatever the payload is: integers, floats, wide and UTF-8 strings, binary
// data, nested collections, lists and sets.
TEST(ColumnLayoutTest, UnknownPropertiesAndForeignPartsAreSkipped) {
  Bytes s;
  s.raw("TPF0")
      .byte(0xF2)
      .byte(0x02)
      .byte(3)  // flags with a child position
      .name("TColumnsWrapper")
      .byte(0)
      .name("Tag")
      .byte(0x02)
      .byte(5)
      .name("Columns")
      .byte(0x0E);
  s.byte(0x02)
      .byte(0)  // item order
      .byte(0x01)
      .name("Tag")
      .byte(0x04)
      .le(7, 4)
      .name("FieldName")
      .str("ACTIVE")
      .name("Hint")
      .byte(0x12)
      .le(2, 4)
      .le('h', 2)
      .le('i', 2)
      .name("Margin")
      .byte(0x05)
      .raw(QByteArray(10, '\1'))
      .name("Data")
      .byte(0x0A)
      .le(3, 4)
      .raw("abc")
      .name("Sub")
      .byte(0x0E)
      .byte(0x01)
      .name("X")
      .byte(0x09)
      .byte(0)
      .byte(0)
      .name("Lines")
      .byte(0x01)
      .str("a")
      .byte(0x02)
      .byte(1)
      .byte(0)
      .name("Anchors")
      .byte(0x0B)
      .name("akLeft")
      .name("akTop")
      .byte(0)
      .name("When")
      .byte(0x11)
      .le(0, 8)
      .name("Ratio")
      .byte(0x0F)
      .le(0, 4)
      .name("Link")
      .byte(0x0D)
      .name("Note")
      .byte(0x14)
      .le(2, 4)
      .raw("ok")
      .name("Width")
      .str("wide")  // known name, wrong type: ignored
      .name("Title.Caption")
      .str("Active")
      .name("Font.Style")
      .byte(0x0B)
      .name("fsItalic")
      .name("fsShadow")
      .byte(0)
      .byte(0x00);
  s.byte(0x00)  // end of the collection
      .name("Visible")
      .byte(0x09)  // another wrapper property
      .byte(0x00);
  s.name("TLabel").name("L1").name("Caption").str("x").byte(0).byte(0);  // a child
  s.byte(0x00);

  const qv::ColumnLayout columns = qv::ReadColumnStream(s.b);
  ASSERT_EQ(columns.size(), 1u);
  qv::GridColumn expected;
  expected.field_name = "ACTIVE";
  expected.title.caption = "Active";
  // The set {fsItalic, fsShadow} reads as 2: fsItalic is kept and the unknown member is dropped.
  expected.font.style = 2;
  EXPECT_EQ(columns[0], expected);
}

// Besides every truncation, the cases cover a wrong signature, a length far beyond the data, an
// unknown value tag, an item tag where a property was expected, and 100000 nested list tags.
TEST(ColumnLayoutTest, DamagedStreamsRaiseReadErrors) {
  qv::GridColumn c;
  c.field_name = "PARTNUMBER";
  c.title.caption = "Part";
  c.pick_list = QStringList{"a"};
  const QByteArray good = qv::WriteColumnStream({c, c});
  // Every cut of a good stream is reported, never read past its end.
  for (qsizetype n = 0; n < good.size(); ++n)
    EXPECT_THROW(qv::ReadColumnStream(good.left(n)), EReadError) << n;

  const QByteArray bad[] = {
      QByteArray("TPF1"),
      Header().byte(0x01).name("FieldName").byte(0x0C).le(0xFFFFFFFFu, 4).b,  // huge length
      Header().byte(0x01).name("FieldName").byte(0x7F).b,                     // no such type
      Header().byte(0x06).b,                                                  // item without list
  };
  for (const QByteArray& b : bad) EXPECT_THROW(qv::ReadColumnStream(b), EReadError);

  // Deep nesting is refused instead of recursing without end.
  Bytes deep = Header();
  deep.byte(0x01).name("X");
  for (int i = 0; i < 100000; ++i) deep.byte(0x01);
  EXPECT_THROW(qv::ReadColumnStream(deep.b), EReadError);
}

// A font height no font can have (INT_MIN, or one that overflows when the
// grid scales it) makes the file a damaged layout; ordinary heights read.
TEST(ColumnLayoutTest, FontHeightsOutsideTheirRangeAreRefused) {
  // Each case writes the height as four little-endian bytes of its 32-bit pattern, so -11 becomes
  // 0xFFFFFFF5.
  struct Case {
    const char* property;
    int64_t height;
    bool ok;
  } cases[] = {
      {"Font.Height", -11, true},          {"Font.Height", 32767, true},
      {"Title.Font.Height", -32767, true}, {"Font.Height", INT32_MIN, false},
      {"Font.Height", INT32_MAX, false},   {"Title.Font.Height", -40000, false},
      {"Font.Height", 2147483000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    Bytes b = Header();
    b.byte(0x01)
        .name("FieldName")
        .str("NAME")
        .name(c.property)
        .byte(0x04)
        .le(uint32_t(c.height), 4);
    // These close the item, the collection, the wrapper's properties and its children.
    b.byte(0x00).byte(0x00).byte(0x00).byte(0x00);
    if (c.ok) {
      const qv::ColumnLayout layout = qv::ReadColumnStream(b.b);
      ASSERT_EQ(layout.size(), 1u);
    } else {
      EXPECT_THROW(qv::ReadColumnStream(b.b), EReadError);
    }
  }
}

// Only the changed properties are set, so the load must restore both the width and the hidden
// flag; a path that does not exist raises EFOpenError.
TEST(ColumnLayoutTest, LayoutFileKeepsAHiddenColumnAndAChangedWidth) {
  QTemporaryDir dir;
  const QString path = dir.filePath("productgrd.dat");
  qv::GridColumn a, b;
  a.field_name = "PARTNUMBER";
  a.width = 180;
  b.field_name = "REMARK";
  b.visible = false;
  qv::SaveColumnLayout(path, {a, b});
  const qv::ColumnLayout read = qv::LoadColumnLayout(path);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].width, 180);
  EXPECT_TRUE(read[0].IsVisible());
  EXPECT_FALSE(read[1].IsVisible());
  EXPECT_THROW(qv::LoadColumnLayout(dir.filePath("missing.dat")), EFOpenError);
}

}  // namespace
