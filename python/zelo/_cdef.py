"""The declarations of include/zelo/zelo.h in the form cffi's parser takes.

cffi cannot read the header itself (macros, ``#pragma pack``, static
assertions), so the declarations are kept here, split by packing: the
records the header packs to 1 byte, the one it packs to 4 bytes, and the
rest.  The test suite compares every declaration, field offset, size and
constant here with the header through the C compiler, so the two cannot
drift apart unnoticed.
"""

# Records under #pragma pack(push, 1).
PACK1 = """
typedef struct QWaveFormat {
    uint16_t formatTag;
    uint16_t channels;
    uint32_t samplesPerSec;
    uint32_t avgBytesPerSec;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint16_t extraSize;
} QWaveFormat;

typedef struct QTextParam {
    uint8_t nameLen;
    char name[32];
    int32_t size;
    int32_t style;
    int32_t x, y;
    int32_t backIdx;
    int32_t foreIdx;
    int32_t shadowIdx;
    int32_t charSet;
    int32_t mode;
    int32_t back;
    int32_t fore;
    int32_t shadow;
    int32_t transp;
    int32_t resX, resY;
    int32_t extX, extY;
} QTextParam;
"""

# Records under #pragma pack(push, 4).
PACK4 = """
typedef struct ZeloFileInfo {
    char fileName[264];
    char description[128];
    double totalSize;
    int32_t hasPictures;
    int32_t picturesReadable;
    char videoCompression[128];
    int32_t frames;
    double videoDuration;
    double pictureSize;
    double frameRate;
    int32_t width;
    int32_t height;
    int32_t bytesPP;
    int32_t bpp;
    int32_t hasSound;
    int32_t soundReadable;
    char audioCompression[128];
    int32_t sampleFrames;
    double soundDuration;
    double pcmSize;
    double pcmRate;
    int32_t pcmChannels;
    int32_t pcmBits;
    int32_t pcmBlockAlign;
} ZeloFileInfo;
"""

