// The cipher settings object of a table: whether records (and index pages and
// memo data) are encrypted, by which method, under which password, or by the
// owner's events or a customer cipher object.
//
// The table, memo and index engines test GetActive() and call Encrypt on a copy
// just before writing and Decrypt right after reading, with a Context: the
// record number, or the byte offset of a memo value or index page.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tables/format/gost_crypt.h"

enum TCryptMethod { cmNone, cmXOR, cmGost, cmGost1, cmCustomer };

class TXBDBFCrypt;

// Encrypt/decrypt event: the crypt object, the Context, the bytes (changed in
// place) and their number.
using TOnCrypt =
    std::function<void(TXBDBFCrypt* Sender, uint32_t Context, void* Buff, int32_t Size)>;
// Activation and deactivation events (Sender only).
namespace xb {
using CryptNotifyEvent = std::function<void(TXBDBFCrypt* Sender)>;
}  // namespace xb

// What a customer cipher object offers: the same three operations as the crypt
// object itself (which therefore can serve as one).
class CustomerCrypt {
 public:
  virtual ~CustomerCrypt() = default;
  virtual void SetActive(bool value) = 0;
  virtual void Encrypt(uint32_t context, void* buff, int32_t size) = 0;
  virtual void Decrypt(uint32_t context, void* buff, int32_t size) = 0;
};

class TXBDBFCrypt : public CustomerCrypt {
 public:
  TXBDBFCrypt() = default;
  ~TXBDBFCrypt() override;
  TXBDBFCrypt(const TXBDBFCrypt&) = delete;
  TXBDBFCrypt& operator=(const TXBDBFCrypt&) = delete;

  // Copies method, customer object, password and events into dest, then
  // deactivates dest and gives it this object's Active (dest builds its own
  // cipher object).
  virtual void AssignTo(TXBDBFCrypt& dest) const;
  void Assign(const TXBDBFCrypt& source) { source.AssignTo(*this); }

  bool GetActive() const { return active_; }
  // Changes with every activation and deactivation: bytes decrypted under
  // one value may be kept while it stays the same.
  uint64_t Generation() const { return generation_; }
  void SetActive(bool value) override;
  void Encrypt(uint32_t context, void* buff, int32_t size) override;
  void Decrypt(uint32_t context, void* buff, int32_t size) override;

  // Encrypts `count` buffers of `size` bytes laid one after the other,
  // buffer i with context first + i: the same as that many Encrypt calls in
  // order, the GOST methods doing the blocks of all the buffers together.
  void EncryptRecords(uint32_t first, void* buff, uint32_t count, int32_t size);
  // Whether encrypting can neither fail nor be seen from outside until its
  // bytes are written (the XOR and GOST methods without events), so that a
  // writer may encrypt records later than it takes them.
  bool EncryptsWithoutEvents() const;

  // Decrypts `count` buffers of `size` bytes laid one after the other, buffer
  // i with context first + i: the same as that many Decrypt calls in order,
  // the GOST methods doing the blocks of all the buffers together.
  void DecryptRecords(uint32_t first, void* buff, uint32_t count, int32_t size);

  // Decrypts chosen blocks of several buffers, each encrypted as a whole (see
  // TGostCrypt::DecryptGathered). Only when CanDecryptPart().
  void DecryptGathered(int32_t size, size_t count, const uint32_t* contexts,
                       uint8_t* const* records, const uint8_t* masks, size_t stride);

  // The record size of the table this object serves: a GOST cipher keeps the
  // gamma sequences of buffers of that size (now and at each activation).
  void SetRecordSize(int32_t size);
  // Whether DecryptPart can decrypt a part of a buffer on its own: the XOR
  // and GOST methods without events. Otherwise callers decrypt the whole
  // buffer.
  bool CanDecryptPart() const;
  // A cipher of its own for another thread (a cipher object keeps working
  // buffers), decrypting as this one does now: the method and password in
  // force, the same record size, no events. Null unless CanDecryptPart().
  std::unique_ptr<TXBDBFCrypt> PartDecrypter() const;
  // Decrypts the 8-byte blocks holding bytes [from, to) of a buffer of `size`
  // bytes encrypted as a whole; the other bytes stay encrypted. Only when
  // CanDecryptPart().
  void DecryptPart(uint32_t context, void* buff, int32_t size, int32_t from, int32_t to);
  // The number of bytes worth decrypting together: a vectorised GOST does a
  // pass of eight or sixteen blocks in the time of two, so a part is best
  // widened to the bytes of one pass.
  int32_t PartGranularity() const;

  // Method and password take effect at the next activation.
  TCryptMethod GetCryptMethod() const { return method_; }
  void SetCryptMethod(TCryptMethod m) { method_ = m; }
  const std::string& GetPassword() const { return password_; }
  void SetPassword(const std::string& p) { password_ = p; }

  // The customer cipher object (not owned); used with cmCustomer.
  CustomerCrypt* GetCustomerCrypt() const { return customer_; }
  void SetCustomerCrypt(CustomerCrypt* c) { customer_ = c; }

  xb::CryptNotifyEvent OnActivateCrypt;
  xb::CryptNotifyEvent OnDeactivateCrypt;
  TOnCrypt OnEncrypt;
  TOnCrypt OnDecrypt;

 private:
  TGostCrypt* Gost();
  void Apply(bool encrypt, uint32_t context, void* buff, int32_t size);

  bool active_ = false;
  uint64_t generation_ = 0;
  TCryptMethod method_ = cmNone;
  // The method in force since the last activation: a change of CryptMethod
  // while active must not switch the running cipher.
  TCryptMethod active_method_ = cmNone;
  std::string password_;
  std::unique_ptr<TGostCrypt> gost_;
  int32_t record_size_ = 0;
  bool gamma_pending_ = false;
  CustomerCrypt* customer_ = nullptr;
};
