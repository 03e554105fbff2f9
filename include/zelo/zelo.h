/*
 * ZELO 2.3.4 - media conversion library, public C interface.
 *
 * Every export has C linkage. Integers are 32-bit, reals are doubles,
 * booleans are 32-bit with true returned as -1 (any non-zero value is true
 * on input). Texts are zero-terminated 8-bit strings; output texts are
 * copied into buffers the host provides.
 */
#ifndef ZELO_ZELO_H
#define ZELO_ZELO_H

#include <stdint.h>
#include <stddef.h>

/* The version of this header (the library's own is ZELO_VERSION_STRING too). */
#define ZELO_VERSION_MAJOR 2
#define ZELO_VERSION_MINOR 3
#define ZELO_VERSION_PATCH 4
#define ZELO_VERSION_STRING "2.3.4"

#if defined(_WIN32) && !defined(_WIN64)
#define ZELO_CALL __stdcall
#else
#define ZELO_CALL
#endif

#if defined(_WIN32)
#if defined(ZELO_BUILDING)
#define ZELO_API __declspec(dllexport)
#else
#define ZELO_API __declspec(dllimport)
#endif
#else
#define ZELO_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* 32-bit boolean: true = -1. */
typedef int32_t ZeloBool;
#define ZELO_TRUE (-1)
#define ZELO_FALSE 0

/* "Not found / not set / no handle" everywhere in the library. */
#define UNDEF ((int32_t)-1357902468) /* 0xAF100D7C */
#define UNDEF_REAL (-1357902468.0)

/* Result codes of ErrorInfo.Result. */
#define RES_OK 0
#define RES_BAD_OUTPUT 1
#define RES_ABORTED 2
#define RES_EXCEPTION 999
#define RES_ERROR 1000

/* Error categories. */
#define ERR_TEXT 1
#define ERR_TEXT2 2
#define ERR_EXCEPT 3
#define ERR_GEN 4
#define ERR_MEM 5
#define ERR_FILE 6
#define ERR_IMG 7
#define ERR_SND 8
#define ERR_AVI 9
#define ERR_AVIFILE 10
#define ERR_VFW 11
#define ERR_MVI 12
#define ERR_WAV 13
#define ERR_FF 14
#define ERR_JEX 15
#define ERR_UNI 16
#define ERR_FLIC 17
#define ERR_ACM 19
#define ERR_MM 20

/* Code carried by every text error. */
#define MAX_CODE 2147483647

/* Outcome of the last framed export. */
typedef struct ErrorInfo {
    int32_t Result;
    int32_t Category;
    int32_t Code;
} ErrorInfo;

/* --- Frame and error report --------------------------------------------- */

/* What holds for every export below unless its comment says otherwise:
 *
 * Failure. Exports returning int32_t status return the Result of the call
 * (RES_OK 0 on success, RES_ERROR 1000 with a category and code, RES_EXCEPTION
 * 999 for a fault such as a null or foreign address); the others return the
 * failure value their comment names (NULL, 0, UNDEF) or nothing. Either way
 * the outcome of the call is in the last-error record: read it with
 * ZeloGetLastError right after the call (the next export overwrites it) and
 * turn it into text with ZeloMakeErrorStr. ZeloGetLastError, ZeloMakeErrorStr,
 * ZeloCheckError, ZeloGetStatus, ZeloMakeFourCC, ZeloRGB, the trace log and
 * the two process-wide switches leave the record alone.
 *
 * Pending errors. An error stays pending after the call that raised it
 * until a later call completes work of the library: an export that raises
 * nothing of its own (a setter such as ZeloSetBpp or ZeloTextShadow, a
 * ZeloSndSetSamples that only copies) reports that earlier error again, with
 * RES_ERROR. Read the outcome right after each call; a host that goes on
 * after a failure calls ZeloClearError first, so that the next call reports
 * only its own outcome.
 *
 * Input. Texts, pixels, palettes and tables the host passes are read during
 * the call only; what the library needs later it copies, so the host may
 * free or reuse them as soon as the call returns. Records the host hands in
 * (Qimg, Qsnd, QTextParam, ZeloFileInfo, ZeloCodecInfo) are read or filled
 * in place and stay the host's.
 *
 * Ownership. What an ...Alloc export returns belongs to the host until the
 * matching ...Free: ZeloAlloc/ZeloFree, ZeloImgAlloc/ZeloImgFree,
 * ZeloSndAlloc/ZeloSndFree, ZeloTextAlloc/ZeloTextFree,
 * ZeloListAlloc/ZeloListFree; never free() them. Blocks still held when the
 * library unloads are listed in the trace log and released. A record an
 * ...Alloc export makes inside a callback is the host's too: a run that
 * fails afterwards leaves it, and the pixels the exports gave it, alone.
 *
 * Released and foreign addresses. Every record and handle is checked
 * against the library's own table before anything reads or writes it. A
 * conversion record, list, image, sound or text style that was given back
 * already, or an address that names no record of the kind the export takes
 * (a record of another kind, memory of the host's where the record is
 * opaque), is refused untouched with Result 999, as any address that names
 * no record; given back a second time, it fails with Result 1000 (category
 * ERR_MEM, code 2, "Memory manager fault."). Images, sounds and text styles
 * the host made itself are taken as the host's. The memory of a released
 * record stays the library's and is reused by the next ...Alloc of its
 * kind, so a kept address never names memory the heap gave someone else,
 * but may name that next record once it exists.
 *
 * Output texts go into buffers the host provides; each export says the size
 * it needs. Lengths and sizes are in bytes unless stated otherwise.
 *
 * Threads. Every export takes one process-wide lock, so a host may call
 * any export from any thread: calls from several threads run one after
 * another, never at once. ZeloConvert and ZeloQuickConvert hold the lock
 * for the whole run, so a call from another thread waits until the run
 * ends; only ZeloAbort does not wait (see there). Callbacks run on the
 * thread that called ZeloConvert and may call the exports their comment
 * names on that thread. The last-error record is one for the process: the
 * Result an export returns is its own, but a host whose threads read
 * ZeloGetLastError must keep other threads' calls from coming between the
 * call and the read (a lock of the host's around both). The library's own
 * worker threads (JEX frames and AVI compressors coded while the next
 * pictures are read; as many as the environment variable ZELO_THREADS
 * says when an output opens, by default the cores) never call the host and
 * touch nothing a host call reads or writes; outputs are byte for byte
 * those of one thread. */

/* Copies the outcome of the last export into *info (NULL: nothing). */
ZELO_API void ZELO_CALL ZeloGetLastError(ErrorInfo *info);
/* Drops an error left pending by an earlier call and sets the last-error
 * record to RES_OK, 0, 0. Called from a callback during ZeloConvert it does
 * nothing: the run's own error state stays as it is. */
ZELO_API void ZELO_CALL ZeloClearError(void);
/* Writes the text of an outcome into buf: at most 1100 bytes with the
 * terminating zero (a longer text, such as a file error naming a long path,
 * is cut), so a buffer of 1100 bytes always does. */
ZELO_API void ZELO_CALL ZeloMakeErrorStr(const ErrorInfo *info, char *buf);
/* Message boxes. ZeloCheckError shows the message of the last export's
 * error (Result 1000; nothing otherwise) with the host program's name as
 * caption; a damaged guard word around the library's error state (a stray
 * write by the host) makes every framed export show "ZELO Memory Protection
 * Error." the same way. With a display the box is modal and blocks the
 * calling thread until it is closed. Without a display (no X server) nothing
 * is shown and nothing blocks: the message goes to the trace log
 * (ZeloLogStart), and is lost when no log runs. */
ZELO_API void ZELO_CALL ZeloCheckError(void);

/* --- Trace log ------------------------------------------------------------ */

/* Starts a trace log; a name without a directory goes into the directory of
 * the host program (NULL or "": nothing). The name is copied. exportTrace
 * writes one line per export call. */
ZELO_API void ZELO_CALL ZeloLogStart(const char *fileName, ZeloBool exportTrace);
/* Ends the trace log and closes its file. */
ZELO_API void ZELO_CALL ZeloLogStop(void);

/* --- Image record --------------------------------------------------------- */

