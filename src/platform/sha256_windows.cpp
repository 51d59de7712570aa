/*
 * Computes SHA-256 through CNG: the constructor opens the provider and creates the hash, update
 * feeds it and finishHex reads the digest. A failed start is reported by finishHex, while update
 * skips its input.
 */
#include <windows.h>
#include <bcrypt.h>

#include "platform/sha256.hpp"

namespace kov::platform {

struct Sha256::Impl {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool started = false;
  Impl() {
    // A negative NTSTATUS means failure, and no hash is created without a provider.
    started = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) >= 0 &&
              BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) >= 0;
  }
  ~Impl() {
    // The hash goes before the provider it was created from.
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  // The length is a ULONG: a piece larger than 4 GiB goes in parts.
  while (impl_->started && !bytes.empty()) {
    // Takes at most 1 GiB a pass: 2.5 GiB goes as 1, 1 and 0.5.
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
    BCryptHashData(impl_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), n, 0);
    bytes.remove_prefix(n);
  }
}

Result<std::string> Sha256::finishHex() {
  if (!impl_->started) return Error{"sha256: cannot start digest"};
  unsigned char sum[32];
  impl_->started = false;
  if (BCryptFinishHash(impl_->hash, sum, sizeof sum, 0) < 0) return Error{"sha256: cannot finish digest"};
  return hexDigits(sum, sizeof sum);
}

}  // namespace kov::platform
