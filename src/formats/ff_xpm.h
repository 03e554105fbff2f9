// Unit FF_XPM: X pixmaps through the image library's whole-file helpers.
#pragma once

#include <string>

#include "formats/ffinfo.h"
#include "zelo/zelo.h"

namespace zelo {

void XPMLoad(const std::string& name, Qimg* img);
void XPMSave(const std::string& name, Qimg* img);
void XPMInfo(const std::string& name, QffInfo* info);

}  // namespace zelo
