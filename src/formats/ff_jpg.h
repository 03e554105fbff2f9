// Unit FF_JPG: JPEG files through the image library's whole-file helpers.
#pragma once

#include <cstdint>
#include <string>

#include "formats/ffinfo.h"
#include "zelo/zelo.h"
#include "foundation/threads.h"

namespace zelo {

// The writer's quality (0..100). Set by the output writer and JPGQuality.
extern ModuleSetting<int32_t> JPGQualityValue;

void JPGLoad(const std::string& name, Qimg* img);
void JPGSave(const std::string& name, Qimg* img);
void JPGInfo(const std::string& name, QffInfo* info);
// Sets the quality unless value is UNDEF (clamped to 0..100); returns it.
int32_t JPGQuality(int32_t value);

}  // namespace zelo
