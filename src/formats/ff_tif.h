// Unit FF_TIF: TIFF files through libtiff, and a reader of single tags.
#pragma once

#include <cstdint>
#include <string>

#include <tiffio.h>

#include "formats/module_services.h"
#include "formats/ffinfo.h"
#include "foundation/types.h"
#include "zelo/zelo.h"
#include "foundation/threads.h"

namespace zelo {

// The writer's compression code (1 none, 5 LZW, 7 JPEG, 32773 PackBits,
// 32946 Deflate). Set by the output writer and TIFSetCompression.
extern ModuleSetting<int32_t> TIFCompression;

// An open TIFF file.
struct QTifFile {
  TIFF* tif;             // libtiff's handle (nullptr when none is open)
  int32_t height;
  int32_t width;
  int32_t scanlineSize;  // bytes
  int16_t bitsPerSample;
  int16_t bytesPP;       // scanline size div width
  int16_t compression;
  int16_t photometric;
  BOOL supported;        // rows can be read as they are stored (8-bit samples, ...)
  // Beyond the record's own fields: how the rest is read.
  int16_t samples;
  int16_t extraSamples;  // alpha and other samples after the colour ones
  BOOL readable;         // supported, or libtiff's RGBA reading takes it, or scaled
  int32_t loadedBpp;     // depth the picture loads at (8, 24 or 32)
  int64_t fileSize;
  int16_t sampleFormat;  // 1 unsigned, 2 signed integers, 3 floating point
  int16_t planar;        // 1 contiguous, 2 one plane per sample
  BOOL scaled;           // read sample by sample and scaled to 8 bits
  char refusal[160];     // what is not read, when not readable
};

// Opens the file and reads its tags; raises (7, 8) when libtiff cannot
// open it (or its message in the text category).
void TIFOpen_(QTifFile* file, const std::string& name);
void TIFClose_(QTifFile* file);
void TIFLoad(const std::string& name, Qimg* img);
void TIFSave(const std::string& name, Qimg* img);
void TIFInfo(const std::string& name, QffInfo* info);
void TIFSetCompression(int32_t code);
// TIFGetTag: formats/module_services.h.
// The name of a TIFF compression code ("" for unknown codes).
std::string TIFCompressionName(int32_t code);
// Rows per strip the writer uses for rows of that many bytes.
int32_t TIFRowsPerStrip(int32_t compression, int64_t rowBytes);

}  // namespace zelo
