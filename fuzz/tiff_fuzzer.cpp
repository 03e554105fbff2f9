// Fuzz target of the TIFF reader (and its writer, on what it reads), with
// the tag reader on the same input.
#include "formats/ff_tif.h"
#include "formats/ffbasic.h"
#include "image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The writer's compression comes from the input's last byte (the lossless ones).
  static const int32_t kCodes[] = {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_PACKBITS,
                                   COMPRESSION_DEFLATE};
  zelo::FFSetLzw(true);
  zelo::TIFCompression = kCodes[size > 0 ? data[size - 1] % 4 : 0];
  zelo::fuzz::RunReader(data, size, ".tif", zelo::TIFInfo, zelo::TIFLoad, zelo::TIFSave);
  // Tags of the first directory, with a short and a long buffer.
  static const std::string name = zelo::fuzz::TempName(".tag.tif");
  zelo::fuzz::WriteInput(name, data, size);
  const int32_t blocks = zelo::MemCount(), files = zelo::FCount();
  for (int32_t tag : {256, 258, 282, 34071}) {
    uint8_t buf[16];
    int32_t n = 0;
    zelo::fuzz::Succeeds([&] { n = zelo::TIFGetTag(name, tag, buf, tag == 258 ? 2 : int32_t(sizeof buf)); });
    zelo::fuzz::Check(n >= 0 && n <= int32_t(sizeof buf), "tag byte count within the buffer");
  }
  zelo::fuzz::Check(zelo::MemCount() == blocks && zelo::FCount() == files, "tag reading leaves nothing behind");
  return 0;
}
