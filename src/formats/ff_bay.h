// Unit FF_BAY: raw sensor pictures ("BAY" files): an 8-bit mosaic of 2 x 2
// pixel blocks followed by a 1024-byte trailer that describes the device.
// Read only.
#pragma once

#include <cstdint>
#include <string>

#include "formats/module_services.h"
#include "formats/ffinfo.h"
#include "foundation/types.h"
#include "zelo/zelo.h"

namespace zelo {

constexpr int32_t kBayWidth = 512;
constexpr int64_t kBaySmallSize = 74752;   // 512 x 144 + trailer
constexpr int64_t kBayLargeSize = 197632;  // 512 x 384 + trailer
constexpr int32_t kBayTrailerSize = 1024;
// kBayMono: formats/module_services.h.

// An open BAY file.
struct BayFile {
  int32_t handle = UNDEF;
  BOOL color = kFalse;      // colour kind 1
  BOOL supported = kFalse;  // colour kind 1 or 2
  int32_t width = 0;
  int32_t height = 0;
  int32_t bytesPP = 0;  // 3 colour, 1 monochrome, 0 otherwise
  int32_t order = 0;    // colour order flag
  int64_t fileSize = 0;
  double speed = 0;
  std::string device;  // two letters
};

// Opens the file and reads its trailer: raises (7, 2) for a size that is
// not one of the two layouts or a trailer without the signature.
void BayOpen_(BayFile* file, const std::string& name);
void BayLoad(const std::string& name, Qimg* img);
// BayLoadCustom: formats/module_services.h.
// BayerToImg_: formats/module_services.h.
void BayInfo(const std::string& name, QffInfo* info);
// BayGetHdr: formats/module_services.h.

}  // namespace zelo
