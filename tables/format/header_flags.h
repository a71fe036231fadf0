// The flag bytes of a table file header and of its field descriptors, as the
// table and its field definitions carry them.
#pragma once

#include <cstdint>

// The table flag byte of the table file header (offset 28):
// HasGotIndex $01, HasGotMemo $02, ItIsDatabase $04.
class TTableFlag {
 public:
  uint8_t GetTableFlag() const;
  void SetTableFlag(uint8_t value);  // clears all flags, then sets each set bit
  bool GetHasGotIndex() const { return has_got_index_; }
  void SetHasGotIndex(bool v) { has_got_index_ = v; }
  bool GetHasGotMemo() const { return has_got_memo_; }
  void SetHasGotMemo(bool v) { has_got_memo_ = v; }
  bool GetItIsDatabase() const { return it_is_database_; }
  void SetItIsDatabase(bool v) { it_is_database_ = v; }

 private:
  bool has_got_index_ = false;
  bool has_got_memo_ = false;
  bool it_is_database_ = false;
};

// The flag byte of a field descriptor (offset 18):
// System $01, CanStoreNull $02, BinaryColumn $04, AutoIncrement $08.
class TFieldFlag {
 public:
  uint8_t GetFieldFlag() const;
  void SetFieldFlag(uint8_t value);  // clears all flags, then sets each set bit
  bool GetSystem() const { return system_; }
  void SetSystem(bool v) { system_ = v; }
  bool GetCanStoreNull() const { return can_store_null_; }
  void SetCanStoreNull(bool v) { can_store_null_ = v; }
  bool GetBinaryColumn() const { return binary_column_; }
  void SetBinaryColumn(bool v) { binary_column_ = v; }
  bool GetAutoIncrement() const { return auto_increment_; }
  void SetAutoIncrement(bool v) { auto_increment_ = v; }

 private:
  bool system_ = false;
  bool can_store_null_ = false;
  bool binary_column_ = false;
  bool auto_increment_ = false;
};