/* The in-memory picture. Rows are packed and stored top row first; pixel
 * (x, y) starts at byte (y * resX + x) * bytesPP. 8 bits: palette index;
 * 15 bits: 0RRRRRGGGGGBBBBB; 16 bits: RRRRRGGGGGGBBBBB; 24 bits: blue, green,
 * red; 32 bits: blue, green, red, 0. The palette holds blue, green, red
 * triples and is meaningful at 8 bits only.
 *
 * Pixels. The image exports give a record a pixel block of the library's
 * (hostPix 0); it belongs to the record and goes with ZeloImgFree or
 * ZeloImgSkip, also for a record the host allocated itself: empty such a
 * record with ZeloImgFree before it goes out of scope, or the block stays
 * until the library unloads. The library finds its blocks by address, so a
 * record must never be copied by assignment (two records, one block): use
 * ZeloImgCopy. A host may instead point pixPtr at memory of its own, set
 * hostPix non-zero and fill the geometry fields; the library never frees that
 * memory, which must live as long as the record points at it. Gamma,
 * brightness, contrast, white balance and remapping at 8 or 24 bits, and
 * ZeloImgInsert and ZeloTextOut into a 24-bit record change such pixels
 * in place. Operations that give the record a new size or depth
 * (ZeloImgBorder, ZeloImgSetPixels, ZeloImgCopy into it, ZeloImgLoad, those
 * enhancements at 15, 16 or 32 bits) give it a library block instead: hostPix
 * becomes 0, and the host's memory is left as it was and stays the host's.
 * Soften, sharpen, edge enhancement, resize, resample and ZeloTextOut at a
 * depth other than 24 refuse host pixels (Result 1000) and leave them
 * unchanged: copy them into a library record first (ZeloImgCopy). */
typedef struct Qimg {
    void *pixPtr;          /* pixel buffer */
    int32_t pixSize;       /* resX * resY * bytesPP */
    int32_t resX;          /* width in pixels */
    int32_t resY;          /* height in rows */
    int32_t bytesPP;       /* (bpp + 7) / 8 */
    int32_t bpp;           /* 8, 15, 16, 24 or 32 */
    uint8_t pal[256][3];   /* blue, green, red */
    int32_t hostPix;       /* non-zero: pixPtr belongs to the host */
} Qimg;

/* --- Sound record --------------------------------------------------------- */

/* The 18-byte WAVE format of a sound: little-endian, no padding. A stored
 * (compressed) format may be followed by extraSize bytes of codec data. */
#pragma pack(push, 1)
typedef struct QWaveFormat {
    uint16_t formatTag;      /* 1 = PCM */
    uint16_t channels;
    uint32_t samplesPerSec;  /* sample frames per second */
    uint32_t avgBytesPerSec;
    uint16_t blockAlign;     /* bytes per sample frame (PCM) or per coded block */
    uint16_t bitsPerSample;
    uint16_t extraSize;      /* bytes of codec data after these 18; 0 for PCM */
} QWaveFormat;
#pragma pack(pop)

/* A sound: interleaved little-endian samples. 8-bit PCM is unsigned (silence
 * 128), 16-bit PCM signed (silence 0). Bytes in use = samples x blockAlign.
 * SndData is always a block of the library's, released with the record
 * (ZeloSndFree) or by the conversion that handed the record out; a host never
 * frees it and never puts memory of its own there. */
typedef struct Qsnd {
    uint8_t *SndData;   /* the library's tracked block, or NULL */
    int32_t allocated;  /* bytes allocated for SndData */
    int32_t samples;    /* sample frames held */
    QWaveFormat format;
} Qsnd;

