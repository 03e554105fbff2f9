/* Host threads beside the library's own worker threads. Two host threads
 * convert different sources into the outputs whose coding runs on worker
 * threads (JEX FAST and BEST, AVI compressors, one with sound) while a third
 * asks for file information over and over, with the library set to 1, 2 and
 * 8 worker threads in turn. Every output must be the one-thread file byte
 * for byte and hold its ten pictures, and every answer of the information
 * calls the same. Built with ThreadSanitizer (make test-tsan) the run also
 * shows that no state is met by two threads unguarded. */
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
};

/* Every compressor the library offers, and JEX: with more than one thread
 * each codes on threads of its own (intra-only codecs several frames at
 * once, the others one encoder beside the caller). */
static const struct job first_host[] = {
    {"fast%d.jex", "FAST", NULL, 0, 0},
    {"best%d.jex", "BEST", NULL, 0, 0},
    {"mjpg%d.avi", "MJPG", NULL, 1, 0},
    {"mjpgrate%d.avi", "MJPG", NULL, 0, 200},
    {"hfyu%d.avi", "HFYU", NULL, 0, 0},
    {"ffvh%d.avi", "FFVH", NULL, 0, 0},
    {"ulrg%d.avi", "ULRG", NULL, 0, 0},
};
static const struct job second_host[] = {
    {"ffv1%d.avi", "FFV1", "movie.avi", 0, 0},
    {"cvid%d.avi", "cvid", "movie.avi", 0, 0},
    {"fmp4%d.avi", "FMP4", "movie.avi", 0, 0},
    {"zmbv%d.avi", "ZMBV", "movie.avi", 0, 0},
    {"mpng%d.avi", "MPNG", "movie.avi", 0, 0},
    {"movie%d.jex", "FAST", "movie.avi", 1, 0},
};
#define COUNT(a) (int)(sizeof a / sizeof a[0])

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
    if (block >= FRAMES) {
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
  if (strcmp(job->codec, "FAST") == 0 || strcmp(job->codec, "BEST") == 0)
    ZeloSetCodec(rec, 7, strcmp(job->codec, "FAST") == 0 ? 1 : 0);
  else
    ZeloSetCodec(rec, 6, (int32_t)ZeloMakeFourCC(job->codec));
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
};

static void *converting_host(void *arg) {
  struct host *h = arg;
  int i;
  for (i = 0; i < h->count; ++i)
    if (convert(&h->jobs[i], h->threads) != RES_OK) h->failed++;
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

/* The output of threads workers is the one-thread file, and holds FRAMES
 * pictures of WIDTH x HEIGHT. */
static void compare(const char *name, int threads) {
  char one[128], many[128];
  unsigned char *a, *b;
  long na, nb;
  ZeloFileInfo info;
  path(one, sizeof one, name, 1);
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
  CHECK_INT(info.frames, FRAMES);
  CHECK_INT(info.width, WIDTH);
  CHECK_INT(info.height, HEIGHT);
}

/* The sources: a BMP sequence with a moving bar over a gradient, a movie
 * made of it (FFV1, decoded with the thread count too) and a tone. */
static void make_sources(void) {
  Qimg *img = ZeloImgAlloc();
  unsigned char *px = malloc(WIDTH * HEIGHT * 3);
  char name[128];
  static const struct job movie = {"movie.avi", "FFV1", NULL, 0, 0};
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
}

int main(void) {
  static const int counts[] = {1, 2, 8};
  size_t c, i;
  strcpy(dir, "/tmp/zelo-threads-XXXXXX");
  if (mkdtemp(dir) == NULL) return 1;
  setenv("ZELO_THREADS", "1", 1);
  make_sources();
  for (c = 0; c < sizeof counts / sizeof counts[0]; ++c) {
    char n[8];
    pthread_t a, b, q;
    struct host ha = {first_host, COUNT(first_host), counts[c], 0};
    struct host hb = {second_host, COUNT(second_host), counts[c], 0};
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
  }
  if (failures == 0) {
    char cmd[96];
    snprintf(cmd, sizeof cmd, "rm -rf '%s'", dir);
    if (system(cmd) != 0) fprintf(stderr, "cannot remove %s\n", dir);
    printf("host threads: %d outputs at 1, 2 and 8 worker threads alike\n",
           COUNT(first_host) + COUNT(second_host));
  } else {
    fprintf(stderr, "files kept in %s\n", dir);
  }
  return failures == 0 ? 0 : 1;
}
