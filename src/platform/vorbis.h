// The Vorbis library: the decoder of libvorbisfile opened through the file
// layer (its callbacks read, seek and tell on a file-layer handle), and an
// encoder of our own over libvorbisenc and libogg that writes a file from
// 16-bit PCM.
//
// The encoder codes at variable bit rate, by default at quality 0.4 (about
// 128 kbit/s for stereo at 44.1 kHz), one logical stream, the comment
// "ENCODER=zelo".
// These calls never raise: results tell success or failure.
#pragma once

#include <cstdint>

namespace zelo::vorbis {

// Bytes the caller reserves for the decoder's state (OggVorbis_File).
constexpr int32_t kDecoderStateSize = 4096;
constexpr float kEncoderQuality = 0.4f;

// Opens the file for decoding into `state` (kDecoderStateSize bytes);
// *file receives the file-layer handle. Below 0: failure (nothing open).
int32_t ov_open_2(int32_t* file, const char* name, void* state, const char* initial, long ibytes);
// Releases the decoder and closes its file.
void ov_clear_2(int32_t file, void* state);

// Creates the file and an encoder for 16-bit PCM at that rate and channel
// count and the quality (libvorbisenc's -0.1 .. 1.0); the encoder's handle
// goes to *handle. 0: failure (no file left).
int32_t ov_create(void** handle, const char* name, int32_t rate, int32_t channels,
                  float quality = kEncoderQuality);
// Codes `bytes` bytes of interleaved 16-bit little-endian samples; false
// when the file could not be written.
bool ov_write(void* handle, const void* samples, int64_t bytes);
// Codes what is pending, ends the stream, closes the file and frees the
// encoder; false when the file could not be written.
bool ov_close(void* handle);

// Vorbis orders 3 to 8 channels otherwise than WAVE files (whose order is
// that of the channel mask: front left, front right, centre, LFE, back
// left, back right, back centre, side left, side right): the Vorbis channel
// that WAVE channel `wave` of a stream of `channels` comes from. Other
// channel counts keep their order. The encoder takes WAVE order.
int32_t VorbisChannel(int32_t channels, int32_t wave);
// Puts interleaved 16-bit frames decoded from Vorbis into WAVE order.
void ToWaveOrder(void* samples, int64_t bytes, int32_t channels);

}  // namespace zelo::vorbis
