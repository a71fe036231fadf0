// Field value conversion: between a field's bytes in a record and its native
// value, and the null test. Native value layouts: platform/db/native_values.h
// (text zero-terminated; 16/32/64-bit integers; Boolean int16; float and
// currency double; date int32 day number with 1 January of year 1 = day 1;
// time int32 ms of the day; date-time double ms = days * 86400000 + ms; memo
// and blob fields their raw reference bytes).
//
// Record texts and bytes by type letter (the record's byte 0 is the deleted
// flag; a field starts at its definition's Offset):
//   C  the text, blank-padded to len             null: all blanks (TrimCType)
//   N,F decimal text right-aligned in len, leading blanks, '-' sign; with dec
//      decimals in fixed notation with '.' (',' also read)   null: blanks or
//      anything that does not convert
//   D  YYYYMMDD                                   null: not eight digits of a
//                                                 valid date
//   L  'T' / 'F'                                  null: anything else
//   M,B,G,P  10-character block reference (Visual FoxPro: u32 block number)
//   I,+ u32 LE (xBaseVII: value + 0x80000000, big-endian; 0 is null)
//   O  IEEE double big-endian, sign-flipped so the bytes sort; all zero null
//   @  native date-time double, big-endian; all zero null
//   T  u32 Julian day, u32 ms of the day (LE)     null: first byte blank
//   Y  8 currency bytes      0  len raw bytes     B (Visual FoxPro) LE double
//   E  extended types, little-endian in their width; "_N" kinds lead with a
//      null byte (blank null, 1 present), "_NB" kinds mark presence with the
//      top bit of their last byte.
//
// Numbers that do not fit their field raise EConvertError naming the field;
// nothing is ever written outside a field's bytes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/db/date_time.h"
#include "platform/db/native_values.h"
#include "tables/format/field_defs.h"
#include "tables/format/quick_reads.h"

// What a conversion needs to know of the table.
struct FieldValueContext {
  xBaseVersion version = xBaseIII;      // DbfVersion
  xBaseVersion lob_version = xUnknown;  // LobVersion (memo format)
  bool trim_c_type = true;              // TrimCType: trailing blanks cut on read
  bool oem = false;                     // OEM: text fields in the OEM code page
  uint32_t null_flags_offset = 0;       // Visual FoxPro "_NULLFLAGS" field
  uint32_t null_flags_size = 0;
  bool generating_auto_inc = false;  // '+' fields take writes only then
};

// Size of the native buffer of a field (text: DataSize + 1).
int NativeValueSize(const TXBDBFFieldDef& def);

// Reads field `def` of `record`. True when the field has a value; the value
// is stored in `native` (NativeValueSize bytes) unless it is null, in which
// case only the null test is made. Never raises.
bool GetFieldValue(const TXBDBFFieldDef& def, const FieldValueContext& ctx, const uint8_t* record,
                   void* native);

// Stores the native value (nullptr: null) into field `def` of `record`. Text
// longer than the field is cut to it. Raises EConvertError when a number does
// not fit the field's width ("Value <v> does not fit field <NAME> (N <len>,<dec>)").
void SetFieldValue(const TXBDBFFieldDef& def, const FieldValueContext& ctx, uint8_t* record,
                   const void* native);

// Reads take the quick forms (quick_reads.h) for the texts tables usually
// hold and the general forms for the rest; both give the same results. Tests
// switch the quick forms off to compare.
void SelectQuickFieldReads(bool quick);
inline bool QuickFieldReads() { return xb::quick::enabled.load(std::memory_order_relaxed); }
// Which quick read field `def` takes in a table whose text is not OEM and
// that has no null flags (kGeneral: none; GetFieldValue reads it).
xb::quick::Kind QuickReadKind(const TXBDBFFieldDef& def);

// Helpers used by the conversions and by the index keys.
bool TryEncodeDateYMD(int year, int month, int day, TDateTime& date);
bool IsAllBlank(const void* bytes, size_t length);
uint32_t SwapBytes32(uint32_t value);
uint64_t SwapBytes64(uint64_t value);

// OEM code page (437) <-> table code page (Windows-1252) of `length` bytes;
// answers the bytes written (0 for a null source). Without `oem` a plain
// copy (nothing when source and destination are the same).
int TranslateBuff(const char* source, char* destination, int length, bool to_oem, bool oem);
// The zero-terminated form; answers the length of the destination text.
int TranslateText(const char* source, char* destination, bool to_oem, bool oem);
