#pragma once
// Digests: MD5 for names derived from fixed texts (not for security), and the digests a user
// checks a download against (sha-256, sha-1, md5), fed piece by piece.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace brisklet::platform {

class Digest {
 public:
  // `algorithm`: "sha-256", "sha-1" or "md5" (any letter case); anything else is !Valid().
  explicit Digest(std::string_view algorithm);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  bool Valid() const;
  void Update(const void* data, std::size_t n);
  // The lower-case hexadecimal digest of everything fed; empty when not Valid.
  std::string FinalHex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The lower-case hexadecimal MD5 digest (32 characters) of the bytes; empty on failure.
std::string Md5Hex(std::string_view bytes);

}  // namespace brisklet::platform
