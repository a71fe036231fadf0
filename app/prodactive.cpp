#include "app/prodactive.h"

#include <QSet>

#include "app/record_access.h"
#include "app/record_fields.h"
#include "platform/db/dataset.h"
#include "platform/ui/text_file.h"

namespace qv {

QString PartVersionKey(TDataSet& productdb) {
  return FieldText(productdb, product_fields::PARTNUMBER) + u'_' +
         FieldText(productdb, product_fields::VERSION);
}

QStringList ActivePartVersionKeys(TDataSet& productdb) {
  QStringList keys;
  QSet<QString> seen;
  WalkAllRecords(productdb, [&] {
    if (!FieldFlag(productdb, product_fields::ACTIVE)) return;
    const QString key = PartVersionKey(productdb);
    if (seen.contains(key)) return;
    seen.insert(key);
    keys << key;
  });
  return keys;
}

void WriteActiveProductList(const QString& path, const QStringList& keys) {
  WriteTextLines(path, keys);
}

}  // namespace qv
