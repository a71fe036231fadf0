// xb::IndexHost: everything an index sees of the table it belongs to.
//
// The index layer sits below the table component: an index never includes
// the table's class, it talks to its table only through this interface, and
// the table component implements it (TXBSmartDBF). What an index file needs
// of its table falls into five groups:
//
//   the table file   its name and folder, how its storage is kept and opened
//                    (an index file is opened with the same access mode and
//                    storage kind), and the lock events of outer streams;
//   records          the record count (deleted records included), the record
//                    size, and reading any record by number (decrypted), for
//                    index builds, or one record on its own, for key
//                    searches and read-ahead in key order;
//   keys             the fields a key or FOR expression reads; the index
//                    builds its own expression parsers in key mode on
//                    KeyFieldSource() and evaluates them on the record the
//                    host presents: the current record, or a record buffer
//                    placed with PresentRecord (a record read for a build,
//                    the record being appended or posted);
//   locking          the table's lock protocol (it decides the offset of the
//                    one-byte index file lock) and the number of tries before
//                    a lock counts as failed;
//   encryption       the table's cipher object: tree pages are encrypted with
//                    it as 1024-byte units, the page offset as the context,
//                    whenever it is active (a nested table answers its
//                    master's cipher).
//
// Key searches pass over records the table does not show, and an index moves
// the table when it is asked to go to a key. Finally the host repositions itself when an index
// becomes active or stops being active (TIndex::SetActive calls IndexActivated / IndexDeactivated).
//
// Lifetime: the host outlives its indexes. KeyFieldSource() is valid from the
// moment the table calls the index's Open until the table closes: the
// table's field objects are made anew on every open, so an index parses its
// key and condition texts in Open (the fields exist by then), drops the
// parsers in Close, and uses no field source in Close.
//
// Threads: everything runs on the thread that uses the table.
#pragma once

#include <cstdint>
#include <string>

#include "tables/format/dbf_locking.h"
#include "tables/format/proxy_stream.h"

class TIndex;
class TXBDBFCrypt;

namespace xb {

class ExprFieldSource;

class IndexHost {
 public:
  virtual ~IndexHost() = default;

  // --- the table file ---------------------------------------------------------
  // The table is open: its records can be read and its fields exist.
  virtual bool HostIsOpen() = 0;
  // The table file's name as set (folder included when one was given); an
  // index file named without a folder lies in this file's folder.
  virtual const std::string& HostFileName() const = 0;
  // How the table's storage is kept (file, inner or outer stream) and the
  // access mode it is opened with. The share-exclusive ($10) and
  // share-deny-write ($20) bits tell an index that nobody else writes: it
  // may then keep its pages and take its file lock without touching the file.
  virtual TProxyStreamType HostStorageType() const = 0;
  virtual const TAccessMode& HostAccessMode() const = 0;
  // The lock and unlock events of the table's outer streams; an index stream
  // of outer-stream storage is given the same ones.
  virtual const TLockEvent& HostStreamLockEvent() const = 0;
  virtual const TUnlockEvent& HostStreamUnlockEvent() const = 0;

  // --- records ------------------------------------------------------------------
  // Number of records in the file, deleted ones included (0 when closed).
  virtual uint32_t HostRecordCount() = 0;
  // Bytes of one record, deleted flag included.
  virtual uint32_t HostRecordSize() const = 0;
  // Reads record n (1-based) decrypted into `buffer` (HostRecordSize()
  // bytes); false when the record is not in the file whole. The table's
  // position and record buffers are not touched.
  virtual bool HostReadRecord(uint32_t n, uint8_t* buffer) = 0;
  // The table's file (null: none), which walks in index order read the
  // records of their items from.
  virtual const TProxyStream* HostRecordStream() const { return nullptr; }
  // Reads record n on its own, decrypted, as a key search or a walk in
  // index order reads the record of one item: like HostReadRecord, but
  // never the read-ahead window, and from a mapping of the file where the
  // host keeps one that shows every write the moment it is made, as a read
  // does.
  virtual bool HostReadSingle(uint32_t n, uint8_t* buffer) { return HostReadRecord(n, buffer); }
  // Reads up to `count` records from record `first` on, decrypted, into
  // `buffer` (count x HostRecordSize() bytes) with as few reads of the file
  // as the host can; answers how many whole records were read. Index builds
  // read the table this way.
  virtual uint32_t HostReadRecords(uint32_t first, uint32_t count, uint8_t* buffer) {
    uint32_t k = 0;
    while (k < count && HostReadRecord(first + k, buffer + size_t(k) * HostRecordSize())) ++k;
    return k;
  }

