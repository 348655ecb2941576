// SHA-256 over OpenSSL, fed piece by piece so that a file is hashed while it is copied.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace zsig {

using Digest = std::array<uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void Update(std::span<const uint8_t> bytes);
  // The digest of everything fed so far; the hasher starts over afterwards.
  Digest Finish();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

Digest Sha256Of(std::span<const uint8_t> bytes);

// Lower-case hexadecimal, two digits per byte.
std::string HexLower(std::span<const uint8_t> bytes);

}  // namespace zsig
