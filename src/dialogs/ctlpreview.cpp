/*
 * Fits a picture into the panel, less its border on each side, keeping the aspect ratio through
 * CalcBoxResize. It stores a resized or plain copy in the preview together with its offset, size
 * and scale; Init and Done free that copy.
 */
#include "dialogs/ctlpreview.h"

#include <algorithm>

#include "foundation/errors.h"
#include "foundation/miscprocs.h"
#include "foundation/monitor.h"
#include "image/geometry.h"
#include "image/imgbasic.h"

namespace zelo {

bool IsImgValid(const Qimg* img) {
  return img != nullptr && img->pixPtr != nullptr && img->resX > 0 && img->resY > 0;
}

void Preview_Init(QPreview& p, int32_t panelW, int32_t panelH, int32_t border) {
  Preview_Done(p);
  p = QPreview{};
  p.panelW = panelW;
  p.panelH = panelH;
  p.border = border;
}

void Preview_SetColor(QPreview& p, uint32_t color) { p.color = color; }

void Preview_Show(QPreview& p, Qimg* picture) {
  PathScope path("CtlPreview.Preview_Show");
  if (picture == nullptr || picture->resX <= 0 || picture->resY <= 0) return;
  // With a 322x240 panel and a border of 4, the picture is fitted into 314x232.
  const int32_t bw = p.panelW - 2 * p.border, bh = p.panelH - 2 * p.border;
  int32_t ox = 0, oy = 0, nw = 0, nh = 0;
  CalcBoxResize(picture->resX, picture->resY, bw, bh, false, ox, oy, nw, nh);
  // A strip far longer than the area still shows one pixel across.
  nw = std::max(nw, 1);
  nh = std::max(nh, 1);
  if (nw != picture->resX || nh != picture->resY) {
    Qimg fitted{};
    ImgResize(picture, &fitted, nw, nh);
    ImgCopy(&fitted, &p.shown);
    ImgFree(&fitted);
  } else {
    ImgCopy(picture, &p.shown);
  }
  p.scale = double(nw) / picture->resX;
  // The +1 places the picture inside the display control's one-pixel frame.
  p.x = ox + 1;
  p.y = oy + 1;
  p.w = nw;
  p.h = nh;
}

void Preview_Done(QPreview& p) { ImgFree(&p.shown); }

}  // namespace zelo
