/* Host threads beside the library's own worker threads. Two host threads
 * convert different sources into the outputs whose coding runs on worker
 * threads (JEX FAST and BEST, AVI compressors, one with sound) while a third
 * asks for file information over and over, with the library set to 1, 2 and
 * 8 worker threads in turn. Every output must be the one-thread file byte
 * for byte and hold its ten pictures, and every answer of the information
 * calls the same.
 *
 * Beside them each host also writes formats whose writer settings are one
 * value for the whole library (MPEG-1 or MPEG-2 and its data rate, the PNG
 * level, Targa and SGI compression, JPEG quality, the JEX codec), each host
 * with other values set on its own record just before its conversion, from
 * an animated GIF too (the GIF reader keeps its scan of a file for the next
 * open). Every such output must be the file one host alone wrote with the
 * same settings, byte for byte, and show that its settings took effect.
 * Built with ThreadSanitizer (make test-tsan) the run also shows that no
 * state is met by two threads unguarded. */
#define _DEFAULT_SOURCE
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "check.h"
#include "tone_wav.h"
#include "zelo/zelo.h"

#define FRAMES 10
#define WIDTH 96
#define HEIGHT 72

static char dir[64];

/* One conversion: pictures from the BMP sequence or from one movie, sound
 * from a WAV file or none, into output with a codec. */
struct job {
  const char *output; /* name in dir, "%d" taking the thread count */
  const char *codec;  /* AVI four-character code, "FAST"/"BEST" for JEX */
  const char *movie;  /* a movie source, or NULL: the BMP sequence */
  int sound;
  int dataRate; /* AVI data rate (one encoder for every frame), 0: none */
  /* Settings of a format whose writer keeps one value for the library
   * (with codec NULL): for `format`, ZeloSetCodec with `value`,
   * ZeloSetQuality with `quality` and ZeloSetDataRate with `rate` when not
   * 0; the pictures taken from the BMP sequence (0: all). */
  struct {
    int format, value, quality, rate, pictures;
  } set;
};

/* Every compressor the library offers, and JEX: with more than one thread
 * each codes on threads of its own (intra-only codecs several frames at
 * once, the others one encoder beside the caller). */
static const struct job first_host[] = {
    {"fast%d.jex", "FAST", NULL, 0, 0, {0}},
    {"best%d.jex", "BEST", NULL, 0, 0, {0}},
    {"mjpg%d.avi", "MJPG", NULL, 1, 0, {0}},
    {"mjpgrate%d.avi", "MJPG", NULL, 0, 200, {0}},
    {"hfyu%d.avi", "HFYU", NULL, 0, 0, {0}},
    {"ffvh%d.avi", "FFVH", NULL, 0, 0, {0}},
    {"ulrg%d.avi", "ULRG", NULL, 0, 0, {0}},
};
static const struct job second_host[] = {
    {"ffv1%d.avi", "FFV1", "movie.avi", 0, 0, {0}},
    {"cvid%d.avi", "cvid", "movie.avi", 0, 0, {0}},
    {"fmp4%d.avi", "FMP4", "movie.avi", 0, 0, {0}},
    {"zmbv%d.avi", "ZMBV", "movie.avi", 0, 0, {0}},
    {"mpng%d.avi", "MPNG", "movie.avi", 0, 0, {0}},
    {"movie%d.jex", "FAST", "movie.avi", 1, 0, {0}},
};

/* Formats with one setting for the library: the two hosts set other values
 * of the same settings. Still outputs take one picture (one file). */
