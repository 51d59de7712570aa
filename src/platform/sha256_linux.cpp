/*
 * Computes SHA-256 with an OpenSSL context that the constructor starts, update feeds and finishHex
 * ends. A failed start surfaces only in finishHex; until then update does nothing.
 */
#include <openssl/evp.h>

#include "platform/sha256.hpp"

namespace kov::platform {

struct Sha256::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool started = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  if (impl_->started) EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size());
}

Result<std::string> Sha256::finishHex() {
  if (!impl_->started) return Error{"sha256: cannot start digest"};
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  // Cleared before finalising, so a later update is ignored and a second finishHex returns an
  // error.
  impl_->started = false;
  if (EVP_DigestFinal_ex(impl_->ctx, sum, &length) != 1) return Error{"sha256: cannot finish digest"};
  return hexDigits(sum, length);
}

}  // namespace kov::platform
