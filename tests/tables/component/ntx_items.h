// The items of an NTX index as the engine walks them and as Perl XBase
// lists them, in one form: key (padded to its width) and record number.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tables/indexes/ntx_index.h"
#include "tests/tables/component/dataset_fixture.h"

namespace dataset_test {

using NtxItems = std::vector<std::pair<std::string, uint32_t>>;

// Opens the table at `dbf` with one NTX index, on the file at `ntx`.
inline TXBNTXIndex* OpenWithNtx(TXBDBFNTX& t, const std::string& dbf, const std::string& ntx,
                                const TableOptions& options = {}) {
  Configure(t, dbf, options);
  auto* index = static_cast<TXBNTXIndex*>(t.Indexes()->Add());
  index->SetNTXFileName(ntx);
  t.Open();
  return index;
}

// Every item of the open index in index order, walked forwards or from the
// last item backwards (then given in index order too).
inline NtxItems WalkNtx(TXBNTXIndex* index, bool forward = true) {
  NtxItems out;
  for (int r = forward ? index->First() : index->Last(); r == 0;
       r = forward ? index->Next() : index->Prior()) {
    std::string key;
    index->GetCurrentKey(key);
    out.emplace_back(key, index->GetCurrentRec());
  }
  if (!forward) std::reverse(out.begin(), out.end());
  return out;
}

// Perl XBase's listing of the character-key NTX file at `path`, keys padded
// with blanks to `width`. A line that is no item (Perl's refusal of the
// file, say) comes as it is behind "?" with record number 0.
inline NtxItems PerlNtxItems(const std::string& path, size_t width) {
  const std::string out =
      RunScriptOn(path, "perl", ".list.pl",
                  "use XBase::Index; my $i = XBase::Index->new($ARGV[0], type => 'C') or die "
                  "XBase::Index->errstr; $i->prepare_select; while (my ($k, $v) = $i->fetch) "
                  "{ print \"$k|$v\\n\" }");
  NtxItems items;
  size_t at = 0;
  while (at < out.size()) {
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    const size_t bar = line.rfind('|');
    if (bar == std::string::npos || bar + 1 == line.size()) {
      items.emplace_back("?" + line, 0);
    } else {
      std::string key = line.substr(0, bar);
      key.resize(std::max(width, key.size()), ' ');
      items.emplace_back(key, uint32_t(std::stoul(line.substr(bar + 1))));
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return items;
}

}  // namespace dataset_test