static const struct job first_options[] = {
    {"mpeg2_%d.mpg", NULL, NULL, 0, 0, {11, 2, 0, 150, 0}},
    {"level1_%d.png", NULL, NULL, 0, 0, {9, 1, 0, 0, 1}},
    {"rle%d.tga", NULL, NULL, 0, 0, {1, 1, 0, 0, 1}},
    {"sgi_rle%d.sgi", NULL, NULL, 0, 0, {13, 1, 0, 0, 1}},
    {"q90_%d.jpg", NULL, NULL, 0, 0, {8, 0, 90, 0, 1}},
    {"gif_best%d.jex", NULL, "anim.gif", 0, 0, {7, 0, 0, 0, 0}},
};
static const struct job second_options[] = {
    {"mpeg1_%d.mpg", NULL, NULL, 0, 0, {11, 1, 0, 40, 0}},
    {"level9_%d.png", NULL, NULL, 0, 0, {9, 9, 0, 0, 1}},
    {"raw%d.tga", NULL, NULL, 0, 0, {1, 0, 0, 0, 1}},
    {"sgi_raw%d.sgi", NULL, NULL, 0, 0, {13, 0, 0, 0, 1}},
    {"q30_%d.jpg", NULL, NULL, 0, 0, {8, 0, 30, 0, 1}},
    {"gif_fast%d.jex", NULL, "anim.gif", 0, 0, {7, 1, 0, 0, 0}},
};
#define COUNT(a) (int)(sizeof a / sizeof a[0])
#define SERIAL 0 /* the "threads" in the names of the files one host wrote alone */

static void path(char *out, size_t size, const char *name, int threads) {
  char base[64];
  snprintf(base, sizeof base, name, threads);
  snprintf(out, size, "%s/%s", dir, base);
}

/* Callbacks run on the thread that converts: its job is thread-local. */
static __thread const struct job *current;

static void ZELO_CALL video_source(ZeloRec *rec, int32_t block) {
  char name[128];
  if (current->movie != NULL) {
    if (block > 0) {
      ZeloSrcFinished(rec);
      return;
    }
    path(name, sizeof name, current->movie, 0);
  } else {
    if (block >= (current->set.pictures > 0 ? current->set.pictures : FRAMES)) {
      ZeloSrcFinished(rec);
      return;
    }
    snprintf(name, sizeof name, "%s/seq%03d.bmp", dir, block);
  }
  ZeloSrcSetFile(rec, name);
}

static void ZELO_CALL audio_source(ZeloRec *rec, int32_t block) {
  char name[128];
  if (block > 0) {
    ZeloSrcFinished(rec);
    return;
  }
  path(name, sizeof name, "tone.wav", 0);
  ZeloSrcSetFile(rec, name);
}

static int convert(const struct job *job, int threads) {
  char out[128];
  ZeloRec *rec = ZeloAlloc();
  int32_t result;
  path(out, sizeof out, job->output, threads);
  current = job;
  ZeloSetOutputFile(rec, out, NULL);
  ZeloSetFrameRate(rec, 10.0, ZELO_TRUE);
  if (job->codec == NULL) {
    ZeloSetCodec(rec, job->set.format, job->set.value);
    if (job->set.quality != 0) ZeloSetQuality(rec, job->set.format, job->set.quality);
    if (job->set.rate != 0) ZeloSetDataRate(rec, job->set.format, job->set.rate);
  } else if (strcmp(job->codec, "FAST") == 0 || strcmp(job->codec, "BEST") == 0) {
    ZeloSetCodec(rec, 7, strcmp(job->codec, "FAST") == 0 ? 1 : 0);
  } else {
    ZeloSetCodec(rec, 6, (int32_t)ZeloMakeFourCC(job->codec));
  }
  if (job->dataRate > 0) ZeloSetDataRate(rec, 6, job->dataRate);
  ZeloAssignVideoSource(rec, video_source);
  if (job->sound) ZeloAssignAudioSource(rec, audio_source);
  result = ZeloConvert(rec);
  ZeloFree(rec);
  if (result != RES_OK) fprintf(stderr, "%s: Result %d\n", out, result);
  return result;
}

struct host {
  const struct job *jobs;
  int count, threads, failed;
  const struct job *options; /* taken turn about with the jobs */
  int optionCount;
};

static void *converting_host(void *arg) {
  struct host *h = arg;
  int i;
  for (i = 0; i < h->count || i < h->optionCount; ++i) {
    if (i < h->count && convert(&h->jobs[i], h->threads) != RES_OK) h->failed++;
    if (i < h->optionCount && convert(&h->options[i], h->threads) != RES_OK) h->failed++;
  }
  return NULL;
}

/* Asks for the information of the sources until the converting hosts are
 * done; every answer must be the first one. */
static int hosts_done; /* guarded by done_lock */
static pthread_mutex_t done_lock = PTHREAD_MUTEX_INITIALIZER;
static int done(void) {
  int d;
  pthread_mutex_lock(&done_lock);
  d = hosts_done;
  pthread_mutex_unlock(&done_lock);
  return d;
}

