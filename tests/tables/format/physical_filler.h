// The cache filler of physical order for tests of the read cache: each fill
// asks the record source for the records after (or before) the block.
#pragma once

#include "tables/format/dbf_cache.h"

namespace test_support {

class PhysicalFiller : public xb::CacheFiller {
 public:
  PhysicalFiller(xb::ReadCache& c, xb::RecordSource& s) : c_(c), s_(s) {}
  uint32_t FillForward() override { return c_.FillForward(s_); }
  uint32_t FillBackward() override { return c_.FillBackward(s_); }

 private:
  xb::ReadCache& c_;
  xb::RecordSource& s_;
};

}  // namespace test_support
