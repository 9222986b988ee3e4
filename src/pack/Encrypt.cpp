#include "pack/Encrypt.h"

#include "container/Blowfish.h"
#include "rtl/Exception.h"

namespace pack {

void EncryptStream(rtl::TMemoryStream& stream, const std::string& key) {
  container::TBlowfish cipher;
  if (key.size() % 256 == 0) throw rtl::Exception("the key's length must not be a multiple of 256 bytes");
  // The reader would leave a body under a weak key enciphered, so refuse before writing anything.
  if (!cipher.SetupKeyFromString(key)) throw rtl::Exception("the key is weak (the reader refuses it); choose another");
  const int64_t size = stream.Size();
  const int padding = 8 - static_cast<int>(size % 8);
  unsigned char tail[8] = {};
  tail[padding - 1] = static_cast<unsigned char>(padding - 1);
  stream.SetPosition(size);
  stream.WriteBuffer(tail, padding);
  cipher.EncryptBuffer(stream.Memory(), static_cast<size_t>(stream.Size()));
}

}  // namespace pack
