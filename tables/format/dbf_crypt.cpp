// The cipher settings object of a table.
#include "tables/format/dbf_crypt.h"

TXBDBFCrypt::~TXBDBFCrypt() {
  // Events and the customer object may throw; a destructor must not.
  try {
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
  dest.SetActive(false);
  dest.SetActive(active_);
}

void TXBDBFCrypt::SetActive(bool value) {
  if (value == active_) return;
  active_ = value;
  if (value) {
    active_method_ = method_;
    gost_.reset();
    if (OnActivateCrypt) {
      OnActivateCrypt(this);
      return;
    }
    switch (active_method_) {
      case cmXOR:
      case cmGost: gost_ = TGostCrypt::Create(password_); break;
      case cmGost1: gost_ = TGostCrypt::CreateGost1(password_); break;
      case cmCustomer:
        if (customer_) customer_->SetActive(true);
        break;
      case cmNone: break;
    }
    return;
  }
  // Deactivation releases the cipher object in every case: an activation
  // event that follows must not find a stale one.
  gost_.reset();
  if (OnDeactivateCrypt) {
    OnDeactivateCrypt(this);
    return;
  }
  if (active_method_ == cmCustomer && customer_) customer_->SetActive(false);
}

void TXBDBFCrypt::Encrypt(uint32_t context, void* buff, int32_t size) {
  if (!active_) return;
  if (OnEncrypt) {
    OnEncrypt(this, context, buff, size);
    return;
  }
  switch (active_method_) {
    case cmXOR:
      if (gost_) gost_->XorBuffer(context, buff, size);
      break;
    case cmGost:
    case cmGost1:
      if (gost_) gost_->EncryptBuffer(context, buff, size);
      break;
    case cmCustomer:
      if (customer_) customer_->Encrypt(context, buff, size);
      break;
    case cmNone: break;
  }
}

void TXBDBFCrypt::Decrypt(uint32_t context, void* buff, int32_t size) {
  if (!active_) return;
  if (OnDecrypt) {
    OnDecrypt(this, context, buff, size);
    return;
  }
  switch (active_method_) {
    case cmXOR:
      if (gost_) gost_->XorBuffer(context, buff, size);
      break;
    case cmGost:
    case cmGost1:
      if (gost_) gost_->DecryptBuffer(context, buff, size);
      break;
    case cmCustomer:
      if (customer_) customer_->Decrypt(context, buff, size);
      break;
    case cmNone: break;
  }
}