#if (defined(__cplusplus) && __cplusplus >= 201103L) || \
    (!defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
#ifdef __cplusplus
#define ZELO_SND_ASSERT(c, m) static_assert(c, m)
#else
#define ZELO_SND_ASSERT(c, m) _Static_assert(c, m)
#endif
ZELO_SND_ASSERT(sizeof(QWaveFormat) == 18, "QWaveFormat size");
ZELO_SND_ASSERT(offsetof(QWaveFormat, channels) == 2, "QWaveFormat.channels");
ZELO_SND_ASSERT(offsetof(QWaveFormat, samplesPerSec) == 4, "QWaveFormat.samplesPerSec");
ZELO_SND_ASSERT(offsetof(QWaveFormat, avgBytesPerSec) == 8, "QWaveFormat.avgBytesPerSec");
ZELO_SND_ASSERT(offsetof(QWaveFormat, blockAlign) == 12, "QWaveFormat.blockAlign");
ZELO_SND_ASSERT(offsetof(QWaveFormat, bitsPerSample) == 14, "QWaveFormat.bitsPerSample");
ZELO_SND_ASSERT(offsetof(QWaveFormat, extraSize) == 16, "QWaveFormat.extraSize");
#if UINTPTR_MAX == 0xFFFFFFFF
ZELO_SND_ASSERT(sizeof(Qsnd) == 32, "Qsnd size");
ZELO_SND_ASSERT(offsetof(Qsnd, allocated) == 4, "Qsnd.allocated");
ZELO_SND_ASSERT(offsetof(Qsnd, samples) == 8, "Qsnd.samples");
ZELO_SND_ASSERT(offsetof(Qsnd, format) == 12, "Qsnd.format");
#else
ZELO_SND_ASSERT(sizeof(Qsnd) == 40, "Qsnd size");
ZELO_SND_ASSERT(offsetof(Qsnd, allocated) == 8, "Qsnd.allocated");
ZELO_SND_ASSERT(offsetof(Qsnd, samples) == 12, "Qsnd.samples");
ZELO_SND_ASSERT(offsetof(Qsnd, format) == 16, "Qsnd.format");
#endif
#undef ZELO_SND_ASSERT
#endif

/* --- Formats and file information ------------------------------------------ */

/* What a file holds, filled by ZeloGetFileInfo (756 bytes; reals on 4-byte
 * offsets). Texts are zero-terminated and cut to fit their field. */
#pragma pack(push, 4)
typedef struct ZeloFileInfo {
    char fileName[264];
    char description[128];      /* format description */
    double totalSize;           /* bytes, summed over a numbered sequence */
    ZeloBool hasPictures;
    ZeloBool picturesReadable;
    char videoCompression[128];
    int32_t frames;
    double videoDuration;       /* seconds */
    double pictureSize;         /* bytes of the decoded pictures */
    double frameRate;
    int32_t width;
    int32_t height;
    int32_t bytesPP;
    int32_t bpp;
    ZeloBool hasSound;
    ZeloBool soundReadable;
    char audioCompression[128];
    int32_t sampleFrames;
    double soundDuration;       /* seconds */
    double pcmSize;             /* bytes */
    double pcmRate;             /* sample frames per second */
    int32_t pcmChannels;
    int32_t pcmBits;
    int32_t pcmBlockAlign;
} ZeloFileInfo;
#pragma pack(pop)

/* The sound of a file as it is stored, filled by ZeloGetStoredSound (32
 * bytes), where ZeloFileInfo gives the PCM format the sound is delivered in.
 * formatTag is the WAVE format tag (1 PCM, 3 IEEE float, 2 Microsoft ADPCM,
 * 0x55 MPEG layer III, 0xFFFE extensible ...), 0 for formats that store no
 * WAVE format (MPEG audio and program streams, Ogg Vorbis: their audio
 * compression name tells the codec); subFormat the tag an extensible format
 * names (1 PCM, 3 IEEE float), else formatTag; bitsPerSample the bits of each
 * stored sample (0 where samples have no fixed width) and validBits those
 * that carry sound. */
typedef struct ZeloStoredSound {
    int32_t formatTag;
    int32_t subFormat;
    int32_t channels;
    int32_t sampleRate;
    int32_t bitsPerSample;
    int32_t validBits;
    int32_t blockAlign;
    int32_t bytesPerSecond;
} ZeloStoredSound;

/* One codec of an output format, filled by ZeloCodecsGetInfo (196 bytes). */
typedef struct ZeloCodecInfo {
    int32_t format;
    ZeloBool hasCodecs;         /* -1 for formats 1, 6, 7, 9, 13, 14 and 15 */
    int32_t codec;              /* codec id (AVI: four-character code) */
    int32_t levelMin;
    int32_t levelMax;
    char description[128];
    ZeloBool qualityAdjustable;
    int32_t qualityDefault;
    int32_t qualityMin;
    int32_t qualityMax;
    ZeloBool dataRateAdjustable;
    int32_t dataRateDefault;
    int32_t dataRateMin;
    int32_t dataRateMax;
    ZeloBool keyFrameRateAdjustable;
    int32_t keyFrameRateDefault;
    int32_t keyFrameRateMin;
    int32_t keyFrameRateMax;
} ZeloCodecInfo;

/* Describes a file into the host's record (zeroed first; on failure it stays
 * zeroed and Result is 1000); with sequence true a numbered sequence starting
 * at fileName is summed up (every picture file that follows it). */
ZELO_API void ZELO_CALL ZeloGetFileInfo(const char *fileName, ZeloFileInfo *info, ZeloBool sequence);
/* How long each frame of an animation stands, for formats whose frames
 * carry their own delays (GIF): the first count frames' times in seconds
 * (a delay below 0.02 s counts as 0.1 s, as browsers show it) go into
 * seconds. Returns the number of frames of the file, 0 for a file whose
 * frames come at one constant rate (ZeloFileInfo.frameRate tells it) or
 * that cannot be described (then Result 1000). A conversion keeps each such
 * frame on screen for its own time at the output's frame rate. */
ZELO_API int32_t ZELO_CALL ZeloGetFrameTimes(const char *fileName, double *seconds, int32_t count);
/* The stored sound of a file into the host's record (zeroed first; all zero
 * for a file without sound). Returns the Result: 1000 when the file cannot
 * be described, as for ZeloGetFileInfo. */
ZELO_API int32_t ZELO_CALL ZeloGetStoredSound(const char *fileName, ZeloStoredSound *sound);
/* The format id an output name selects, or UNDEF when no writable format
 * claims its extension (also on failure). */
ZELO_API int32_t ZELO_CALL ZeloGetFileFmtID(const char *fileName);
/* Number of codecs a format offers for width x height x depth frames; 0 for
 * an unknown format or on failure. For AVI the library keeps its own copy of
 * the list until the next ZeloCodecsInit for AVI. */
ZELO_API int32_t ZELO_CALL ZeloCodecsInit(int32_t format, int32_t width, int32_t height, int32_t depth);
/* Fills the host's record (zeroed first) for codec number index (from 1) of
 * the format; AVI reads the list of the last ZeloCodecsInit for AVI. */
ZELO_API int32_t ZELO_CALL ZeloCodecsGetInfo(int32_t format, ZeloCodecInfo *info, int32_t index);
/* One file format the library reads or writes, filled by ZeloGetFormats
 * (316 bytes). Texts end with a zero byte. */
typedef struct ZeloFormatInfo {
    int32_t id;                 /* the format id the other exports take */
    int32_t readCaps;           /* ZELO_FORMAT_* bits as read, 0: not read */
    int32_t writeCaps;          /* ZELO_FORMAT_* bits as written, 0: not written */
    char name[16];              /* short lower-case name: "tga", "jpeg", "mpeg" */
    char description[96];       /* what it holds: "Truevision Targa" */
    char readExtensions[128];   /* the extensions whose files are read as this
                                   format, blank-separated: ".jpg .jpeg .jif" */
    char writeExtensions[64];   /* the extensions that select its writer
                                   (ZeloGetFileFmtID), the one a new file
                                   gets first: ".ppm .pnm" */
} ZeloFormatInfo;
/* Capability bits of ZeloFormatInfo (those of the library's format tables). */
#define ZELO_FORMAT_STILL 0x01      /* single still pictures */
#define ZELO_FORMAT_FRAMES 0x02     /* several frames in one file */
#define ZELO_FORMAT_SOUND_ONLY 0x04 /* sound only */
#define ZELO_FORMAT_PICTURES 0x08   /* carries pictures */
#define ZELO_FORMAT_SOUND 0x10      /* carries sound */
/* An addition of this version, beyond the 115 exports of the interface: the
 * formats of the library, by id, into formats[0 .. count-1] (as many as
 * fit; formats may be NULL when count is 0). Returns how many formats there
 * are, whatever count is: call it with (NULL, 0) for the number first.
 * Formats a process-wide switch adds are listed once it is on. A negative
 * count fails with Result 1000 (ERR_GEN, 1, "Out of range."), NULL formats
 * with a positive count with Result 999; both return 0. */
ZELO_API int32_t ZELO_CALL ZeloGetFormats(ZeloFormatInfo *formats, int32_t count);
/* Copies the tag's first value (the whole value of a stored blob), little-
 * endian, of a TIFF file's first directory into buf, cut to bufSize bytes and
 * not zero-terminated (buf may be NULL); returns the bytes that fit (at most
 * bufSize, so 0 with bufSize 0), 0 when the tag is missing or on error. */
ZELO_API int32_t ZELO_CALL ZeloTiffGetTag(const char *fileName, int32_t tag, void *buf, int32_t bufSize);

/* --- Conversion record, output configuration, sources and callbacks -------- */

/* The conversion record: opaque to the host, which holds only its address. */
typedef struct ZeloRec ZeloRec;

/* Run states (ZeloGetStatus, the progress callback). */
#define ZELO_STATE_IDLE 0
#define ZELO_STATE_PREPARING 1
#define ZELO_STATE_PALETTE 2
#define ZELO_STATE_SAVING 3

/* Host callbacks. They run on the thread that called ZeloConvert, nested in
 * it, and may call the ZeloSrc... setters (source callbacks only), the image
 * and sound exports, ZeloGetStatus, ZeloGetElapsedTime and ZeloAbort. A
 * ZeloConvert from inside a callback is refused (Result 999); ZeloFree,
 * ZeloSetResolution and ZeloSetBpp do nothing while the record converts; the
 * other setters of the record must not be called during its run. The
 * addresses a callback receives (img, snd, fileName)
 * are valid only until it returns.
 * A source callback describes its next block with the ZeloSrc... setters, or
 * calls ZeloSrcFinished, or sets nothing (which also ends that source). */
typedef void (ZELO_CALL *ZeloSourceCB)(ZeloRec *rec, int32_t blockNum);
/* img is the run's own record. The callback may change it in place, best
 * through the image exports, which manage its pixel block (ZeloImgSetPixels
 * and ZeloImgCopy copy into it). ZeloImgSkip(img), or any image left without
 * pixels, drops the frame and the library releases the old block. Memory
 * that is not the record's (the host's own pixels with hostPix set, or the
 * block of another record) put into pixPtr is copied into the record's own
 * block when the callback returns and is not touched again: it stays its
 * owner's and may be freed after the callback. An image whose fields no
 * longer describe its block is dropped with a warning. */
typedef void (ZELO_CALL *ZeloVideoFuncCB)(ZeloRec *rec, Qimg *img, int32_t frame);
/* snd is the run's own record: change its samples in place (through
 * SndData, or ZeloSndSetSamples), never free it. SndData NULL or samples 0
 * drops the buffer, and the library releases the block. Any other address
 * put into SndData (the host's memory, another record's block) is not taken:
 * the buffer is dropped, the run's block released, and that memory stays its
 * owner's. A buffer claiming more samples than its block holds is dropped
 * with a warning. */
typedef void (ZELO_CALL *ZeloAudioFuncCB)(ZeloRec *rec, Qsnd *snd, int32_t firstSample);
/* Called at the start (state 1), between blocks and at the end (state 0) of
 * a run; may call ZeloAbort. */
typedef void (ZELO_CALL *ZeloProgressCB)(ZeloRec *rec, int32_t state, int32_t doneFrames,
                                         int32_t doneSamples);
/* A source failed to load; fileName is the library's (copy it to keep it),
 * and ZeloGetLastError tells the failure. *answer (preset to 1) decides: 0 go
 * on with what was loaded, 1 stop and delete the output, 2 stop and keep it,
 * 3 try the load again, 4 skip the rest of this block. */
typedef void (ZELO_CALL *ZeloErrorCB)(ZeloRec *rec, const char *fileName, int32_t *answer);

/* Error callback answers. */
#define ZELO_ANSWER_CONTINUE 0
#define ZELO_ANSWER_STOP 1
#define ZELO_ANSWER_ABORT 2
#define ZELO_ANSWER_RETRY 3
#define ZELO_ANSWER_SKIP 4

/* A new record with its defaults (320 x 240, 24 bits, 30 frames per second,
 * PCM 44100 Hz stereo 16 bits), or NULL. The host's until ZeloFree. */
ZELO_API ZeloRec *ZELO_CALL ZeloAlloc(void);
/* Releases a record of ZeloAlloc (NULL: nothing); a record that is
 * converting is left alone (Result 0). Callbacks registered on it are only
 * forgotten. */
ZELO_API void ZELO_CALL ZeloFree(ZeloRec *rec);
/* The run state (ZELO_STATE_...); 0 on failure. */
ZELO_API int32_t ZELO_CALL ZeloGetStatus(ZeloRec *rec);
/* Seconds since the run started (during a run) or that the last run took;
 * 0 on failure. */
ZELO_API double ZELO_CALL ZeloGetElapsedTime(ZeloRec *rec);
/* Writes seconds as hh:mm:ss and a terminating zero into buf: 16 bytes hold
 * every answer. Seconds outside 0 to under 3.6e12 (negative, infinite,
 * undefined) write an empty text and fail (Result 1000). */
ZELO_API void ZELO_CALL ZeloMakeTimeStr(double seconds, char *buf);

/* Output configuration. Setters return the Result of the call. Format ids:
 * 1 TGA, 2 PCX, 3 BMP, 4 GIF, 5 FLIC, 6 AVI, 7 JEX, 8 JPEG, 9 PNG, 10 TIFF,
 * 11 MPEG, 12 WAV, 13 SGI, 14 RAS, 15 PNM, 16 BAY, 17 XPM, 18 MP2, 19 OGG. */
/* Both names are copied into the record (NULL counts as ""), each cut to its
 * first 255 characters: a longer path names another file. */
ZELO_API int32_t ZELO_CALL ZeloSetOutputFile(ZeloRec *rec, const char *videoFile, const char *audioFile);
ZELO_API int32_t ZELO_CALL ZeloSetFrameRate(ZeloRec *rec, double fps, ZeloBool keepDuration);
ZELO_API int32_t ZELO_CALL ZeloSetResolution(ZeloRec *rec, int32_t width, int32_t height);
ZELO_API int32_t ZELO_CALL ZeloSetBpp(ZeloRec *rec, int32_t bpp);
ZELO_API int32_t ZELO_CALL ZeloEnableDithering(ZeloRec *rec, ZeloBool on);
ZELO_API int32_t ZELO_CALL ZeloForceCompatibility(ZeloRec *rec, ZeloBool on);
ZELO_API int32_t ZELO_CALL ZeloSetAudioFormat(ZeloRec *rec, int32_t rate, int32_t channels, int32_t bits);
ZELO_API int32_t ZELO_CALL ZeloSetCodec(ZeloRec *rec, int32_t format, int32_t codec);
ZELO_API int32_t ZELO_CALL ZeloSetQuality(ZeloRec *rec, int32_t format, int32_t quality);
ZELO_API int32_t ZELO_CALL ZeloSetKeyFrameRate(ZeloRec *rec, int32_t format, int32_t rate);
ZELO_API int32_t ZELO_CALL ZeloSetDataRate(ZeloRec *rec, int32_t format, int32_t rate);
/* Option dialogs (modal, on the caller's thread). ZeloCodecDlg selects the
 * format and shows its options for frames of width x height x depth: true
 * when confirmed (also for formats without options). ZeloOutputDlg shows
 * the output settings on a copy of the record, previewing the list's files
 * (list may be NULL); editable enables its format and size groups; the
 * record changes only when the user confirms. Without a display both return
 * false at once with an error text (ZeloGetLastError). */
struct ZeloList;
ZELO_API ZeloBool ZELO_CALL ZeloCodecDlg(ZeloRec *rec, int32_t format, int32_t width, int32_t height,
                                         int32_t depth);
ZELO_API ZeloBool ZELO_CALL ZeloOutputDlg(ZeloRec *rec, struct ZeloList *list, const char *caption,
                                          ZeloBool editable);
/* Up to 16 AVI information chunks: a four-character id and a text, both
 * copied (the text cut to 255 characters). An id shorter than four
 * characters, an empty text or a 17th entry is ignored (Result 0). */
ZELO_API int32_t ZELO_CALL ZeloAviAddCustomInfo(ZeloRec *rec, const char *id, const char *value);
ZELO_API int32_t ZELO_CALL ZeloAviClearCustomInfo(ZeloRec *rec);
/* Process-wide switches; once on they stay on. Each returns true. */
ZELO_API ZeloBool ZELO_CALL ZeloEnableMPEG2(void);
ZELO_API ZeloBool ZELO_CALL ZeloEnableLZW(void);
/* GIF files read as other decoders read them (a process-wide switch, once
 * on it stays on; returns true). Off, every frame is an 8-bit picture on one
 * palette: colours of a frame that do not fit beside those still shown take
 * the nearest ones, the file ends at its trailer, and a file without image
 * data has no frame. On: a frame whose colours do not fit 256 entries
 * beside those still shown turns the canvas into 24 bits (that frame and the
 * ones after it come as 24-bit pictures in their true colours; composing
 * again from frame 1 starts at 8 bits); a GIF stream appended to the file
 * is read on as further frames with its own global colour table; a file
 * without image data gives one frame of its screen in the background
 * colour. */
ZELO_API ZeloBool ZELO_CALL ZeloEnableFullGIF(void);
/* Refuses values that 2.3.4 takes without a word: with it on, ZeloSetBpp
 * with a depth other than 8, 15, 16, 24 or 32 and ZeloSetResolution with a
 * width or height outside 4 to 4096 (1 to 65535 after ZeloEnableSmallPictures
 * and ZeloEnableLargePictures)
 * store nothing (they would ignore the
 * depth and clamp the size), and ZeloCodecsGetInfo with an index outside 1
 * to the count ZeloCodecsInit gives for the format (for AVI: the last
 * count) leaves the record zeroed (it would describe a made-up codec).
 * Each of these then fails with Result 1000, category ERR_GEN, code 1
 * ("Out of range."). The zelo program turns it on. */
ZELO_API ZeloBool ZELO_CALL ZeloEnableRangeChecks(void);
/* Movies and sound read from damaged files. Without this switch a movie or
 * sound file that ends before its headers say (a cut copy) or holds a
 * stretch of unreadable data is read as far as it goes without a word. With
 * it, the call that opened or read such a file reports a success whose
 * Category 1 and Code 2147483647 tell the damage, and ZeloMakeErrorStr gives
 * the reader's words ("data end early at frame 112 of 250"); a conversion
 * puts it to the error callback once per source block, with *answer preset
 * to 0 (go on), as it does for a picture from a damaged file. */
ZELO_API ZeloBool ZELO_CALL ZeloEnableDamageWarnings(void);
/* Extensions beyond the 115 exports of the interface; each changes what a
 * host sees only after it is called.
 *
 * ZeloEnableLargePictures: pictures larger than 4096 x 4096. Off, the
 * record's output size (ZeloSetResolution) is clamped to 4..4096 and the
 * JPEG, PNG, TIFF, SGI, Sun raster, PNM, XPM, AVI and MPEG writers refuse a
 * larger picture with "Invalid movie format." (ERR_FF, 1); the PNM reader
 * takes 4..4096 pixels on a side. On, sizes go up to 65535 on a side and to
 * what each format holds (JPEG 65500, AVI 32768 and 1 GiB a frame, MPEG-1
 * 4080, MPEG-2 4096 ...; an AVI compressor that cannot take the size leaves
 * the frames to another one, as for any size it refuses), a picture's bytes
 * to 2 GiB and what memory allows; a refusal is then a text
 * error (ERR_TEXT) that names the size and the limit: "Invalid movie format.
 * 70000 x 4000 is larger than PNG's limit of 65535 x 65535 pixels."
 *
 * ZeloEnableAlpha: transparency. Off, PNG files load without alpha, and PNG
 * and TIFF files are written as 8 or 24-bit colour. On, PNG files with
 * transparency (an alpha channel or a transparent colour) load as 32-bit
 * pictures whose fourth byte is the opacity (0 transparent, 255 opaque), and
 * the PNG and TIFF writers store a 32-bit picture's fourth byte as its alpha
 * (unassociated). A 32-bit picture whose fourth bytes are all 0 carries no
 * alpha (conversions write 0 there) and is written as 24-bit colour.
 *
 * ZeloEnableSmallPictures: pictures smaller than 4 x 4 (an addition of this
 * version). Off, the record's output size is clamped to at least 4 x 4, the
 * JPEG, PNG, TIFF, SGI, Sun raster, PNM, XPM, AVI and MPEG writers refuse a
 * smaller picture with "Invalid movie format." (ERR_FF, 1) and the PNM
 * reader does not take one. On, a picture may be as small as 1 x 1 pixel
 * everywhere (MPEG pads it to 16 x 16 as any size; an AVI compressor that
 * cannot take the size leaves the frames to another one). */
ZELO_API ZeloBool ZELO_CALL ZeloEnableLargePictures(void);
ZELO_API ZeloBool ZELO_CALL ZeloEnableAlpha(void);
ZELO_API ZeloBool ZELO_CALL ZeloEnableSmallPictures(void);
/* Beyond the library's defaults: ZeloSetQuality (record, 19, q) sets the
 * quality of Ogg Vorbis outputs, 0..100 for the encoder's 0.0 .. 1.0 (the
 * default is 40; the bit rate grows with it). Without this switch Ogg
 * outputs ignore the quality. */
ZELO_API ZeloBool ZELO_CALL ZeloEnableOggQuality(void);
/* Beyond the library's defaults: message texts (ZeloMakeErrorStr) add what
 * is known after the text they always have, in parentheses: the file and
 * the reason, such as "File not exist. (a.bmp)", "Cannot open image file.
 * (cut.jpg: Premature end of JPEG file)" or "AVI subsystem malfunction:
 * 2147762278 (clip.avi: not an AVI file)". */
ZELO_API ZeloBool ZELO_CALL ZeloEnableDetailedErrors(void);
/* Beyond the library's defaults: a conversion with an output size
 * (ZeloSetResolution) decodes a JPEG source picture reduced to 1/2, 1/4 or
 * 1/8 in the inverse DCT where that leaves at least twice the output size on
 * both sides, and averages it over exact areas to the output size, instead
 * of decoding it whole and resampling it: far less work, and pixels that
 * differ slightly (as close to the whole picture's). Pictures reach the
 * video function at the output size either way; other formats, and JPEG
 * pictures not that much larger than the output, load as before. */
ZELO_API ZeloBool ZELO_CALL ZeloEnableShrinkOnLoad(void);
/* Beyond the library's defaults: today's movie and sound files, read and
 * written on libavformat and libavcodec. Off, the format tables hold exactly
 * the formats 1 to 19. On, these follow them (ids are never reused):
 *   reading  20 MP4/MOV (.mp4 .m4v .mov .qt .3gp .3g2), 21 Matroska (.mkv
 *            .mka .mk3d), 22 WebM, 23 MPEG transport stream (.ts .mts .m2ts
 *            .m2t), 24 Windows Media / ASF (.wmv .asf), 25 FLV, 26 FLAC,
 *            27 Opus (.opus, and an Ogg file holding Opus whatever its
 *            name; Ogg Vorbis stays format 19), 28 AAC (.m4a .aac), 29 WMA,
 *            30 AIFF (.aif .aiff .aifc); MP3 is read as before (format 11).
 *            A file is taken by its first bytes before its name: one of
 *            these containers named otherwise (an MP4 movie named .avi, a
 *            FLAC song named .wav, no extension) is read and described as
 *            what it is; a name of the same container keeps its own format
 *            (a .wma file stays 29, a .mkv file holding WebM stays 21).
 *            Pictures come as 24 bits in the order shown, the rotation a
 *            phone records applied; sound as 16-bit PCM (more than 8
 *            channels mixed to 7.1), encoder delay and padding removed.
 *   writing  32 animated GIF (.gif; 8-bit pictures keep their palette,
 *            deeper ones get palettes of the writer's choosing; loops
 *            forever), 20 MP4 (H.264 and AAC, index at the front), 22 WebM
 *            (VP9 and Opus), 21 Matroska (FFV1 and FLAC; codec 1 H.264,
 *            2 VP9), 31 MP3 (.mp3), 26 FLAC. ZeloSetQuality 0..100 (100
 *            near lossless), ZeloSetDataRate in kilobytes per second and
 *            ZeloSetKeyFrameRate apply to 20, 21, 22 and 31 (quality only);
 *            odd sizes are padded to even ones by repeating the last column
 *            and row.
 * A file that cannot be read is refused with the reason and its name ("Cannot
 * open movie file. Moov atom not found: cut.mp4"); a damaged one is read as
 * far as it goes with a warning. */
ZELO_API ZeloBool ZELO_CALL ZeloEnableMediaFormats(void);

/* Callback registration (NULL unregisters): only the code address is kept,
 * on the record, until replaced; there is no user data pointer, the record's
 * address tells the host which conversion calls. */
ZELO_API int32_t ZELO_CALL ZeloAssignVideoSource(ZeloRec *rec, ZeloSourceCB cb);
ZELO_API int32_t ZELO_CALL ZeloAssignAudioSource(ZeloRec *rec, ZeloSourceCB cb);
ZELO_API int32_t ZELO_CALL ZeloAssignVideoFunc(ZeloRec *rec, ZeloVideoFuncCB cb);
ZELO_API int32_t ZELO_CALL ZeloAssignAudioFunc(ZeloRec *rec, ZeloAudioFuncCB cb);
ZELO_API int32_t ZELO_CALL ZeloAssignProgress(ZeloRec *rec, ZeloProgressCB cb);
ZELO_API int32_t ZELO_CALL ZeloAssignError(ZeloRec *rec, ZeloErrorCB cb);

/* Source setters: only inside a source callback, for the block it describes;
 * called at any other time they do nothing (Result 0). Everything they are
 * given is copied before they return: the host may free or reuse its name,
 * image, surface, pixels and palette at once. The library keeps its copy
 * (one per process) until the next setter of the kind or the end of the run. */
/* The name is copied. */
ZELO_API int32_t ZELO_CALL ZeloSrcSetFile(ZeloRec *rec, const char *fileName);
/* The image (pixels and palette) is copied; the host's record is untouched.
 * For a video source only: an audio source is given files. */
ZELO_API int32_t ZELO_CALL ZeloSrcSetImg(ZeloRec *rec, const Qimg *img);
/* A platform bitmap (an image surface, such as ZeloImgToDIB hands out): its
 * pixels are copied; the surface stays the host's. Video sources only. */
ZELO_API int32_t ZELO_CALL ZeloSrcSetDIB(ZeloRec *rec, void *bitmap);
/* pixels: width x height packed rows, top row first, as in Qimg; palette:
 * NULL or 768 bytes copied as the record's palette (blue, green, red
 * triples). Both are copied at once. Video sources only. */
ZELO_API int32_t ZELO_CALL ZeloSrcSetPixels(ZeloRec *rec, const void *pixels, const void *palette,
                                            int32_t width, int32_t height, int32_t bpp);
ZELO_API int32_t ZELO_CALL ZeloSrcSetFrameRate(ZeloRec *rec, double fps);
/* 1 forward, -1 backwards. */
ZELO_API int32_t ZELO_CALL ZeloSrcSetDirection(ZeloRec *rec, int32_t direction);
/* First frame or sample frame, counted from 0. */
ZELO_API int32_t ZELO_CALL ZeloSrcSetStart(ZeloRec *rec, int32_t start);
ZELO_API int32_t ZELO_CALL ZeloSrcSetLen(ZeloRec *rec, int32_t length);
ZELO_API int32_t ZELO_CALL ZeloSrcSetStartTime(ZeloRec *rec, double seconds);
ZELO_API int32_t ZELO_CALL ZeloSrcSetLenTime(ZeloRec *rec, double seconds);
ZELO_API int32_t ZELO_CALL ZeloSrcFinished(ZeloRec *rec);

/* --- Conversion run -------------------------------------------------------- */

/* Runs the conversion on the calling thread. Returns 0 finished, 1 invalid
 * output file, 2 aborted, 1000 error (see ZeloGetLastError), 999 fault (also
 * when another conversion runs in the process: one at a time). The record
 * and its callbacks must stay valid until it returns; the source copies of
 * the ZeloSrc... setters are released when it ends. */
ZELO_API int32_t ZELO_CALL ZeloConvert(ZeloRec *rec);
/* Asks the running conversion to stop; the output written so far stays.
 * Safe from a callback and from any thread: while a run on another thread
 * holds the library, it only sets the record's flag and returns 0 (999,
 * with nothing touched, for an address that names no live record), leaving
 * the last-error record alone. */
ZELO_API int32_t ZELO_CALL ZeloAbort(ZeloRec *rec);

/* --- File lists and quick convert ------------------------------------------ */

/* A list of file names gathered from wildcard patterns, with the media of
 * the accepted files summed up (opaque; read it with the getters). */
typedef struct ZeloList ZeloList;

/* Filters of ZeloListAdd: LIST_ANY takes every file without looking into it;
 * a value with bits of LIST_BY_EXT judges a file by its extension alone (with
 * further capability bits, the extension's format must have one of them);
 * any other value reads each file: 0 takes every readable file, capability
 * bits (1 still, 2 frames, 4 sound only, 8 pictures, 16 sound) must match the
 * file's format, and 1 or 8 demand decodable pictures, 4 or 16 decodable
 * sound. */
#define LIST_ANY 2147483647
#define LIST_BY_EXT 0x70000000

/* A new empty list, or NULL. The host's until ZeloListFree. */
ZELO_API ZeloList *ZELO_CALL ZeloListAlloc(void);
/* Releases a list of ZeloListAlloc with its names (NULL: nothing); any other
 * address is refused (Result 1000) and left alone. */
ZELO_API void ZELO_CALL ZeloListFree(ZeloList *list);
/* Adds the files of ";"-separated patterns (such as "frames/a*.bmp;b?.tga") and
 * returns how many were added. Each pattern's files are added sorted by
 * name, the patterns in the order given. As on the platform these patterns
 * come from, "*" and "?" match letters without regard to case, a final ".*"
 * also matches names without a dot ("*.*" is every file), and folders are
 * never listed. Names are full paths. */
ZELO_API int32_t ZELO_CALL ZeloListAdd(ZeloList *list, const char *patterns, int32_t filter);
/* Copies name number index (from 0) into name, or "" beyond the list; name
 * must hold the longest path plus its terminating zero (PATH_MAX, 4096 bytes
 * here); the text is not cut. */
ZELO_API void ZELO_CALL ZeloListGetName(ZeloList *list, int32_t index, char *name);
/* The counts below are 0 on failure; ZeloListGetMaxRes and
 * ZeloListGetAudioFormat return the Result, and none of their outputs may be
 * NULL. */
ZELO_API int32_t ZELO_CALL ZeloListGetFileCount(ZeloList *list);
/* Sum of the frames of the files with pictures. */
ZELO_API int32_t ZELO_CALL ZeloListGetFrameCount(ZeloList *list);
/* The largest picture (by area) and the highest depth (8 to 24); 4 x 4 x 8
 * without pictures. */
ZELO_API int32_t ZELO_CALL ZeloListGetMaxRes(ZeloList *list, int32_t *width, int32_t *height, int32_t *bpp);
/* Sum of the sample frames of the files with sound. */
ZELO_API int32_t ZELO_CALL ZeloListGetSampleCount(ZeloList *list);
/* The richest sound: rate 8000 to 44100, 1 or 2 channels, 8 or 16 bits. */
ZELO_API int32_t ZELO_CALL ZeloListGetAudioFormat(ZeloList *list, int32_t *rate, int32_t *channels,
                                                  int32_t *bits);
/* Converts the files of the picture patterns, then plays the files of the
 * sound patterns, one after another into output. Width, height (UNDEF: the
 * largest picture) and fps (UNDEF_REAL: the highest frame rate, 30 without
 * one). The texts are copied; the lists and the record it uses are its own
 * and released before it returns. Returns the conversion's Result (999 while
 * another quick convert or conversion runs; 1, with nothing done, when
 * output is NULL or empty). */
ZELO_API int32_t ZELO_CALL ZeloQuickConvert(const char *output, const char *pictures, const char *sounds,
                                            int32_t width, int32_t height, double fps);

/* --- More information ------------------------------------------------------ */

/* The settings a format will use for pictures of width x height x depth: the
 * codec, quality, data rate and key frame rate in effect with the record's
 * settings for that format (UNDEF where the format has none), written to the
 * four outputs (none may be NULL). An ordinary C function on this platform. */
ZELO_API int32_t ZELO_CALL ZeloGetVideoFormat(ZeloRec *rec, int32_t format, int32_t width, int32_t height,
                                              int32_t depth, int32_t *codec, int32_t *quality,
                                              int32_t *dataRate, int32_t *keyFrameRate);
/* Copies up to bufSize bytes (at most 1024) of a Bayer file's header into
 * buf (NULL only with bufSize 0); returns the count, 0 on failure. */
ZELO_API int32_t ZELO_CALL ZeloBayerGetHdr(const char *fileName, void *buf, int32_t bufSize);
/* The text of an AVI file's information chunk id ("ICMT", "INAM" ...):
 * returns its length; with a buffer, copies the text cut to bufSize - 1
 * characters and a terminating zero (never more than bufSize bytes). */
ZELO_API int32_t ZELO_CALL ZeloAviGetCustomInfo(const char *fileName, const char *id, char *buf,
                                                int32_t bufSize);
/* The first four characters, blank-padded, first character in the low byte;
 * 0 on failure. */
ZELO_API uint32_t ZELO_CALL ZeloMakeFourCC(const char *text);
/* Copies count pixels of 24 or 32 bits (a 32-bit input is packed to 24 bits
 * in place first, so in must be writable: count x 4 bytes) to out (count x 3
 * bytes) as 24-bit pixels with red and blue exchanged; order must be 0, other
 * orders and depths write nothing to out. */
ZELO_API void ZELO_CALL ZeloPixelReorder(void *in, int32_t inBpp, int32_t inOrder, void *out, int32_t count);
/* red + green * 256 + blue * 65536. */
ZELO_API uint32_t ZELO_CALL ZeloRGB(uint8_t red, uint8_t green, uint8_t blue);
/* The colour of a name, as ZeloRGB gives it, into *color (left alone when
 * the name is unknown): the names of the X11 colour database, which X pixmap
 * files use ("green" is 0,255,0), and the CSS names it lacks, with "web" and
 * "x11" forms for the four the two define differently ("web green" 0,128,0,
 * "web gray", "web maroon", "web purple"); any case, blanks ignored. Returns
 * false for an unknown name or a null pointer. An addition of this
 * version; like ZeloRGB it leaves the last-error record alone. */
ZELO_API ZeloBool ZELO_CALL ZeloColorByName(const char *name, uint32_t *color);

/* --- Image toolbox ------------------------------------------------------------
 * Images are Qimg records: from ZeloImgAlloc, or any record the host zeroes
 * itself (see Qimg for who owns the pixels). Operations work in place and
 * report through ZeloGetLastError (those returning int32_t also return the
 * Result). A record whose fields do not describe its pixels (unknown depth,
 * bytesPP not matching bpp, a size larger than the library's block) is
 * refused with Result 1000 before any pixel is touched.
 *
 * Platform handles on this platform (cairo):
 *   device context   cairo_t *            (the host's context; drawing replaces
 *                                          what the rectangle held)
 *   bitmap handle    cairo_surface_t *    (an image surface; those returned by
 *                                          ZeloImgToDIB go back through
 *                                          ZeloReleaseDIB)
 *   packed DIB       void *               (one heap block: 40-byte
 *                                          BITMAPINFOHEADER, colour table or
 *                                          bit masks, bottom-up rows padded to
 *                                          4 bytes; released only by
 *                                          ZeloReleaseDIBWin3)
 * Colours are 0x00BBGGRR (red in the low byte). */
struct _cairo;
struct _cairo_surface;

/* Enhancement: gamma per channel (1.0 = none); brightness, contrast and white
 * balance per channel as the image operations define them. */
ZELO_API void ZELO_CALL ZeloImgGamma(Qimg *img, double red, double green, double blue);
ZELO_API void ZELO_CALL ZeloImgBrightness(Qimg *img, int32_t red, int32_t green, int32_t blue);
ZELO_API void ZELO_CALL ZeloImgContrast(Qimg *img, int32_t red, int32_t green, int32_t blue);
ZELO_API void ZELO_CALL ZeloImgWhiteBalance(Qimg *img, int32_t red, int32_t green, int32_t blue);
ZELO_API void ZELO_CALL ZeloImgSoften(Qimg *img);
ZELO_API void ZELO_CALL ZeloImgSharpen(Qimg *img);
ZELO_API void ZELO_CALL ZeloImgEdgeEnhance(Qimg *img);
/* Nearest-pixel (8-bit stays 8-bit) and filtered (result 24 bits) scaling;
 * nothing when the size is the image's own. */
ZELO_API void ZELO_CALL ZeloImgResize(Qimg *img, int32_t width, int32_t height);
ZELO_API void ZELO_CALL ZeloImgResample(Qimg *img, int32_t width, int32_t height);
/* Three 256-byte tables: each channel's new value indexed by its old one
 * (copied; none may be NULL). */
ZELO_API void ZELO_CALL ZeloImgRemap(Qimg *img, const uint8_t *red, const uint8_t *green,
                                     const uint8_t *blue);
/* Copies src into dest with its top-left corner at (x, y), clipped; src is
 * only read. */
ZELO_API void ZELO_CALL ZeloImgInsert(Qimg *dest, Qimg *src, int32_t x, int32_t y);
/* Adds a border (each width clamped to 0..4096) in one colour; the image
 * becomes 24-bit when a border is added, and is left alone otherwise. */
ZELO_API void ZELO_CALL ZeloImgBorder(Qimg *img, int32_t left, int32_t top, int32_t right,
                                      int32_t bottom, uint32_t colour);

/* Frame averaging: one accumulator for the process, kept by the library
 * (ZeloImgAverageClear empties it; the images added are only read). */
ZELO_API void ZELO_CALL ZeloImgAverageClear(void);
ZELO_API void ZELO_CALL ZeloImgAverageAdd(Qimg *img);
/* Writes the 24-bit average of the images added so far into img (a library
 * block; free it with ZeloImgFree). */
ZELO_API void ZELO_CALL ZeloImgAverageGet(Qimg *img);

/* A new zeroed record, or NULL. The host's until ZeloImgFree. */
ZELO_API Qimg *ZELO_CALL ZeloImgAlloc(void);
/* Releases the pixels the library holds for the record and, when the library
 * allocated it, the record itself; a host record is only emptied (zeroed)
 * and host pixels (hostPix) are never freed. NULL: nothing. A record of
 * ZeloImgAlloc given back already is refused (Result 1000, ERR_MEM 2). */
ZELO_API void ZELO_CALL ZeloImgFree(Qimg *img);
/* Releases the pixels and zeroes the record, which stays allocated (in a
 * video function callback: drops the frame). */
ZELO_API int32_t ZELO_CALL ZeloImgSkip(Qimg *img);
/* Copies the pixels and palette of src into a new block of dest (dest's old
 * block is released or reused; host pixels of dest are left alone and dest
 * gets a library block); nothing when src has no pixels. */
ZELO_API void ZELO_CALL ZeloImgCopy(Qimg *dest, const Qimg *src);
/* Any output address may be NULL. size is width x height x bytes per pixel
 * (UNDEF beyond 31 bits). pixels and palette receive addresses inside the
 * record: the pixel block and the record's own 768 palette bytes. They stay
 * the record's (never free them) and are valid until the record's pixels
 * change or it is freed. */
ZELO_API void ZELO_CALL ZeloImgGetInfo(const Qimg *img, int32_t *width, int32_t *height,
                                       int32_t *bpp, int32_t *size, void **pixels,
                                       void **palette);
/* Copies width x height x bytes-per-pixel pixel bytes and 768 palette bytes
 * into the host's buffers (either may be NULL; each must hold its size). */
ZELO_API void ZELO_CALL ZeloImgGetPixels(const Qimg *img, void *pixels, void *palette);
/* (Re)allocates the record's library block for the geometry (bpp 8, 15, 16,
 * 24 or 32), then copies width x height x bytes per pixel from pixels and
 * 768 bytes from palette (either may be NULL: with no pixels the block's
 * bytes are undefined); the host's buffers are not kept. */
ZELO_API void ZELO_CALL ZeloImgSetPixels(Qimg *img, int32_t width, int32_t height, int32_t bpp,
                                         const void *pixels, const void *palette);
/* Red, green and blue (0..255) of pixel (x, y); -1, -1, -1 outside the image.
 * Output addresses may be NULL. */
ZELO_API void ZELO_CALL ZeloImgGetPixelRGB(const Qimg *img, int32_t x, int32_t y, int32_t *red,
                                           int32_t *green, int32_t *blue);

/* Picture frame (from 0) of any readable still, sequence or movie file, into
 * a library block of the record (free it with ZeloImgFree). */
ZELO_API int32_t ZELO_CALL ZeloImgLoad(Qimg *img, const char *fileName, int32_t frame);
/* ZeloImgLoad followed by ZeloImgResample to width x height (both above 0),
 * done faster: a JPEG picture whose sides 2, 4 or 8 divide is decoded at
 * 1/2, 1/4 or 1/8 of its size in the inverse DCT where that leaves at least
 * one and a half times width x height, and averaged over exact areas the
 * rest of the way (as faithful to the whole picture as resampling it, or
 * more); every other picture loads whole and is resampled. */
ZELO_API int32_t ZELO_CALL ZeloImgLoadForSize(Qimg *img, const char *fileName, int32_t frame,
                                              int32_t width, int32_t height);
/* Saves in the still format the extension selects. */
ZELO_API int32_t ZELO_CALL ZeloImgSave(Qimg *img, const char *fileName);
/* The same with a codec and a quality (UNDEF: the format's default). */
ZELO_API int32_t ZELO_CALL ZeloImgSaveEx(Qimg *img, const char *fileName, int32_t codec,
                                         int32_t quality);
/* A raw Bayer mosaic of width x height bytes from the start of a file, into
 * a library block of the record. colorOrMono 1: 8-bit grey, anything else
 * 24-bit colour. */
ZELO_API int32_t ZELO_CALL ZeloBayerLoad(Qimg *img, const char *fileName, int32_t width,
                                         int32_t height, int32_t colorOrMono, int32_t colorOrder);
/* The same from width x height mosaic bytes in memory (read during the call
 * only). */
ZELO_API void ZELO_CALL ZeloBayerToImg(Qimg *img, const void *pixels, int32_t width,
                                       int32_t height, int32_t colorOrMono, int32_t colorOrder);

/* Fills a rectangle of the context with one colour. The context stays the
 * host's; the library keeps no reference to it. */
ZELO_API void ZELO_CALL ZeloClearCanvas(struct _cairo *dc, int32_t x, int32_t y, int32_t width,
                                        int32_t height, uint32_t colour);
/* Draws the image with its top-left corner at (x, y); the image is only read. */
ZELO_API void ZELO_CALL ZeloImgShow(Qimg *img, struct _cairo *dc, int32_t x, int32_t y);
/* Fits the image into the box keeping its aspect ratio (an image that fits is
 * only centred unless force is true) and draws it; a resampled image keeps
 * its new size (a new library block; host pixels are refused then). */
ZELO_API void ZELO_CALL ZeloImgShowInRect(Qimg *img, struct _cairo *dc, int32_t x, int32_t y,
                                          int32_t boxWidth, int32_t boxHeight, ZeloBool force);
/* A new 24-bit image surface holding a copy of the image, or NULL. The
 * host's: release it with ZeloReleaseDIB. */
ZELO_API struct _cairo_surface *ZELO_CALL ZeloImgToDIB(const Qimg *img);
/* Releases a surface ZeloImgToDIB made: 1 done; 0, with nothing done, for
 * any other handle: one released already (every export refuses it then,
 * for at least the next 256 releases), or a surface of the host's, which
 * the host destroys itself. */
ZELO_API int32_t ZELO_CALL ZeloReleaseDIB(struct _cairo_surface *bitmap);
/* A packed DIB of the image at its own depth (15 bits as 16-bit BI_RGB,
 * 16 bits as BI_BITFIELDS 5-6-5), or NULL. One block, the host's: release it
 * with ZeloReleaseDIBWin3 only (not free()). */
ZELO_API void *ZELO_CALL ZeloImgToDIBWin3(const Qimg *img);
/* True when the block was one of the library's packed DIBs and is released;
 * false (nothing done) for any other address, NULL included. */
ZELO_API ZeloBool ZELO_CALL ZeloReleaseDIBWin3(void *dib);
/* Copies the pixels of a surface (8, 16, 24 or 32 bits) into a library block
 * of img; the surface stays the host's. A handle that is not a readable image
 * surface is refused with Result 1000 and img is left alone. */
ZELO_API void ZELO_CALL ZeloDIBToImg(Qimg *img, struct _cairo_surface *bitmap);

/* --- Sounds and text -------------------------------------------------------- */

/* Text style (101 bytes, packed). Colours are colour values: red in the low
 * byte, then green, then blue. The indices are the sprite's palette entries
 * of background, text and shadow. */
#pragma pack(push, 1)
typedef struct QTextParam {
    uint8_t nameLen;       /* face name: a length byte and up to 32 characters */
    char name[32];
    int32_t size;          /* points (96 pixels per inch) */
    int32_t style;         /* 1 bold, 2 italic, 4 underline, 8 strike-out */
    int32_t x, y;          /* shadow offset or outline thickness */
    int32_t backIdx;
    int32_t foreIdx;
    int32_t shadowIdx;
    int32_t charSet;       /* character set of 8-bit texts (0 Windows-1252) */
    int32_t mode;          /* 0 plain, 1 drop shadow, 2 outline */
    int32_t back;          /* background colour */
    int32_t fore;          /* text colour */
    int32_t shadow;        /* shadow and outline colour */
    ZeloBool transp;       /* the background is left out when drawing */
    int32_t resX, resY;    /* size of the last sprite made */
    int32_t extX, extY;    /* extent of the last text measured */
} QTextParam;
#pragma pack(pop)

#define ZELO_TEXT_BOLD 1
#define ZELO_TEXT_ITALIC 2
#define ZELO_TEXT_UNDERLINE 4
#define ZELO_TEXT_STRIKEOUT 8

/* A zeroed sound record, or NULL. The host's until ZeloSndFree. */
ZELO_API Qsnd *ZELO_CALL ZeloSndAlloc(void);
/* Releases the samples and the record of ZeloSndAlloc (NULL: nothing). Any
 * other record (one of the host's, or the one an audio function callback
 * receives) is refused (Result 1000) and left alone. */
ZELO_API void ZELO_CALL ZeloSndFree(Qsnd *snd);
/* Format, byte size (samples x channels x bytes per sample) and sample
 * address; any output may be NULL. The address is the record's block: never
 * free it; valid until the record's samples change or it is freed. */
ZELO_API void ZELO_CALL ZeloSndGetInfo(Qsnd *snd, int32_t *rate, int32_t *channels, int32_t *bits,
                                       int32_t *byteSize, void **samples);
/* Copies the byte size of the sound (ZeloSndGetInfo) into buf, which must
 * hold it; never more than the record's block holds. */
ZELO_API void ZELO_CALL ZeloSndGetSamples(Qsnd *snd, void *buf);
/* Makes the sound PCM of the given format and copies its byte size from
 * samples into the existing sample block (never beyond it); the sample count
 * and the block stay, nothing is allocated and samples is not kept. A record
 * without a block takes the format only. bits is 8, 16, 24 or 32; another
 * size, a rate or channel count of 0 or below, or a format the record cannot
 * hold is refused with (8, 4) "Invalid audio format." and changes nothing. */
ZELO_API void ZELO_CALL ZeloSndSetSamples(Qsnd *snd, int32_t rate, int32_t channels, int32_t bits,
                                          const void *samples);

/* A text style with its defaults (Arial 12 points, black on white,
 * transparent, no shadow, offsets 2, 2), or NULL. The host's until
 * ZeloTextFree. */
ZELO_API QTextParam *ZELO_CALL ZeloTextAlloc(void);
/* Releases a style of ZeloTextAlloc (NULL: nothing); any other address is
 * refused (Result 1000) and left alone. */
ZELO_API void ZELO_CALL ZeloTextFree(QTextParam *param);
/* Face name (first 32 characters, copied), size in points, style bits. */
ZELO_API void ZELO_CALL ZeloTextSetFont(QTextParam *param, const char *name, int32_t size, int32_t style);
ZELO_API void ZELO_CALL ZeloTextSetColor(QTextParam *param, uint32_t fore, uint32_t shadow, uint32_t back,
                                         ZeloBool transp);
/* mode 0 plain, 1 drop shadow, 2 outline (other values keep the mode); the
 * offsets (shadow offset or outline thickness in pixels) are taken from -1024
 * to 1024. An offset beyond that is refused with (4, 1) "Out of range." and
 * the record keeps its mode and offsets. */
ZELO_API void ZELO_CALL ZeloTextShadow(QTextParam *param, int32_t mode, int32_t x, int32_t y);
/* Width and height of the text in the style's font, in pixels. */
ZELO_API void ZELO_CALL ZeloTextGetExtents(QTextParam *param, const char *text, int32_t *width,
                                           int32_t *height);
/* Draws the text with its top-left corner at (x, y); the image becomes
 * 24-bit first when it is not (a new library block; host pixels of another
 * depth are refused). The text and the style are only read. */
ZELO_API void ZELO_CALL ZeloTextOut(Qimg *img, QTextParam *param, int32_t x, int32_t y, const char *text);

#ifdef __cplusplus
} /* extern "C" */
#endif

