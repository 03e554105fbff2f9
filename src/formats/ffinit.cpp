// Preparing an image for a writer: size multiple and stored depth.
#include <algorithm>
#include <cstring>

#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "formats/ffbasic.h"
#include "image/geometry.h"
#include "image/imgbasic.h"

namespace zelo {

void FFInit(int32_t id, QffInitData* work, Qimg* image, int32_t multiple) {
  Routine("FFBasic.FFInit", [&] {
    CheckPtr(work);
    // Zeroing the record leaves `img` null and `tempInUse` false, so FFDone frees nothing if a
    // check below raises.
    std::memset(work, 0, sizeof *work);
    if (image == nullptr || !ImgHasPixels(image) || image->resX < FFMinSide() || image->resY < FFMinSide()) {
      ErrRaise(ERR_FF, errc::mvi::kInvalidFormat, 4101);
      return;
    }
    // The format's own limit, and the size the record allows (4096 unless
    // the large-picture switch is on); sizes are checked after rounding up
    // to the multiple, which is what the writer stores.
    const int64_t w = (int64_t(image->resX) + multiple - 1) / std::max(multiple, 1) * std::max(multiple, 1);
    const int64_t h = (int64_t(image->resY) + multiple - 1) / std::max(multiple, 1) * std::max(multiple, 1);
    QffSizeLimit limit = FFWriteLimit(id);
    // The limit is rounded down to the multiple, so a rounded-up size passes only if it fits. For
    // example, with a multiple of 16 and a format limit of 4100, the limit becomes 4096, and an
    // image 4090 wide (rounded up to 4096) still passes.
    limit.width = std::min(limit.width, FFMaxSide()) / std::max(multiple, 1) * std::max(multiple, 1);
    limit.height = std::min(limit.height, FFMaxSide()) / std::max(multiple, 1) * std::max(multiple, 1);
    // The refusal reports the caller's size, not the rounded one.
    if (w > limit.width || h > limit.height)
      return FFRaiseTooLarge(FFLimitName(id), image->resX, image->resY, limit, ERR_FF, errc::mvi::kInvalidFormat, 4101);
    Qimg* current = image;
    // Example: 100 x 50 with a multiple of 16 gives a 112 x 64 copy. The copy is black-filled,
    // takes the palette, and has the original at its top-left.
    if (multiple > 1 && (image->resX % multiple != 0 || image->resY % multiple != 0)) {
      const int32_t w = (image->resX + multiple - 1) / multiple * multiple;
      const int32_t h = (image->resY + multiple - 1) / multiple * multiple;
      _imgalloc_(&work->temp_img, w, h, image->bpp, 4102, "FFBasic.FFInit.temp_img");
      FillBytes(0, work->temp_img.pixSize, work->temp_img.pixPtr);
      ImgCopyPalette(image, &work->temp_img);
      ImgInsert(image, &work->temp_img, 0, 0);
      work->tempInUse = kTrue;
      current = &work->temp_img;
    }
    // UNDEF means the format has no stored-depth row.
    const int32_t depth = FFStoreDepth(id, current->bpp);
    if (depth == UNDEF) {
      ErrRaise(ERR_FF, errc::mvi::kInvalidFormat, 4103);
      return;
    }
    if (depth != current->bpp) {
      // The converted picture lands in `temp_img`, whether the source is the caller's image or the
      // padded copy.
      ImgConvBpp(current, &work->temp_img, depth);
      work->tempInUse = kTrue;
    }
    work->img = work->tempInUse ? &work->temp_img : image;
    ErrRaise(ERR_FF, 0, 4104);
  });
}

void FFDone(QffInitData* work) {
  PathScope path("FFBasic.FFDone");
  CheckPtr(work);
  // `temp_img` holds an allocation only when a copy was made. Clearing the record afterwards
  // leaves it ready for another FFInit.
  if (work->tempInUse) ImgFree(&work->temp_img);
  std::memset(work, 0, sizeof *work);
}

}  // namespace zelo
