/*
 * Packs the header's and field descriptor's boolean flags into their flag bytes and unpacks them,
 * one bit per flag.
 */
#include "tables/format/header_flags.h"

uint8_t TTableFlag::GetTableFlag() const {
  return static_cast<uint8_t>((has_got_index_ ? 0x01 : 0) | (has_got_memo_ ? 0x02 : 0) |
                              (it_is_database_ ? 0x04 : 0));
}

void TTableFlag::SetTableFlag(uint8_t value) {
  // Bits above those tested are dropped, so 0xFF read back through GetTableFlag gives 0x07.
  has_got_index_ = (value & 0x01) != 0;
  has_got_memo_ = (value & 0x02) != 0;
  it_is_database_ = (value & 0x04) != 0;
}

uint8_t TFieldFlag::GetFieldFlag() const {
  return static_cast<uint8_t>((system_ ? 0x01 : 0) | (can_store_null_ ? 0x02 : 0) |
                              (binary_column_ ? 0x04 : 0) | (auto_increment_ ? 0x08 : 0));
}

void TFieldFlag::SetFieldFlag(uint8_t value) {
  system_ = (value & 0x01) != 0;
  can_store_null_ = (value & 0x02) != 0;
  binary_column_ = (value & 0x04) != 0;
  auto_increment_ = (value & 0x08) != 0;
}
