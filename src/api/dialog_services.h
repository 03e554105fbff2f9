// What the option dialogs need from the conversion layer, and nothing more:
// the dialogs sit above the exports and reach files and save settings only
// through these.
#pragma once

#include <functional>
#include <string>

#include "api/zelorec.h"

namespace zelo::api {

// Reads the first picture of a file (any format the library reads) into
// pic, a record of its own, in the caller's protected frame; raises the error
// that stopped it (a text naming the file when the reader set none). The
// frame's clean-up closes the file and runs `cleanup` (the caller's own),
// and is left as `cleanup` once the file is closed.
void LoadFirstPicture(const std::string& name, Qimg* pic, const std::function<void()>& cleanup);

// The output size the compatibility setting makes of width x height (each
// rounded up to a multiple of 16).
void CompatibleSize(int32_t& width, int32_t& height);

// The codec text the output settings show for save settings.
std::string SaveCodecName(const QffSave& settings, const std::string& fileName);

}  // namespace zelo::api
