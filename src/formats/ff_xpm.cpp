// X pixmaps through the image library's whole-file helpers, always at 24 bits.
#include "formats/format.h"
#include "formats/ff_xpm.h"

#include "formats/ffbasic.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "image/imgbasic.h"
#include "platform/imagelib.h"

namespace zelo {
namespace {
constexpr int32_t kLoc = 4850;  // raise sites of this unit: kLoc + n
}

// Reads the file twice. The first call passes 0 and only its width and height are used, to
// allocate a 24-bit image. The second call gets the image's pixel block through data.pixels and
// its size in bytes.
void XPMLoad(const std::string& name, Qimg* img) {
  Routine("FF_XPM.XPMLoad", [&] {
    CheckPtr(img);
    QXpmData data{};
    if (ReadXpm(name.c_str(), &data, 0) != 0) return ErrRaise(ERR_IMG, errc::img::kCannotOpen, kLoc + 1);
    Qimg& loaded = *img;  // a failure releases its pixels and clears the pointer
    _imgalloc_(&loaded, data.width, data.height, 24, kLoc + 2, "FF_XPM.XPMLoad.img");
    data.pixels = ImgPixels(&loaded);
    if (ReadXpm(name.c_str(), &data, loaded.pixSize) != 0) return ErrRaise(ERR_IMG, errc::img::kCannotOpen, kLoc + 3);
    // The geometry is set from what the second read reports, always at 24 bits, whatever depth the
    // file stores.
    ImgSetGeometry(&loaded, data.width, data.height, 24);
    ErrRaise(ERR_IMG, 0, kLoc + 4);
  });
}

void XPMSave(const std::string& name, Qimg* img) {
  Routine("FF_XPM.XPMSave", [&] {
    // Any existing file of that name is removed before anything is written.
    FDelete(name);
    QffInitData work;
    // The writer works on work.img, the image that FFInit prepares from img for this format, and
    // not on img itself; FFDone releases it afterwards.
    FFInit(FF_XPM, &work, img, 1);
    QXpmData data{};
    data.width = work.img->resX;
    data.height = work.img->resY;
    data.pixels = ImgPixels(work.img);
    if (WriteXpm(name.c_str(), &data) != 0) return ErrRaise(ERR_IMG, errc::img::kCannotCreate, kLoc + 10);
    FFDone(&work);
    ErrRaise(ERR_IMG, 0, kLoc + 11);
  });
}

void XPMInfo(const std::string& name, QffInfo* info) {
  Routine("FF_XPM.XPMInfo", [&] {
    CheckPtr(info);
    QXpmData data{};
    // Only the header read (size 0) is done here; no pixels are allocated. The file is opened
    // separately just to learn its byte size.
    if (ReadXpm(name.c_str(), &data, 0) != 0) return ErrRaise(ERR_IMG, errc::img::kCannotOpen, kLoc + 1);
    int32_t handle = UNDEF;
    FOpen(handle, name, FM_READ);
    const int64_t size = FSize(handle);
    FClose(handle);
    // Described as three channels at 24 bits, and marked readable only when the reported width is
    // positive.
    SetStillInfo(info, size, data.width, data.height, 3, 24, "", data.width > 0 ? kTrue : kFalse);
  });
}


// --- the format ---------------------------------------------------------------------

namespace {
constexpr QffRow kXpmRead = {17, 0x09, ".xpm", "XPM", "X PixMap", "XPM, X PixMap"};
constexpr QffRow kXpmWrite = {17, 0x09, ".xpm", "XPM", "X PixMap", "XPM, X PixMap"};
}  // namespace

extern const QffFormat kFormatXpm;
// Every requested depth, including the catch-all slot, is stored as 24 bits.
const QffFormat kFormatXpm = {
    .id = FF_XPM,
    .read = &kXpmRead,
    .write = &kXpmWrite,
    .storedDepth = {24, 24, 24, 24, 24, 24},
    .kind = QffKind::Still,
    .info = XPMInfo,
    .load = XPMLoad,
    .save = XPMSave,
    .codecCount = [](int32_t, int32_t, int32_t) { return 1; },
    .name = "xpm",
    .summary = "X PixMap",
    .limitName = "XPM",
};

}  // namespace zelo