# Everything else, in the header's order.
MAIN = """
typedef int32_t ZeloBool;

typedef struct ErrorInfo {
    int32_t Result;
    int32_t Category;
    int32_t Code;
} ErrorInfo;

void ZeloGetLastError(ErrorInfo *info);
void ZeloClearError(void);
void ZeloMakeErrorStr(const ErrorInfo *info, char *buf);
void ZeloCheckError(void);
void ZeloLogStart(const char *fileName, ZeloBool exportTrace);
void ZeloLogStop(void);

typedef struct Qimg {
    void *pixPtr;
    int32_t pixSize;
    int32_t resX;
    int32_t resY;
    int32_t bytesPP;
    int32_t bpp;
    uint8_t pal[256][3];
    int32_t hostPix;
} Qimg;

typedef struct Qsnd {
    uint8_t *SndData;
    int32_t allocated;
    int32_t samples;
    QWaveFormat format;
} Qsnd;

typedef struct ZeloCodecInfo {
    int32_t format;
    ZeloBool hasCodecs;
    int32_t codec;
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

void ZeloGetFileInfo(const char *fileName, ZeloFileInfo *info, ZeloBool sequence);
int32_t ZeloGetFrameTimes(const char *fileName, double *seconds, int32_t count);
int32_t ZeloGetStoredSound(const char *fileName, ZeloStoredSound *sound);
int32_t ZeloGetFileFmtID(const char *fileName);
int32_t ZeloCodecsInit(int32_t format, int32_t width, int32_t height, int32_t depth);
int32_t ZeloCodecsGetInfo(int32_t format, ZeloCodecInfo *info, int32_t index);

typedef struct ZeloFormatInfo {
    int32_t id;
    int32_t readCaps;
    int32_t writeCaps;
    char name[16];
    char description[96];
    char readExtensions[128];
    char writeExtensions[64];
} ZeloFormatInfo;
int32_t ZeloGetFormats(ZeloFormatInfo *formats, int32_t count);
int32_t ZeloTiffGetTag(const char *fileName, int32_t tag, void *buf, int32_t bufSize);

typedef struct ZeloRec ZeloRec;
typedef void (*ZeloSourceCB)(ZeloRec *rec, int32_t blockNum);
typedef void (*ZeloVideoFuncCB)(ZeloRec *rec, Qimg *img, int32_t frame);
typedef void (*ZeloAudioFuncCB)(ZeloRec *rec, Qsnd *snd, int32_t firstSample);
typedef void (*ZeloProgressCB)(ZeloRec *rec, int32_t state, int32_t doneFrames,
                               int32_t doneSamples);
typedef void (*ZeloErrorCB)(ZeloRec *rec, const char *fileName, int32_t *answer);

ZeloRec *ZeloAlloc(void);
void ZeloFree(ZeloRec *rec);
int32_t ZeloGetStatus(ZeloRec *rec);
double ZeloGetElapsedTime(ZeloRec *rec);
void ZeloMakeTimeStr(double seconds, char *buf);

int32_t ZeloSetOutputFile(ZeloRec *rec, const char *videoFile, const char *audioFile);
int32_t ZeloSetFrameRate(ZeloRec *rec, double fps, ZeloBool keepDuration);
int32_t ZeloSetResolution(ZeloRec *rec, int32_t width, int32_t height);
int32_t ZeloSetBpp(ZeloRec *rec, int32_t bpp);
int32_t ZeloEnableDithering(ZeloRec *rec, ZeloBool on);
int32_t ZeloForceCompatibility(ZeloRec *rec, ZeloBool on);
int32_t ZeloSetAudioFormat(ZeloRec *rec, int32_t rate, int32_t channels, int32_t bits);
int32_t ZeloSetCodec(ZeloRec *rec, int32_t format, int32_t codec);
int32_t ZeloSetQuality(ZeloRec *rec, int32_t format, int32_t quality);
int32_t ZeloSetKeyFrameRate(ZeloRec *rec, int32_t format, int32_t rate);
int32_t ZeloSetDataRate(ZeloRec *rec, int32_t format, int32_t rate);
struct ZeloList;
ZeloBool ZeloCodecDlg(ZeloRec *rec, int32_t format, int32_t width, int32_t height,
                      int32_t depth);
ZeloBool ZeloOutputDlg(ZeloRec *rec, struct ZeloList *list, const char *caption,
                       ZeloBool editable);
int32_t ZeloAviAddCustomInfo(ZeloRec *rec, const char *id, const char *value);
int32_t ZeloAviClearCustomInfo(ZeloRec *rec);
ZeloBool ZeloEnableMPEG2(void);
ZeloBool ZeloEnableLZW(void);
ZeloBool ZeloEnableFullGIF(void);
ZeloBool ZeloEnableRangeChecks(void);
ZeloBool ZeloEnableDamageWarnings(void);
ZeloBool ZeloEnableLargePictures(void);
ZeloBool ZeloEnableSmallPictures(void);
ZeloBool ZeloEnableAlpha(void);
ZeloBool ZeloEnableOggQuality(void);
ZeloBool ZeloEnableDetailedErrors(void);
ZeloBool ZeloEnableMediaFormats(void);
ZeloBool ZeloEnableShrinkOnLoad(void);

int32_t ZeloAssignVideoSource(ZeloRec *rec, ZeloSourceCB cb);
int32_t ZeloAssignAudioSource(ZeloRec *rec, ZeloSourceCB cb);
int32_t ZeloAssignVideoFunc(ZeloRec *rec, ZeloVideoFuncCB cb);
int32_t ZeloAssignAudioFunc(ZeloRec *rec, ZeloAudioFuncCB cb);
int32_t ZeloAssignProgress(ZeloRec *rec, ZeloProgressCB cb);
int32_t ZeloAssignError(ZeloRec *rec, ZeloErrorCB cb);

int32_t ZeloSrcSetFile(ZeloRec *rec, const char *fileName);
int32_t ZeloSrcSetImg(ZeloRec *rec, const Qimg *img);
int32_t ZeloSrcSetDIB(ZeloRec *rec, void *bitmap);
int32_t ZeloSrcSetPixels(ZeloRec *rec, const void *pixels, const void *palette,
                         int32_t width, int32_t height, int32_t bpp);
int32_t ZeloSrcSetFrameRate(ZeloRec *rec, double fps);
int32_t ZeloSrcSetDirection(ZeloRec *rec, int32_t direction);
int32_t ZeloSrcSetStart(ZeloRec *rec, int32_t start);
int32_t ZeloSrcSetLen(ZeloRec *rec, int32_t length);
int32_t ZeloSrcSetStartTime(ZeloRec *rec, double seconds);
int32_t ZeloSrcSetLenTime(ZeloRec *rec, double seconds);
int32_t ZeloSrcFinished(ZeloRec *rec);

int32_t ZeloConvert(ZeloRec *rec);
int32_t ZeloAbort(ZeloRec *rec);

typedef struct ZeloList ZeloList;
ZeloList *ZeloListAlloc(void);
void ZeloListFree(ZeloList *list);
int32_t ZeloListAdd(ZeloList *list, const char *patterns, int32_t filter);
void ZeloListGetName(ZeloList *list, int32_t index, char *name);
int32_t ZeloListGetFileCount(ZeloList *list);
int32_t ZeloListGetFrameCount(ZeloList *list);
int32_t ZeloListGetMaxRes(ZeloList *list, int32_t *width, int32_t *height, int32_t *bpp);
int32_t ZeloListGetSampleCount(ZeloList *list);
int32_t ZeloListGetAudioFormat(ZeloList *list, int32_t *rate, int32_t *channels,
                               int32_t *bits);
int32_t ZeloQuickConvert(const char *output, const char *pictures, const char *sounds,
                         int32_t width, int32_t height, double fps);

int32_t ZeloGetVideoFormat(ZeloRec *rec, int32_t format, int32_t width, int32_t height,
                           int32_t depth, int32_t *codec, int32_t *quality,
                           int32_t *dataRate, int32_t *keyFrameRate);
int32_t ZeloBayerGetHdr(const char *fileName, void *buf, int32_t bufSize);
int32_t ZeloAviGetCustomInfo(const char *fileName, const char *id, char *buf,
                             int32_t bufSize);
uint32_t ZeloMakeFourCC(const char *text);
void ZeloPixelReorder(void *in, int32_t inBpp, int32_t inOrder, void *out, int32_t count);
uint32_t ZeloRGB(uint8_t red, uint8_t green, uint8_t blue);
ZeloBool ZeloColorByName(const char *name, uint32_t *color);

struct _cairo;
struct _cairo_surface;
void ZeloImgGamma(Qimg *img, double red, double green, double blue);
void ZeloImgBrightness(Qimg *img, int32_t red, int32_t green, int32_t blue);
void ZeloImgContrast(Qimg *img, int32_t red, int32_t green, int32_t blue);
void ZeloImgWhiteBalance(Qimg *img, int32_t red, int32_t green, int32_t blue);
void ZeloImgSoften(Qimg *img);
void ZeloImgSharpen(Qimg *img);
void ZeloImgEdgeEnhance(Qimg *img);
void ZeloImgResize(Qimg *img, int32_t width, int32_t height);
void ZeloImgResample(Qimg *img, int32_t width, int32_t height);
void ZeloImgRemap(Qimg *img, const uint8_t *red, const uint8_t *green,
                  const uint8_t *blue);
void ZeloImgInsert(Qimg *dest, Qimg *src, int32_t x, int32_t y);
void ZeloImgBorder(Qimg *img, int32_t left, int32_t top, int32_t right,
                   int32_t bottom, uint32_t colour);
void ZeloImgAverageClear(void);
void ZeloImgAverageAdd(Qimg *img);
void ZeloImgAverageGet(Qimg *img);
Qimg *ZeloImgAlloc(void);
void ZeloImgFree(Qimg *img);
int32_t ZeloImgSkip(Qimg *img);
void ZeloImgCopy(Qimg *dest, const Qimg *src);
void ZeloImgGetInfo(const Qimg *img, int32_t *width, int32_t *height,
                    int32_t *bpp, int32_t *size, void **pixels,
                    void **palette);
void ZeloImgGetPixels(const Qimg *img, void *pixels, void *palette);
void ZeloImgSetPixels(Qimg *img, int32_t width, int32_t height, int32_t bpp,
                      const void *pixels, const void *palette);
void ZeloImgGetPixelRGB(const Qimg *img, int32_t x, int32_t y, int32_t *red,
                        int32_t *green, int32_t *blue);
int32_t ZeloImgLoad(Qimg *img, const char *fileName, int32_t frame);
int32_t ZeloImgLoadForSize(Qimg *img, const char *fileName, int32_t frame, int32_t width, int32_t height);
int32_t ZeloImgSave(Qimg *img, const char *fileName);
int32_t ZeloImgSaveEx(Qimg *img, const char *fileName, int32_t codec,
                      int32_t quality);
int32_t ZeloBayerLoad(Qimg *img, const char *fileName, int32_t width,
                      int32_t height, int32_t colorOrMono, int32_t colorOrder);
void ZeloBayerToImg(Qimg *img, const void *pixels, int32_t width,
                    int32_t height, int32_t colorOrMono, int32_t colorOrder);
void ZeloClearCanvas(struct _cairo *dc, int32_t x, int32_t y, int32_t width,
                     int32_t height, uint32_t colour);
void ZeloImgShow(Qimg *img, struct _cairo *dc, int32_t x, int32_t y);
void ZeloImgShowInRect(Qimg *img, struct _cairo *dc, int32_t x, int32_t y,
                       int32_t boxWidth, int32_t boxHeight, ZeloBool force);
struct _cairo_surface *ZeloImgToDIB(const Qimg *img);
int32_t ZeloReleaseDIB(struct _cairo_surface *bitmap);
void *ZeloImgToDIBWin3(const Qimg *img);
ZeloBool ZeloReleaseDIBWin3(void *dib);
void ZeloDIBToImg(Qimg *img, struct _cairo_surface *bitmap);

Qsnd *ZeloSndAlloc(void);
void ZeloSndFree(Qsnd *snd);
void ZeloSndGetInfo(Qsnd *snd, int32_t *rate, int32_t *channels, int32_t *bits,
                    int32_t *byteSize, void **samples);
void ZeloSndGetSamples(Qsnd *snd, void *buf);
void ZeloSndSetSamples(Qsnd *snd, int32_t rate, int32_t channels, int32_t bits,
                       const void *samples);
QTextParam *ZeloTextAlloc(void);
void ZeloTextFree(QTextParam *param);
void ZeloTextSetFont(QTextParam *param, const char *name, int32_t size, int32_t style);
void ZeloTextSetColor(QTextParam *param, uint32_t fore, uint32_t shadow, uint32_t back,
                      ZeloBool transp);
void ZeloTextShadow(QTextParam *param, int32_t mode, int32_t x, int32_t y);
void ZeloTextGetExtents(QTextParam *param, const char *text, int32_t *width,
                        int32_t *height);
void ZeloTextOut(Qimg *img, QTextParam *param, int32_t x, int32_t y, const char *text);
"""