struct asking {
  int asked, differed;
};

static void *asking_host(void *arg) {
  struct asking *a = arg;
  static const char *names[] = {"seq000.bmp", "movie.avi", "tone.wav"};
  ZeloFileInfo first[3], now;
  int i;
  do {
    for (i = 0; i < 3; ++i) {
      char name[128];
      path(name, sizeof name, names[i], 0);
      ZeloGetFileInfo(name, a->asked < 3 ? &first[i] : &now, i == 0 ? ZELO_TRUE : ZELO_FALSE);
      if (a->asked >= 3 && memcmp(&now, &first[i], sizeof now) != 0) a->differed++;
      a->asked++;
    }
  } while (!done());
  return NULL;
}

static long file_bytes(const char *name, unsigned char **data) {
  FILE *f = fopen(name, "rb");
  long n;
  *data = NULL;
  if (f == NULL) return -1;
  fseek(f, 0, SEEK_END);
  n = ftell(f);
  fseek(f, 0, SEEK_SET);
  *data = malloc((size_t)n + 1);
  if (*data == NULL || fread(*data, 1, (size_t)n, f) != (size_t)n) n = -1;
  fclose(f);
  return n;
}

/* The output of threads workers is the reference file (written with one
 * worker, or by one host alone), and holds `frames` pictures of WIDTH x
 * HEIGHT. */
static void compare_with(const char *name, int threads, int reference, int frames, int width, int height) {
  char one[128], many[128];
  unsigned char *a, *b;
  long na, nb;
  ZeloFileInfo info;
  path(one, sizeof one, name, reference);
  path(many, sizeof many, name, threads);
  na = file_bytes(one, &a);
  nb = file_bytes(many, &b);
  if (na <= 0 || na != nb || memcmp(a, b, (size_t)na) != 0) {
    fprintf(stderr, "%s differs from %s (%ld and %ld bytes)\n", many, one, nb, na);
    failures++;
  }
  free(a);
  free(b);
  ZeloGetFileInfo(many, &info, ZELO_FALSE);
  CHECK_INT(info.frames, frames);
  CHECK_INT(info.width, width);
  CHECK_INT(info.height, height);
}

static void compare(const char *name, int threads) { compare_with(name, threads, 1, FRAMES, WIDTH, HEIGHT); }

/* An animated GIF: GIF_FRAMES full-screen frames of 4 colours, a bar moving
 * over stripes. The codes stay 3 bits wide: a clear code before every two
 * pixels keeps the table from growing. */
#define GIF_W 40
#define GIF_H 30
#define GIF_FRAMES 5
static void make_gif(const char *name) {
  static const unsigned char header[] = {'G', 'I', 'F', '8', '9', 'a', GIF_W, 0, GIF_H, 0, 0x81, 0, 0,
                                         0, 0, 0, 255, 0, 0, 0, 160, 0, 40, 90, 255};
  static const unsigned char loop[] = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0',
                                       3, 1, 0, 0, 0};
  FILE *f = fopen(name, "wb");
  int frame;
  CHECK(f != NULL);
  if (f == NULL) return;
  fwrite(header, 1, sizeof header, f);
  fwrite(loop, 1, sizeof loop, f);
  for (frame = 0; frame < GIF_FRAMES; ++frame) {
    static const unsigned char gce[] = {0x21, 0xF9, 4, 0, 10, 0, 0, 0};
    static const unsigned char desc[] = {0x2C, 0, 0, 0, 0, GIF_W, 0, GIF_H, 0, 0, 2};
    unsigned char data[GIF_W * GIF_H * 2];
    unsigned long bits = 0;
    int nbits = 0, len = 0, i, at;
    fwrite(gce, 1, sizeof gce, f);
    fwrite(desc, 1, sizeof desc, f);
    for (i = 0; i <= GIF_W * GIF_H; ++i) {
      const int x = i % GIF_W, y = i / GIF_W;
      int codes[2], k, n = 0;
      if (i == GIF_W * GIF_H) {
        codes[n++] = 5; /* end of information */
      } else {
        if (i % 2 == 0) codes[n++] = 4; /* clear */
        codes[n++] = (x >= frame * 8 && x < frame * 8 + 6) ? 3 : (y / 5 + x / 10) % 3;
      }
      for (k = 0; k < n; ++k) {
        bits |= (unsigned long)codes[k] << nbits;
        nbits += 3;
        while (nbits >= 8) {
          data[len++] = (unsigned char)(bits & 255);
          bits >>= 8;
          nbits -= 8;
        }
      }
    }
    if (nbits > 0) data[len++] = (unsigned char)bits;
    for (at = 0; at < len; at += 255) {
      const int n = len - at < 255 ? len - at : 255;
      fputc(n, f);
      fwrite(data + at, 1, (size_t)n, f);
    }
    fputc(0, f);
  }
  fputc(0x3B, f);
  fclose(f);
}