#if defined(__cplusplus) && __cplusplus >= 201103L
#define ZELO_STATIC_ASSERT(c, m) static_assert(c, m)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define ZELO_STATIC_ASSERT(c, m) _Static_assert(c, m)
#else
/* Before C11 and C++11: an array type of negative size where the layout is
 * wrong. */
#define ZELO_CAT_(a, b) a##b
#define ZELO_CAT(a, b) ZELO_CAT_(a, b)
#define ZELO_STATIC_ASSERT(c, m) typedef char ZELO_CAT(zelo_layout_check_, __LINE__)[(c) ? 1 : -1]
#endif

ZELO_STATIC_ASSERT(sizeof(ErrorInfo) == 12, "ErrorInfo layout");
ZELO_STATIC_ASSERT(sizeof(ZeloFileInfo) == 756, "ZeloFileInfo layout");
ZELO_STATIC_ASSERT(offsetof(ZeloFileInfo, totalSize) == 392, "ZeloFileInfo layout");
ZELO_STATIC_ASSERT(offsetof(ZeloFileInfo, videoCompression) == 408, "ZeloFileInfo layout");
ZELO_STATIC_ASSERT(offsetof(ZeloFileInfo, videoDuration) == 540, "ZeloFileInfo layout");
ZELO_STATIC_ASSERT(offsetof(ZeloFileInfo, width) == 564, "ZeloFileInfo layout");
ZELO_STATIC_ASSERT(offsetof(ZeloFileInfo, audioCompression) == 588, "ZeloFileInfo layout");
ZELO_STATIC_ASSERT(offsetof(ZeloFileInfo, soundDuration) == 720, "ZeloFileInfo layout");
ZELO_STATIC_ASSERT(offsetof(ZeloFileInfo, pcmBlockAlign) == 752, "ZeloFileInfo layout");
ZELO_STATIC_ASSERT(sizeof(ZeloStoredSound) == 32, "ZeloStoredSound layout");
ZELO_STATIC_ASSERT(sizeof(ZeloCodecInfo) == 196, "ZeloCodecInfo layout");
ZELO_STATIC_ASSERT(sizeof(ZeloFormatInfo) == 316, "ZeloFormatInfo layout");
ZELO_STATIC_ASSERT(offsetof(ZeloCodecInfo, qualityAdjustable) == 148, "ZeloCodecInfo layout");
ZELO_STATIC_ASSERT(offsetof(ZeloCodecInfo, keyFrameRateMax) == 192, "ZeloCodecInfo layout");
ZELO_STATIC_ASSERT(offsetof(Qimg, pixPtr) == 0, "Qimg layout");
ZELO_STATIC_ASSERT(sizeof(QTextParam) == 101, "QTextParam layout");
ZELO_STATIC_ASSERT(offsetof(QTextParam, size) == 33, "QTextParam layout");
ZELO_STATIC_ASSERT(offsetof(QTextParam, mode) == 65, "QTextParam layout");
ZELO_STATIC_ASSERT(offsetof(QTextParam, transp) == 81, "QTextParam layout");
ZELO_STATIC_ASSERT(offsetof(QTextParam, extY) == 97, "QTextParam layout");
#if UINTPTR_MAX == 0xFFFFFFFFu
ZELO_STATIC_ASSERT(offsetof(Qimg, pixSize) == 4, "Qimg layout");
ZELO_STATIC_ASSERT(offsetof(Qimg, bpp) == 20, "Qimg layout");
ZELO_STATIC_ASSERT(offsetof(Qimg, pal) == 24, "Qimg layout");
ZELO_STATIC_ASSERT(offsetof(Qimg, hostPix) == 792, "Qimg layout");
ZELO_STATIC_ASSERT(sizeof(Qimg) == 796, "Qimg layout");
#else
/* 64-bit: the pointer takes 8 bytes, every later field moves by 4. */
ZELO_STATIC_ASSERT(offsetof(Qimg, pixSize) == 8, "Qimg layout");
ZELO_STATIC_ASSERT(offsetof(Qimg, bpp) == 24, "Qimg layout");
ZELO_STATIC_ASSERT(offsetof(Qimg, pal) == 28, "Qimg layout");
ZELO_STATIC_ASSERT(offsetof(Qimg, hostPix) == 796, "Qimg layout");
ZELO_STATIC_ASSERT(sizeof(Qimg) == 800, "Qimg layout");
#endif

#endif /* ZELO_ZELO_H */
