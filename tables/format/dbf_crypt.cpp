// The cipher settings object of a table.
#include "tables/format/dbf_crypt.h"

TXBDBFCrypt::~TXBDBFCrypt() {
  // Events and the customer object may throw; a destructor must not.
  try {
    // Deactivating releases the cipher object and runs OnDeactivateCrypt or the customer object's
    // SetActive(false).
    TXBDBFCrypt::SetActive(false);
  } catch (...) {
  }
}

void TXBDBFCrypt::AssignTo(TXBDBFCrypt& dest) const {
  if (&dest == this) return;
  dest.method_ = method_;
  dest.customer_ = customer_;
  dest.password_ = password_;
  dest.OnEncrypt = OnEncrypt;
  dest.OnDecrypt = OnDecrypt;
  dest.OnActivateCrypt = OnActivateCrypt;
  dest.OnDeactivateCrypt = OnDeactivateCrypt;
  // Deactivating first turns the next call into a real change even when dest was already active,
  // so dest rebuilds its cipher from the copied method and password; when active_ is false the
  // second call does nothing.
  dest.SetActive(false);
  dest.SetActive(active_);
}

void TXBDBFCrypt::SetActive(bool value) {
  if (value == active_) return;
  active_ = value;
  // Only real changes reach this point, so a repeated SetActive with the current value keeps the
  // generation.
  ++generation_;
  if (value) {
    active_method_ = method_;
    gost_.reset();
    // The event replaces the method's setup: gost_ stays null, so without OnEncrypt/OnDecrypt the
    // XOR and GOST branches of Apply do nothing.
    if (OnActivateCrypt) {
      OnActivateCrypt(this);
      return;
    }
    switch (active_method_) {
      case cmXOR:
        gost_ = TGostCrypt::Create(password_);
        break;
      case cmGost:
        gost_ = TGostCrypt::Create(password_);
        // PrepareGamma is put off until the first Gost() call, which already knows the record
        // size.
        gamma_pending_ = true;
        break;
      case cmGost1:
        gost_ = TGostCrypt::CreateGost1(password_);
        gamma_pending_ = true;
        break;
      case cmCustomer:
        if (customer_) customer_->SetActive(true);
        break;
      case cmNone:
        break;
    }
    return;
  }
  // Deactivation releases the cipher object in every case: an activation
  // event that follows must not find a stale one.
  gost_.reset();
  // The deactivation event replaces the customer object's deactivation.
  if (OnDeactivateCrypt) {
    OnDeactivateCrypt(this);
    return;
  }
  if (active_method_ == cmCustomer && customer_) customer_->SetActive(false);
}

void TXBDBFCrypt::Encrypt(uint32_t context, void* buff, int32_t size) {
  Apply(true, context, buff, size);
}

void TXBDBFCrypt::Decrypt(uint32_t context, void* buff, int32_t size) {
  Apply(false, context, buff, size);
}

// Encrypt and Decrypt: the event, else the method in force.
void TXBDBFCrypt::Apply(bool encrypt, uint32_t context, void* buff, int32_t size) {
  if (!active_) return;
  // An event for this direction takes precedence; the other direction can still run through the
  // method.
  if (const TOnCrypt& event = encrypt ? OnEncrypt : OnDecrypt) {
    event(this, context, buff, size);
    return;
  }
  switch (active_method_) {
    case cmXOR:
      if (gost_) gost_->XorBuffer(context, buff, size);
      break;
    case cmGost:
    case cmGost1:
      if (!gost_) break;
      if (encrypt) {
        Gost()->EncryptBuffer(context, buff, size);
      } else {
        Gost()->DecryptBuffer(context, buff, size);
      }
      break;
    case cmCustomer:
      if (!customer_) break;
      if (encrypt) {
        customer_->Encrypt(context, buff, size);
      } else {
        customer_->Decrypt(context, buff, size);
      }
      break;
    case cmNone:
      break;
  }
}

void TXBDBFCrypt::DecryptRecords(uint32_t first, void* buff, uint32_t count, int32_t size) {
  if (!active_) return;
  // The batch path needs a GOST method, a cipher object and no OnDecrypt. Otherwise each record
  // gets its own Decrypt: first = 5 and count = 3 use contexts 5, 6 and 7 at offsets 0, size and 2
  // x size.
  if (!OnDecrypt && gost_ && (active_method_ == cmGost || active_method_ == cmGost1)) {
    Gost()->DecryptRecords(first, buff, count, size);
    return;
  }
  auto* p = static_cast<uint8_t*>(buff);
  for (uint32_t i = 0; i < count; ++i) Decrypt(first + i, p + size_t(i) * size_t(size), size);
}