/* The bytes of the output a host wrote alone, for the checks that its
 * settings took effect; the count, -1 when it cannot be read. */
static long serial_bytes(const char *name, unsigned char **data) {
  char file[128];
  path(file, sizeof file, name, SERIAL);
  return file_bytes(file, data);
}

static int holds(const unsigned char *data, long n, const unsigned char *what, int len) {
  long i;
  for (i = 0; i + len <= n; ++i)
    if (memcmp(data + i, what, (size_t)len) == 0) return 1;
  return 0;
}

/* What each setting does shows in the files one host wrote alone: MPEG-2
 * has a sequence extension and MPEG-1 none, Targa and SGI store their
 * compression in the header, level 9 and quality 30 make smaller files
 * than level 1 and quality 90, BEST and FAST JEX files differ. */
static void check_settings_took_effect(void) {
  static const unsigned char extension[] = {0, 0, 1, 0xB5};
  unsigned char *a, *b;
  long na, nb;
  na = serial_bytes("mpeg2_%d.mpg", &a);
  nb = serial_bytes("mpeg1_%d.mpg", &b);
  CHECK(na > 0 && holds(a, na, extension, 4));
  CHECK(nb > 0 && !holds(b, nb, extension, 4));
  free(a), free(b);
  na = serial_bytes("rle%d.tga", &a);
  nb = serial_bytes("raw%d.tga", &b);
  CHECK(na > 2 && a[2] == 10);
  CHECK(nb > 2 && b[2] == 2);
  free(a), free(b);
  na = serial_bytes("sgi_rle%d.sgi", &a);
  nb = serial_bytes("sgi_raw%d.sgi", &b);
  CHECK(na > 2 && a[2] == 1);
  CHECK(nb > 2 && b[2] == 0);
  free(a), free(b);
  na = serial_bytes("level1_%d.png", &a);
  nb = serial_bytes("level9_%d.png", &b);
  CHECK(na > 0 && nb > 0 && nb < na);
  free(a), free(b);
  na = serial_bytes("q90_%d.jpg", &a);
  nb = serial_bytes("q30_%d.jpg", &b);
  CHECK(na > 0 && nb > 0 && nb < na);
  free(a), free(b);
  na = serial_bytes("gif_best%d.jex", &a);
  nb = serial_bytes("gif_fast%d.jex", &b);
  CHECK(na > 0 && nb > 0 && (na != nb || memcmp(a, b, (size_t)na) != 0));
  free(a), free(b);
}

/* The files of the settings jobs: those the hosts wrote side by side are
 * those one host wrote alone. MPEG stores whole macroblocks of 16 rows. */
static void compare_options(const struct job *jobs, int count, int threads) {
  int i;
  for (i = 0; i < count; ++i) {
    const int gif = jobs[i].movie != NULL, mpeg = jobs[i].set.format == 11;
    const int frames = gif ? GIF_FRAMES : jobs[i].set.pictures > 0 ? jobs[i].set.pictures : FRAMES;
    const int height = gif ? GIF_H : mpeg ? (HEIGHT + 15) / 16 * 16 : HEIGHT;
    compare_with(jobs[i].output, threads, SERIAL, frames, gif ? GIF_W : WIDTH, height);
  }
}

/* The sources: a BMP sequence with a moving bar over a gradient, a movie
 * made of it (FFV1, decoded with the thread count too) and a tone. */
