// The preview panel: fits a picture into a panel (less a border) keeping its
// aspect ratio, and keeps the fitted copy the display control shows.
#pragma once

#include <cstdint>

#include "zelo/zelo.h"

namespace zelo {

struct QPreview {
  int32_t mode = 0;
  double scale = 0;      // shown width / picture width
  int32_t panelW = 0, panelH = 0;
  int32_t border = 0;
  // the display control: position, size and the picture it shows
  int32_t x = 0, y = 0, w = 0, h = 0;
  uint32_t color = 0;
  Qimg shown{};
};

void Preview_Init(QPreview& p, int32_t panelW, int32_t panelH, int32_t border);
void Preview_SetColor(QPreview& p, uint32_t color);
void Preview_Show(QPreview& p, Qimg* picture);
void Preview_Done(QPreview& p);
// A picture with pixels and a size.
bool IsImgValid(const Qimg* img);

}  // namespace zelo