void TXBDBFCrypt::EncryptRecords(uint32_t first, void* buff, uint32_t count, int32_t size) {
  if (!active_) return;
  if (!OnEncrypt && gost_ && (active_method_ == cmGost || active_method_ == cmGost1)) {
    Gost()->EncryptRecords(first, buff, count, size);
    return;
  }
  auto* p = static_cast<uint8_t*>(buff);
  for (uint32_t i = 0; i < count; ++i) Encrypt(first + i, p + size_t(i) * size_t(size), size);
}

bool TXBDBFCrypt::EncryptsWithoutEvents() const {
  return active_ && !OnEncrypt && gost_ != nullptr &&
         (active_method_ == cmXOR || active_method_ == cmGost || active_method_ == cmGost1);
}

void TXBDBFCrypt::DecryptGathered(int32_t size, size_t count, const uint32_t* contexts,
                                  uint8_t* const* records, const uint8_t* masks, size_t stride) {
  // A size of 0 or less decrypts nothing.
  if (!CanDecryptPart() || size <= 0) return;
  if (active_method_ != cmXOR) {
    Gost()->DecryptGathered(size, count, contexts, records, masks, stride);
    return;
  }
  // The mask holds one bit per 8-byte block, rounded up: a size of 20 gives 3 blocks. Each run [b,
  // e) becomes the byte range [8b, 8e).
  const size_t blocks = (size_t(size) + 7) / 8;
  for (size_t i = 0; i < count; ++i)
    ForEachBlockRun(masks + i * stride, blocks, [&](size_t b, size_t e) {
      gost_->XorPart(contexts[i], records[i], size, int32_t(8 * b), int32_t(8 * e));
    });
}

void TXBDBFCrypt::SetRecordSize(int32_t size) {
  record_size_ = size;
  // A new size makes the prepared gamma sequences stale, so they are made again at the next
  // Gost().
  gamma_pending_ = true;
}

// The gamma sequences are made at the first use after an activation or a new
// record size, so that opening a table and activating its cipher again make
// them once.
inline TGostCrypt* TXBDBFCrypt::Gost() {
  if (gamma_pending_ && gost_) {
    gamma_pending_ = false;
    // XOR also clears the flag here, but without preparing anything.
    if (active_method_ == cmGost || active_method_ == cmGost1) gost_->PrepareGamma(record_size_);
  }
  return gost_.get();
}

int32_t TXBDBFCrypt::PartGranularity() const {
  const bool gost = active_method_ == cmGost || active_method_ == cmGost1;
  // For example, KernelBlocks() = 16 gives 128 bytes for GOST, while XOR always works in 8-byte
  // blocks.
  return gost ? int32_t(8 * TGostCrypt::KernelBlocks()) : 8;
}

bool TXBDBFCrypt::CanDecryptPart() const {
  return active_ && !OnDecrypt && gost_ != nullptr &&
         (active_method_ == cmXOR || active_method_ == cmGost || active_method_ == cmGost1);
}

std::unique_ptr<TXBDBFCrypt> TXBDBFCrypt::PartDecrypter() const {
  if (!CanDecryptPart()) return nullptr;
  // The copy uses the method and password in force (active_method_ and the cipher's password), not
  // later changes to method_ or password_. It has no events, so it can itself decrypt parts.
  auto copy = std::make_unique<TXBDBFCrypt>();
  copy->method_ = active_method_;
  copy->password_ = gost_->Password();
  copy->record_size_ = record_size_;
  copy->SetActive(true);
  return copy;
}

void TXBDBFCrypt::DecryptPart(uint32_t context, void* buff, int32_t size, int32_t from,
                              int32_t to) {
  if (!CanDecryptPart()) return;
  // XOR works directly on gost_, while GOST goes through Gost() so that pending gamma sequences
  // are made first.
  if (active_method_ == cmXOR)
    gost_->XorPart(context, buff, size, from, to);
  else
    Gost()->DecryptPart(context, buff, size, from, to);
}
