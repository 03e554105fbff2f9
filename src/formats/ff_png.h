// Unit FF_PNG: PNG files through libpng.
#pragma once

#include <cstdint>
#include <string>

#include <png.h>

#include "formats/ffinfo.h"
#include "foundation/types.h"
#include "zelo/zelo.h"
#include "foundation/threads.h"

namespace zelo {

// The writer's compression level (0..9). Set by the output writer and PNGLevel.
extern ModuleSetting<int32_t> PNGLevelValue;

// An open PNG file.
struct QPngFile {
  int32_t file;  // handle of the file layer (UNDEF when none is open)
  png_structp png;
  png_infop info;
  uint32_t width;
  uint32_t height;
  int32_t channels;
  int32_t bitDepth;
  int32_t colorType;
  int32_t interlace;
  int32_t compression;
  int32_t filter;
  int64_t fileSize;
};

// Opens the file, checks the signature and reads the header chunks.
void PNGOpen_(QPngFile* file, const std::string& name);
void PNGClose_(QPngFile* file);
void PNGLoad(const std::string& name, Qimg* img);
void PNGSave(const std::string& name, Qimg* img);
void PNGInfo(const std::string& name, QffInfo* info);
// Sets the level unless value is UNDEF (clamped to 0..9); returns the level.
int32_t PNGLevel(int32_t value);

}  // namespace zelo
