#pragma once
// SHA-256 over a stream of bytes, by the system's own library: libcrypto on Linux, CNG on Windows.
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kov::platform {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest of everything given so far, in lower-case hexadecimal; the object is spent after.
  // Errors read "sha256: …".
  Result<std::string> finishHex();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Bytes as lower-case hexadecimal, two digits each.
std::string hexDigits(const unsigned char* bytes, std::size_t length);

}  // namespace kov::platform
