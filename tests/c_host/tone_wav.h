/* What the C hosts write for their inputs: little-endian fields and a
 * 16-bit mono PCM WAV file holding a sine tone. */
#ifndef ZELO_TEST_TONE_WAV_H
#define ZELO_TEST_TONE_WAV_H

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void put16(unsigned char *p, unsigned v) { p[0] = v & 255; p[1] = (v >> 8) & 255; }
static void put32(unsigned char *p, unsigned v) { put16(p, v & 0xFFFF); put16(p + 2, v >> 16); }

/* samples sample frames of a hz tone at amplitude, rate sample frames per
 * second; 0 when the file could not be written. */
static int write_tone_wav(const char *name, int rate, int samples, double amplitude, double hz) {
  const unsigned bytes = (unsigned)samples * 2;
  unsigned char *b = calloc(1, 44 + (size_t)bytes);
  FILE *f;
  int i, ok;
  if (b == NULL) return 0;
  memcpy(b, "RIFF", 4);
  put32(b + 4, 36 + bytes);
  memcpy(b + 8, "WAVEfmt ", 8);
  put32(b + 16, 16);
  put16(b + 20, 1);
  put16(b + 22, 1);
  put32(b + 24, (unsigned)rate);
  put32(b + 28, (unsigned)rate * 2);
  put16(b + 32, 2);
  put16(b + 34, 16);
  memcpy(b + 36, "data", 4);
  put32(b + 40, bytes);
  for (i = 0; i < samples; i++)
    put16(b + 44 + i * 2, (unsigned)(short)lrint(amplitude * sin(2 * 3.14159265358979 * hz * i / rate)) & 0xFFFF);
  f = fopen(name, "wb");
  ok = f != NULL && fwrite(b, 1, 44 + (size_t)bytes, f) == 44 + (size_t)bytes;
  if (f != NULL && fclose(f) != 0) ok = 0;
  free(b);
  return ok;
}

#endif
