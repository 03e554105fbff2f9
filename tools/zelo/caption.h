// The caption of zelo convert: a text drawn on every frame through a video
// function, with the options that describe it.
#pragma once

#include <string>

#include "zelo/zelo.h"

namespace caption {

// Help lines of the caption options.
extern const char kHelp[];
// True for an option this file handles (each takes one value).
bool Takes(const std::string& option);
// Takes the option's value; false (after a message) when it is not valid.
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
