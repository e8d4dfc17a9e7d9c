/*
 * Wraps an OpenSSL EVP digest context. The constructor picks the algorithm by name and starts it,
 * Update feeds bytes in, and FinalHex finishes the digest and turns it into lower-case
 * hexadecimal. A single ok flag carries any failure through, so an unknown name or a failed call
 * makes FinalHex return an empty string.
 */
#include "platform/md5.h"

#include <openssl/evp.h>

#include <memory>

#include "platform/ascii.h"

namespace brisklet::platform {

struct Digest::Impl {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  bool ok = false;
};

Digest::Digest(std::string_view algorithm) : impl_(std::make_unique<Impl>()) {
  const EVP_MD* md = EqualsIgnoreAsciiCase(algorithm, "sha-256") ? EVP_sha256()
                     : EqualsIgnoreAsciiCase(algorithm, "sha-1") ? EVP_sha1()
                     : EqualsIgnoreAsciiCase(algorithm, "md5")   ? EVP_md5()
                                                                 : nullptr;
  impl_->ok = md && impl_->ctx && EVP_DigestInit_ex(impl_->ctx.get(), md, nullptr) == 1;
}

Digest::~Digest() = default;

bool Digest::Valid() const { return impl_->ok; }

void Digest::Update(const void* data, std::size_t n) {
  if (impl_->ok) impl_->ok = EVP_DigestUpdate(impl_->ctx.get(), data, n) == 1;
}

std::string Digest::FinalHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!impl_->ok || EVP_DigestFinal_ex(impl_->ctx.get(), digest, &length) != 1) return {};
  // A context finishes only once: after FinalHex, Update is ignored and a second FinalHex returns
  // empty.
  impl_->ok = false;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0F]);
  }
  return hex;
}

std::string Md5Hex(std::string_view bytes) {
  Digest digest("md5");
  digest.Update(bytes.data(), bytes.size());
  return digest.FinalHex();
}

}  // namespace brisklet::platform