  // The table's record filter: the record is shown (filter, deleted-record
  // setting and key range); key searches pass over records it refuses.
  virtual bool HostAcceptRecord(uint32_t n) = 0;
  // The record number of the table's current record, 0 when there is none.
  virtual uint32_t HostRecNo() = 0;
  // Moves the open table to record n, or to its first record.
  virtual void HostGoToRecord(uint32_t n) = 0;
  virtual void HostFirst() = 0;

  // --- keys -----------------------------------------------------------------------
  // The fields key and FOR expressions read (valid while the table is open).
  virtual xb::ExprFieldSource* KeyFieldSource() = 0;
  // Makes field reads through KeyFieldSource() see `record` (a record image
  // of HostRecordSize() bytes) instead of the current record; nullptr
  // returns to the current record. Use PresentedRecord below so that the
  // current record comes back on every path.
  virtual void PresentRecord(uint8_t* record) = 0;

  // The table's OEM setting and its text translation of `len` bytes (ANSI to
  // OEM when to_oem, else back); index keys are stored in OEM when the table
  // and the index both say so.
  virtual bool HostOEM() const = 0;
  virtual void HostTranslate(const char* src, char* dst, int len, bool to_oem) = 0;

  // --- locking ------------------------------------------------------------------
  virtual LockProtocolType HostLockProtocol() const = 0;
  // Tries of a lock before it counts as failed (the table's WaitBusyRes).
  virtual int HostLockTries() const = 0;

  // --- encryption -------------------------------------------------------------
  // The cipher of the table's records; index pages use the same one.
  virtual TXBDBFCrypt* HostCrypt() = 0;

  // --- replacing files -----------------------------------------------------------
  // Work that replaces or cuts the table's files (a rebuild renamed over the
  // index file) must be the table's only user: another open would go on
  // using the old file and lose what it writes. BeginSoleUse raises, with
  // `who` in front of the message, while the table is open elsewhere (in
  // this process or another) and keeps later opens out until EndSoleUse.
  // Calls nest. Hosts that keep no files have nothing to do.
  virtual void HostBeginSoleUse(const std::string& who) {}
  virtual void HostEndSoleUse() {}

  // --- active index ---------------------------------------------------------------
  // `index` became the active index of an open table: the table goes to the
  // current record's key, or to its first record when the key is not found.
  virtual void IndexActivated(TIndex* index) = 0;
  // The active index of an open table stopped being active: the table stays
  // on its current record, now in natural order.
  virtual void IndexDeactivated() = 0;
};

// Sole use of the table for the life of the object (see HostBeginSoleUse);
// nothing without a host.
class SoleTableUse {
 public:
  SoleTableUse(IndexHost* host, const std::string& who) : host_(host) {
    if (host_ != nullptr) host_->HostBeginSoleUse(who);
  }
  ~SoleTableUse() {
    if (host_ != nullptr) host_->HostEndSoleUse();
  }
  SoleTableUse(const SoleTableUse&) = delete;
  SoleTableUse& operator=(const SoleTableUse&) = delete;

 private:
  IndexHost* host_;
};

}  // namespace xb

// Presents a record to key evaluation for the life of the object.
class PresentedRecord {
 public:
  PresentedRecord(xb::IndexHost& host, uint8_t* record) : host_(host) {
    host_.PresentRecord(record);
  }
  ~PresentedRecord() { host_.PresentRecord(nullptr); }
  PresentedRecord(const PresentedRecord&) = delete;
  PresentedRecord& operator=(const PresentedRecord&) = delete;

 private:
  xb::IndexHost& host_;
};