static void make_sources(void) {
  Qimg *img = ZeloImgAlloc();
  unsigned char *px = malloc(WIDTH * HEIGHT * 3);
  char name[128];
  static const struct job movie = {"movie.avi", "FFV1", NULL, 0, 0, {0}};
  int f, x, y;
  for (f = 0; f < FRAMES; ++f) {
    for (y = 0; y < HEIGHT; ++y)
      for (x = 0; x < WIDTH; ++x) {
        unsigned char *p = px + (y * WIDTH + x) * 3;
        const int bar = x >= f * 8 && x < f * 8 + 12;
        p[0] = (unsigned char)(bar ? 250 : x * 2);
        p[1] = (unsigned char)(bar ? 30 : y * 3);
        p[2] = (unsigned char)((x * y + f * 17) & 255);
      }
    ZeloImgSetPixels(img, WIDTH, HEIGHT, 24, px, NULL);
    snprintf(name, sizeof name, "%s/seq%03d.bmp", dir, f);
    CHECK_INT(ZeloImgSave(img, name), RES_OK);
  }
  free(px);
  ZeloImgFree(img);
  CHECK_INT(convert(&movie, 0), RES_OK);
  path(name, sizeof name, "tone.wav", 0);
  CHECK(write_tone_wav(name, 22050, 22050, 8000.0, 440.0));
  path(name, sizeof name, "anim.gif", 0);
  make_gif(name);
}

int main(void) {
  static const int counts[] = {1, 2, 8};
  size_t c, i;
  strcpy(dir, "/tmp/zelo-threads-XXXXXX");
  if (mkdtemp(dir) == NULL) return 1;
  setenv("ZELO_THREADS", "1", 1);
  CHECK(ZeloEnableMPEG2() == ZELO_TRUE);
  make_sources();
  /* The settings jobs written by one host alone: what the hosts side by
   * side must write. */
  for (i = 0; i < (size_t)COUNT(first_options); ++i) CHECK_INT(convert(&first_options[i], SERIAL), RES_OK);
  for (i = 0; i < (size_t)COUNT(second_options); ++i) CHECK_INT(convert(&second_options[i], SERIAL), RES_OK);
  check_settings_took_effect();
  for (c = 0; c < sizeof counts / sizeof counts[0]; ++c) {
    char n[8];
    pthread_t a, b, q;
    struct host ha = {first_host, COUNT(first_host), counts[c], 0, first_options, COUNT(first_options)};
    struct host hb = {second_host, COUNT(second_host), counts[c], 0, second_options, COUNT(second_options)};
    struct asking asking = {0, 0};
    /* The count is read when an output opens: set while no thread runs. */
    snprintf(n, sizeof n, "%d", counts[c]);
    setenv("ZELO_THREADS", n, 1);
    hosts_done = 0;
    pthread_create(&q, NULL, asking_host, &asking);
    pthread_create(&a, NULL, converting_host, &ha);
    pthread_create(&b, NULL, converting_host, &hb);
    pthread_join(a, NULL);
    pthread_join(b, NULL);
    pthread_mutex_lock(&done_lock);
    hosts_done = 1;
    pthread_mutex_unlock(&done_lock);
    pthread_join(q, NULL);
    CHECK_INT(ha.failed + hb.failed, 0);
    CHECK(asking.asked >= 3);
    CHECK_INT(asking.differed, 0);
    if (counts[c] > 1) {
      for (i = 0; i < (size_t)COUNT(first_host); ++i) compare(first_host[i].output, counts[c]);
      for (i = 0; i < (size_t)COUNT(second_host); ++i) compare(second_host[i].output, counts[c]);
    }
    compare_options(first_options, COUNT(first_options), counts[c]);
    compare_options(second_options, COUNT(second_options), counts[c]);
  }
  if (failures == 0) {
    char cmd[96];
    snprintf(cmd, sizeof cmd, "rm -rf '%s'", dir);
    if (system(cmd) != 0) fprintf(stderr, "cannot remove %s\n", dir);
    printf("host threads: %d outputs at 1, 2 and 8 worker threads alike, %d with settings of their own as "
           "one host alone wrote them\n",
           COUNT(first_host) + COUNT(second_host), COUNT(first_options) + COUNT(second_options));
  } else {
    fprintf(stderr, "files kept in %s\n", dir);
  }
  return failures == 0 ? 0 : 1;
}
