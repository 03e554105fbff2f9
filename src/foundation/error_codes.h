// The codes of each error category by name, with the numbers hosts see in
// ErrorInfo.Code and the message each one gives (errors.cpp). Categories
// 10, 19 and 20 carry the failing service's own result as their code, and
// text errors carry MAX_CODE: they have no names here.
#pragma once

#include <cstdint>

namespace zelo::errc {

// ERR_GEN: general checks.
namespace gen {
inline constexpr int32_t kOutOfRange = 1;     // "Out of range."
inline constexpr int32_t kNotSupported = 2;   // "Not supported."
inline constexpr int32_t kInvalidType = 3;    // "Invalid variable type."
}  // namespace gen

// ERR_MEM: tracked memory.
namespace mem {
inline constexpr int32_t kAllocation = 1;     // "Memory allocation fault."
inline constexpr int32_t kManager = 2;        // "Memory manager fault."
inline constexpr int32_t kReallocation = 3;   // "Memory reallocation fault."
inline constexpr int32_t kDeallocation = 4;   // "Memory could not be deallocated."
inline constexpr int32_t kInvalidRequest = 5; // "Invalid memory request."
inline constexpr int32_t kFatal = 6;          // "Fatal memory manager error."
}  // namespace mem

// ERR_FILE: the file layer.
namespace file {
inline constexpr int32_t kCannotOpen = 1;     // "Cannot open file: " + the file
inline constexpr int32_t kCannotCreate = 2;   // "Cannot create file: " + the file
inline constexpr int32_t kCannotRead = 3;     // "Cannot read from file."
inline constexpr int32_t kCannotWrite = 4;    // "Cannot write to file."
inline constexpr int32_t kCannotSeek = 5;     // "Cannot seek in file."
inline constexpr int32_t kCannotDelete = 6;   // "Cannot delete file: " + the file
inline constexpr int32_t kCannotAppend = 7;   // "Cannot append to file: " + the file
inline constexpr int32_t kCannotClose = 8;    // "Cannot close file."
inline constexpr int32_t kNotFound = 9;       // "File not exist."
inline constexpr int32_t kRenameFailed = 10;  // "File name change failed."
inline constexpr int32_t kFatal = 11;         // "Fatal file manager fault."
}  // namespace file

// ERR_IMG: image routines and image formats.
namespace img {
inline constexpr int32_t kNotSupported = 1;         // "Image format not supported."
inline constexpr int32_t kInvalidFormat = 2;        // "Invalid image format."
inline constexpr int32_t kCannotDecompress = 3;     // "Cannot decompress image data."
inline constexpr int32_t kHeaderInvalid = 4;        // "Image header invalid."
inline constexpr int32_t kCannotCompress = 5;       // "Cannot compress image data."
inline constexpr int32_t kCannotInitFunction = 6;   // "Cannot initialize image function."
inline constexpr int32_t kCannotInitCompression = 7;  // "Cannot initialize image compression data."
inline constexpr int32_t kCannotOpen = 8;           // "Cannot open image file."
inline constexpr int32_t kDataCorrupted = 9;        // "Image data corrupted."
inline constexpr int32_t kCannotRealizePalette = 10;  // "Cannot realize palette."
inline constexpr int32_t kCannotCreate = 11;        // "Cannot create image file."
}  // namespace img

// ERR_SND: sound routines.
namespace snd {
inline constexpr int32_t kConversion = 1;      // "Audio conversion error."
inline constexpr int32_t kConversionAcm = 2;   // "Audio conversion error (ACM)."
inline constexpr int32_t kConversionWave = 3;  // "Audio conversion error (WAVE)."
inline constexpr int32_t kInvalidFormat = 4;   // "Invalid audio format."
}  // namespace snd

// ERR_AVI: AVI files.
namespace avi {
inline constexpr int32_t kCannotRead = 1;        // "Cannot read from AVI file."
inline constexpr int32_t kCannotWrite = 2;       // "Cannot write to AVI file."
inline constexpr int32_t kCannotReadAudio = 3;   // "Cannot read audio data from AVI file."
inline constexpr int32_t kCannotWriteAudio = 4;  // "Cannot write audio data to AVI file."
inline constexpr int32_t kCannotOpen = 5;        // "Cannot open AVI file."
inline constexpr int32_t kCannotCreate = 6;      // "Cannot create AVI file."
inline constexpr int32_t kCannotInitCodec = 7;   // "Cannot initialize AVI codec."
inline constexpr int32_t kAudioIgnored = 8;      // "AVI audio stream not valid (decompressor not found?), ignoring audio"
}  // namespace avi

// ERR_MVI (the movie interface) and ERR_FF (format set-up and file
// information) share one list.
namespace mvi {
inline constexpr int32_t kInvalidFormat = 1;     // "Invalid movie format."
inline constexpr int32_t kCannotWrite = 2;       // "Cannot write to movie file."
inline constexpr int32_t kCannotDecompress = 3;  // "Cannot decompress movie image data."
inline constexpr int32_t kCannotCompress = 4;    // "Cannot compress movie image data."
inline constexpr int32_t kNotSupported = 5;      // "Movie format not supported."
inline constexpr int32_t kCannotOpen = 6;        // "Cannot open movie file."
inline constexpr int32_t kEndOfMovie = 7;        // "End of movie reached."
inline constexpr int32_t kCannotCreate = 8;      // "Cannot create movie file."
}  // namespace mvi

// ERR_WAV: WAV files.
namespace wav {
inline constexpr int32_t kCannotOpen = 1;    // "Cannot open WAV file."
inline constexpr int32_t kCannotCreate = 2;  // "Cannot create WAV file."
inline constexpr int32_t kCannotRead = 3;    // "Cannot read from WAV file."
inline constexpr int32_t kCannotWrite = 4;   // "Cannot write to WAV file."
inline constexpr int32_t kCannotSeek = 5;    // "Cannot seek in WAV file."
}  // namespace wav

// ERR_JEX, ERR_FLIC: the end of the movie; ERR_UNI: the universal source
// and sink.
namespace jex {
inline constexpr int32_t kEndOfMovie = 1;  // "End of JEX movie reached."
}  // namespace jex
namespace flic {
inline constexpr int32_t kEndOfMovie = 1;  // "End of FLIC movie reached."
}  // namespace flic
namespace uni {
inline constexpr int32_t kProtocolFault = 1;  // "UNI protocol fault."
}  // namespace uni

}  // namespace zelo::errc
