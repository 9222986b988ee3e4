/*
 * Lays named entries out as a container: two mark bytes, then the plain collection, which may pass
 * through the encoder and then the cipher. The stages are chained as TPut callbacks, so the code
 * that lays out the collection does not know where its bytes go. Names and sizes travel ahead of
 * the data as TEntryShape, because the checks and the size field need them first. When
 * compressing, the last WriteContainer departs from that order: it compresses the leading entries
 * while the last one is still being made, then goes back to fill in the size and, if asked,
 * encipher what already lies in out.
 */
#include "pack/ContainerWriter.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string_view>
#include <vector>

#include "container/RestartIndex.h"
#include "container/StreamCollection.h"
#include "pack/Encrypt.h"
#include "pack/Lh5Encoder.h"
#include "rtl/AnsiText.h"
#include "rtl/CountedString.h"
#include "rtl/Exception.h"
#include "rtl/LittleEndian.h"

namespace pack {
namespace {

// What the checks and the layout need of an entry.
struct TEntryShape {
  // Borrowed from the caller's entry, which must stay in place as long as the shape is used.
  const std::string* Name;
  int64_t Size;
};

// Sorting by the same comparison that decides equality brings clashing names side by side, so one
// pass over neighbours finds them. The bounds on count, name length and size are also what lets
// the later casts to 32-bit fields keep their values.
void CheckEntries(const std::vector<TEntryShape>& entries) {
  if (entries.size() > INT32_MAX) throw rtl::Exception("too many entries");
  std::vector<const std::string*> names;
  for (const auto& e : entries) {
    if (e.Name->size() > UINT16_MAX) throw rtl::Exception("entry name longer than 65535 bytes: " + e.Name->substr(0, 40));
    if (e.Size > static_cast<int64_t>(INT32_MAX) || e.Size < 0)
      throw rtl::Exception("entry " + *e.Name + " is 2 GiB or larger");
    names.push_back(e.Name);
  }
  auto less = [](const std::string* a, const std::string* b) { return rtl::AnsiCompareText(*a, *b) < 0; };
  std::sort(names.begin(), names.end(), less);
  for (size_t i = 1; i < names.size(); ++i)
    if (rtl::AnsiCompareText(*names[i - 1], *names[i]) == 0)
      throw rtl::Exception("entry names differ only in letter case: " + *names[i - 1] + ", " + *names[i]);
}

// The plain collection's size: signature, count, and per entry its name
// length, name, size field and data.
int64_t PlainSize(const std::vector<TEntryShape>& entries) {
  // Must add up exactly what PutCollectionHead, PutEntryHead and the data put. One entry with a
  // 4-byte name and 10 bytes of data adds 2 + 4 + 4 + 10 = 20 to the signature and count.
  int64_t size = sizeof container::CollectionSignature + 4;
  for (const auto& e : entries) size += 2 + static_cast<int64_t>(e.Name->size()) + 4 + e.Size;
  return size;
}

using TPut = std::function<void(const void*, size_t)>;

TLh5Options BodyOptions(int64_t plainSize, const TContainerOptions& options) {
  TLh5Options lh5;
  lh5.InputSize = static_cast<uint64_t>(plainSize);
  // A RestartEvery of 0 stays 0 here, so it keeps its meaning of no restarts.
  lh5.RestartEvery = std::min(options.RestartEvery, container::MaxRestartPiece);
  return lh5;
}

// Ends a compressed body: the index of the encoder's restart points.
void PutRestartIndex(const TLh5Encoder& encoder, const TPut& body) {
  // Both callers come here after Finish, when the encoder has no more to put. The index goes
  // straight to body, past the encoder, and is not part of the plain size.
  const std::string trailer = container::RestartTrailer(encoder.Restarts());
  if (!trailer.empty()) body(trailer.data(), trailer.size());
}

void PutCollectionHead(size_t count, const TPut& put) {
  put(container::CollectionSignature, sizeof container::CollectionSignature);
  unsigned char field[4];
  rtl::StoreLE32(field, static_cast<uint32_t>(count));
  put(field, 4);
}

// An entry's name and size field; its data follows.
void PutEntryHead(const TEntryShape& entry, const TPut& put) {
  const std::string name = rtl::CountedString(*entry.Name);
  put(name.data(), name.size());
  unsigned char field[4];
  rtl::StoreLE32(field, static_cast<uint32_t>(entry.Size));
  put(field, 4);
}

// Puts the plain collection; data(i, put) puts entry i's bytes.
void PutPlainCollection(const std::vector<TEntryShape>& entries, const TPut& put,
                        const std::function<void(size_t, const TPut&)>& data) {
  PutCollectionHead(entries.size(), put);
  for (size_t i = 0; i < entries.size(); ++i) {
    PutEntryHead(entries[i], put);
    data(i, put);
  }
}

// Writes the marks and returns where the body goes: enciphering comes last, as
// the reader deciphers first, then decompresses.
TPut PutMarks(rtl::TStream& out, const TContainerOptions& options, TEncryptingWriter* cipher) {
  const unsigned char marks[2] = {options.Compress ? container::CompressionMark : static_cast<unsigned char>(' '),
                                  options.Encrypt ? container::EncryptionMark : static_cast<unsigned char>(' ')};
  // The marks go to out directly, so they stay readable even when the body is enciphered. The
  // returned callback refers to cipher or out, which must outlive it.
  out.WriteBuffer(marks, 2);
  if (cipher) return [cipher](const void* bytes, size_t count) { cipher->Write(bytes, count); };
  return [&out](const void* bytes, size_t count) { out.WriteBuffer(bytes, static_cast<int64_t>(count)); };
}

// A compressed body begins with the plain collection's size.
void PutSizeField(int64_t plainSize, const TPut& body) {
  unsigned char field[4];
  rtl::StoreLE32(field, static_cast<uint32_t>(plainSize));
  body(field, 4);
}

// Marks, then the body through the encoder and the cipher as the options ask.
void PutContainer(rtl::TStream& out, const std::vector<TEntryShape>& entries, const TContainerOptions& options,
                  const std::function<void(size_t, const TPut&)>& data) {
  CheckEntries(entries);
  const int64_t plainSize = PlainSize(entries);
  // This check and the cipher's key setup stand ahead of PutMarks, so a refusal leaves out
  // untouched.
  if (options.Compress && plainSize > INT32_MAX) throw rtl::EStreamError("Source too large to compress");
  std::unique_ptr<TEncryptingWriter> cipher;
  if (options.Encrypt) cipher = std::make_unique<TEncryptingWriter>(out, options.Key);

  const TPut body = PutMarks(out, options, cipher.get());
  if (options.Compress) {
    // The size field passes round the encoder but through the cipher: it is enciphered, not
    // compressed.
    PutSizeField(plainSize, body);
    TLh5Encoder encoder([&](const uint8_t* bytes, size_t count) { body(bytes, count); }, BodyOptions(plainSize, options));
    PutPlainCollection(entries, [&](const void* bytes, size_t count) { encoder.Write(bytes, count); }, data);
    encoder.Finish();
    PutRestartIndex(encoder, body);
  } else {
    PutPlainCollection(entries, body, data);
  }
  // Comes last, since the cipher's padding must follow everything else in the body, the restart
  // index included.
  if (cipher) cipher->Finish();
}

std::vector<TEntryShape> Shapes(const std::vector<TContainerEntry>& entries) {
  std::vector<TEntryShape> shapes;
  for (const auto& e : entries) shapes.push_back({&e.Name, static_cast<int64_t>(e.Data.size())});
  return shapes;
}

}  // namespace

void WritePlainCollection(rtl::TStream& out, const std::vector<TContainerEntry>& entries) {
  const auto shapes = Shapes(entries);
  CheckEntries(shapes);
  PutPlainCollection(
      shapes, [&](const void* bytes, size_t count) { out.WriteBuffer(bytes, static_cast<int64_t>(count)); },
      [&](size_t i, const TPut& put) { put(entries[i].Data.data(), entries[i].Data.size()); });
}

void WriteContainer(rtl::TStream& out, const std::vector<TContainerEntry>& entries, const TContainerOptions& options) {
  PutContainer(out, Shapes(entries), options,
               [&](size_t i, const TPut& put) { put(entries[i].Data.data(), entries[i].Data.size()); });
}

void WriteContainer(rtl::TStream& out, const std::vector<TContainerSource>& entries, const TContainerOptions& options) {
  std::vector<TEntryShape> shapes;
  for (const auto& e : entries) shapes.push_back({&e.Name, e.Size});
  std::vector<unsigned char> chunk;
  PutContainer(out, shapes, options, [&](size_t i, const TPut& put) {
    // One buffer serves all entries in turn. An entry of size 0 leaves it empty and the loop below
    // is not entered.
    chunk.resize(static_cast<size_t>(std::min<int64_t>(entries[i].Size, rtl::CopyChunkSize)));
    for (int64_t left = entries[i].Size; left > 0;) {
      const int64_t want = std::min<int64_t>(left, static_cast<int64_t>(chunk.size()));
      entries[i].Data->ReadBuffer(chunk.data(), want);
      put(chunk.data(), static_cast<size_t>(want));
      left -= want;
    }
  });
}

void WriteContainer(rtl::TStream& out, const std::vector<TContainerBytes>& leading,
                    const std::function<TContainerEntry()>& last, const TContainerOptions& options) {
  std::vector<TEntryShape> shapes;
  for (const auto& e : leading) shapes.push_back({&e.Name, static_cast<int64_t>(e.Data.size())});
  // A bad leading entry is refused before last() is run. The check is repeated once the last entry
  // is known, as its name may clash with one of these.
  CheckEntries(shapes);
  if (!options.Compress) {
    // Nothing has been written yet, so when last() raises here there is nothing to cut back.
    const TContainerEntry tail = last();
    shapes.push_back({&tail.Name, static_cast<int64_t>(tail.Data.size())});
    PutContainer(out, shapes, options, [&](size_t i, const TPut& put) {
      const std::string_view data = i < leading.size() ? leading[i].Data : std::string_view(tail.Data);
      put(data.data(), data.size());
    });
    return;
  }
  std::unique_ptr<TEncryptingWriter> cipher;  // an unusable key is refused before the work
  if (options.Encrypt) cipher = std::make_unique<TEncryptingWriter>(out, options.Key);

  // The stream goes to out as it comes, plain, after the marks and room for
  // the size field, which only the last entry settles; a body that is
  // enciphered is enciphered where it lies once that field is known.
  const int64_t start = out.Position();
  const TPut body = PutMarks(out, options, cipher.get());
  const TPut plain = [&out](const void* bytes, size_t count) { out.WriteBuffer(bytes, static_cast<int64_t>(count)); };
  PutSizeField(0, plain);
  // The encoder's callback holds sink by reference, so its output can be turned from out to the
  // cipher later without starting a new encoder. The size given to the encoder covers the leading
  // entries only.
  TPut sink = plain;
  TLh5Encoder encoder([&](const uint8_t* bytes, size_t count) { sink(bytes, count); }, BodyOptions(PlainSize(shapes), options));
  const TPut feed = [&](const void* bytes, size_t count) { encoder.Write(bytes, count); };
  std::atomic<bool> stop = false;
  // Until this task ends, the encoder and out are its own, and it reads shapes: last() must not
  // touch out, and shapes must not grow, as that could move its elements.
  auto leadingDone = std::async(std::launch::async, [&] {
    PutCollectionHead(leading.size() + 1, feed);
    constexpr size_t Piece = size_t{1} << 20;  // a failing last entry waits for one piece at most
    for (size_t i = 0; i < leading.size() && !stop; ++i) {
      PutEntryHead(shapes[i], feed);
      const std::string_view data = leading[i].Data;
      for (size_t at = 0; at < data.size() && !stop; at += Piece)
        feed(data.data() + at, std::min(Piece, data.size() - at));
    }
  });
  TContainerEntry tail;
  int64_t plainSize = 0;
  try {
    try {
      tail = last();
    } catch (...) {
      stop = true;
      // The task must have stopped writing before out is cut back. wait, unlike get, does not
      // raise the task's own failure, so the one from last() is what the caller sees.
      leadingDone.wait();
      throw;
    }
    // Raises what the task raised; after it, shapes, encoder and out may be used here again.
    leadingDone.get();
    shapes.push_back({&tail.Name, static_cast<int64_t>(tail.Data.size())});
    CheckEntries(shapes);
    plainSize = PlainSize(shapes);
    if (plainSize > INT32_MAX) throw rtl::EStreamError("Source too large to compress");
  } catch (...) {
    // Cuts away the marks, the size field and whatever was compressed so far.
    out.SetSize(start);
    out.SetPosition(start);
    throw;
  }

  const int64_t end = out.Position();
  // The size field lies behind the two marks, at start + 2, and the compressed stream begins at
  // start + 6.
  out.SetPosition(start + 2);
  if (!cipher) {
    PutSizeField(plainSize, plain);
    out.SetPosition(end);
  } else {
    // Each byte of the plain stream lies where its enciphered form goes, and
    // the cipher writes only what it has been given: it never overtakes the
    // reading.
    PutSizeField(plainSize, body);
    // With a chunk of 262,144 bytes, the cipher has been given 262,148 after the first turn, the
    // size field included. It writes four buffers of 65,536 and keeps 4 bytes, so written stands
    // at start + 262,146 and read at start + 262,150.
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(end - (start + 6), 256 << 10)));
    int64_t written = start + 2;
    for (int64_t read = start + 6; read < end;) {
      const int64_t n = std::min<int64_t>(end - read, static_cast<int64_t>(chunk.size()));
      // Reading and writing share out's one position, so each turn sets it for both. After the
      // loop it stays where the cipher's next bytes belong, and those overwrite the plain bytes
      // left up to end.
      out.SetPosition(read);
      out.ReadBuffer(chunk.data(), n);
      read += n;
      out.SetPosition(written);
      body(chunk.data(), static_cast<size_t>(n));
      written = out.Position();
    }
  }
  // Must come after the task has ended and the earlier stream is in its final form. The last entry
  // then continues the same compressed stream, now through the cipher if there is one.
  sink = body;
  PutEntryHead(shapes.back(), feed);
  feed(tail.Data.data(), tail.Data.size());
  encoder.Finish();
  PutRestartIndex(encoder, body);
  if (cipher) cipher->Finish();
}

}  // namespace pack
