// Deciphering a container body in place and stripping its padding.
#include "container/Blowfish.h"
#include "container/Decrypt.h"

namespace container {

void DecryptStream(rtl::TMemoryStream& stream, const std::string& key) {
  const int64_t size = stream.Size();
  if (size <= 0) return;
  TBlowfish cipher;
  if (!cipher.SetupKeyFromString(key)) return;
  cipher.DecryptBuffer(stream.Memory(), static_cast<size_t>(size));
  unsigned char padding = 0;
  stream.SetPosition(size - 1);
  stream.Read(&padding, 1);
  // A count beyond the size makes SetSize raise and leaves the stream deciphered at full size.
  stream.SetSize(size - padding - 1);
}

}  // namespace container
