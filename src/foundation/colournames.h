// Colour names, as X pixmaps and the program's colour options take them.
#pragma once

#include <cstdint>
#include <string_view>

namespace zelo {

// The colour of a name of the X11 colour database or CSS ("green" is
// 0,255,0 as in X11, "web green" 0,128,0 as in CSS), in any case, blanks
// ignored; false for a name it does not know.
bool ColourByName(std::string_view name, uint8_t& red, uint8_t& green, uint8_t& blue);

}  // namespace zelo
