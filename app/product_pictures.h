// The small pictures of the part list and the product page's buttons
// (ImageList1): one coloured disc with a mark each.
#pragma once

#include <QPixmap>
#include <vector>

namespace qv {

// Pictures of ImageList1: approved, interim, rejected, inactive part version,
// attached file present.
enum ProductPicture { kPicApproved = 0, kPicInterim, kPicRejected, kPicInactive, kPicAttached };
const std::vector<QPixmap>& ProductImages();

}  // namespace qv
