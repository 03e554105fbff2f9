// The caption of zelo convert: a text drawn on every frame through a video
// function, with the options that describe it.
#pragma once

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

#include "zelo/zelo.h"

namespace caption {

// Adds --text, --font, --text-at, --text-color and --text-shadow to a
// command; each is taken as it is parsed, and onText (when set) sees every
// --text in its turn.
void AddOptions(CLI::App& cmd, const std::function<void(const std::string&)>& onText);
// A colour as a name (CSS names), RRGGBB, #RRGGBB or 0xRRGGBB, as a colour
// value with red in the low byte.
bool ParseColour(const std::string& text, uint32_t& value);
// Takes the option's value; false when it is not valid.
bool Set(const std::string& option, const char* value);
// True when --text was given.
bool Wanted();
// Makes the text style and installs the video function; false after a message.
bool Assign(ZeloRec* rec);
// Draws the caption once on a picture (frame: the number %n stands for);
// false after a message.
bool DrawOn(Qimg* img, int frame);
// Releases the text style.
void Done();
// The caption of one frame: %n becomes the frame number, %% a per cent sign.
std::string Expand(const std::string& pattern, int frame);

}  // namespace caption