# The header's constants the package uses (the test checks each value).
CONSTANTS = {
    "ZELO_TRUE": -1,
    "ZELO_FALSE": 0,
    "UNDEF": -1357902468,
    "RES_OK": 0,
    "RES_BAD_OUTPUT": 1,
    "RES_ABORTED": 2,
    "RES_EXCEPTION": 999,
    "RES_ERROR": 1000,
    "ERR_TEXT": 1,
    "ERR_TEXT2": 2,
    "ERR_EXCEPT": 3,
    "ERR_GEN": 4,
    "ERR_MEM": 5,
    "ERR_FILE": 6,
    "ERR_IMG": 7,
    "ERR_SND": 8,
    "ERR_AVI": 9,
    "ERR_AVIFILE": 10,
    "ERR_VFW": 11,
    "ERR_MVI": 12,
    "ERR_WAV": 13,
    "ERR_FF": 14,
    "ERR_JEX": 15,
    "ERR_UNI": 16,
    "ERR_FLIC": 17,
    "ERR_ACM": 19,
    "ERR_MM": 20,
    "MAX_CODE": 2147483647,
    "ZELO_STATE_IDLE": 0,
    "ZELO_STATE_PREPARING": 1,
    "ZELO_STATE_PALETTE": 2,
    "ZELO_STATE_SAVING": 3,
    "ZELO_ANSWER_CONTINUE": 0,
    "ZELO_ANSWER_STOP": 1,
    "ZELO_ANSWER_ABORT": 2,
    "ZELO_ANSWER_RETRY": 3,
    "ZELO_ANSWER_SKIP": 4,
    "LIST_ANY": 2147483647,
    "LIST_BY_EXT": 0x70000000,
    "ZELO_TEXT_BOLD": 1,
    "ZELO_TEXT_ITALIC": 2,
    "ZELO_TEXT_UNDERLINE": 4,
    "ZELO_TEXT_STRIKEOUT": 8,
    "ZELO_VERSION_MAJOR": 2,
}

UNDEF_REAL = -1357902468.0
HEADER_VERSION = "2.3.4"
