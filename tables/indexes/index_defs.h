// The index definitions of a table: TXBDBFIndexDefs holds bags (index files,
// TXBDBFIndexBag), each bag holds orders (tags, TXBDBFOrder). For NTX files a
// bag (TXBNTXBag) holds exactly one order (TXBNTXOrder), which carries the
// 1024-byte header image of its file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tables/format/proxy_stream.h"
#include "tables/indexes/index.h"
#include "tables/indexes/index_host.h"
#include "tables/indexes/ntx_file.h"

class TXBDBFIndexDefs;
class TXBDBFIndexBag;
class TXBNTXBag;

enum TCLIPPER_VERSION { v500, v501, v520, v530 };

// What a key-layout callback fills for a new index file.
struct TIndexAttributes {
  uint16_t KeySize = 0;
  uint16_t KeyDec = 0;
  std::string KeyExpresion;
  std::string ForExpresion;
};
class TXBDBFOrder;
using TOnCreateIndex = std::function<void(TXBDBFOrder* sender, TIndexAttributes& attributes)>;
using TOnEvaluteKey = std::function<void(void* sender, std::string& key)>;

class TXBDBFOrder {
 public:
  explicit TXBDBFOrder(TXBDBFIndexBag* bag, int index);
  virtual ~TXBDBFOrder();
  TXBDBFOrder(const TXBDBFOrder&) = delete;
  TXBDBFOrder& operator=(const TXBDBFOrder&) = delete;

  TXBDBFIndexBag* Bag() const { return bag_; }
  std::string Name;
  std::string KeyExpresion;
  std::string ForExpresion;
  bool KeyTranslate = true;
  bool Unique = false;
  bool Desc = false;
  bool Temp = false;
  TCLIPPER_VERSION ClipperVer = v500;
  TXBLimitIndexPages LimitPages;
  TXBCollation Collation;
  TXBOuterSorterProperties OuterSorterProperties;
  TOnCreateIndex OnCreateIndex;
  TOnEvaluteKey OnEvaluteKey;

  // Writes a new, empty index file for the order (false in the base class).
  virtual bool CreateOrder() { return false; }

 private:
  TXBDBFIndexBag* bag_;
};

class TXBNTXOrder : public TXBDBFOrder {
 public:
  using TXBDBFOrder::TXBDBFOrder;
  ntx::Header& HeaderImage() { return header_; }
  bool CreateOrder() override;

 private:
  ntx::Header header_;
};

class TXBDBFIndexBag {
 public:
  TXBDBFIndexBag(TXBDBFIndexDefs* defs, int index);
  virtual ~TXBDBFIndexBag();
  TXBDBFIndexBag(const TXBDBFIndexBag&) = delete;
  TXBDBFIndexBag& operator=(const TXBDBFIndexBag&) = delete;

  TXBDBFIndexDefs* Defs() const { return defs_; }
  std::string Name;
  const std::string& IndexFileName() const { return index_file_name_; }
  // Also names the bag after the file when its name is still the default.
  void SetIndexFileName(const std::string& value);
  TProxyStreamType StorageType = pstFile;
  xb::Stream* OuterStream = nullptr;
  TProxyStream& Stream() { return stream_; }

  int OrderCount() const { return int(orders_.size()); }
  TXBDBFOrder* Order(int i) const { return orders_.at(size_t(i)).get(); }
  virtual TXBDBFOrder* AddOrder();
  // Deletes an order; the index built on it is closed and removed.
  void DeleteOrder(int i);

  virtual bool CreateBag() { return false; }
  virtual bool Open() { return false; }
  virtual bool IsOpen() { return false; }
  // Closes the stream; false, with errno set, when the system reported the
  // close of the file failed (a write a network share had still to finish).
  // The file is let go all the same.
  virtual bool Close() { return stream_.Close(); }
  // Raises such a failed close (errno): "TXBNTXIndex: Index file " with the
  // file name quoted, ": " and the system's text.
  [[noreturn]] void ThrowCloseError() const;

  // The bag's name for matching: Name, or the file name without folder and
  // extension when Name is empty.
  std::string MatchName() const;

 protected:
  std::vector<std::unique_ptr<TXBDBFOrder>> orders_;
  TProxyStream stream_;

 private:
  TXBDBFIndexDefs* defs_;
  std::string default_name_;
  std::string index_file_name_;
};

class TXBNTXBag : public TXBDBFIndexBag {
 public:
  using TXBDBFIndexBag::TXBDBFIndexBag;
  TXBDBFOrder* AddOrder() override;
  TXBNTXOrder* NTXOrder() const {
    return orders_.empty() ? nullptr : static_cast<TXBNTXOrder*>(orders_[0].get());
  }
  bool CreateBag() override;
  bool Open() override;
  bool IsOpen() override { return stream_.IsOpen(); }
  // Stream settings from the bag and the table: file name, access mode,
  // storage type, outer stream, lock events.
  void PrepareStream();
};

class TXBDBFIndexDefs {
 public:
  explicit TXBDBFIndexDefs(TIndexes* indexes) : indexes_(indexes) {}
  TIndexes* Indexes() const { return indexes_; }
  // The table the files belong to (null without one).
  xb::IndexHost* Host() const;
  int Count() const { return int(bags_.size()); }
  TXBNTXBag* Items(int i) const { return bags_.at(size_t(i)).get(); }
  TXBNTXBag* Add();
  // Deleting a bag closes and removes the indexes built on it.
  void Delete(int i);
  void Clear();

 private:
  TIndexes* indexes_;
  std::vector<std::unique_ptr<TXBNTXBag>> bags_;
};

// File name without folder and extension.
std::string IndexBaseName(const std::string& path);
