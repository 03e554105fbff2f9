// Messages of the image library for the TIFF and PNG units: the error
// function keeps the library's first text of an operation, which the unit
// raises as a text error once the library call has returned; warnings are
// recorded as warnings. Nothing is raised from inside the C libraries.
#pragma once

#include <cstdint>

namespace zelo {

// Registers the functions with the image library and forgets any kept text
// (before every open or create).
void ExtMsgRegister();
// True when the library reported an error since the registration.
bool ExtMsgPending();
// Raises the kept text in the text category (1) when there is one, else the
// pair given.
void ExtMsgRaise(int32_t category, int32_t code, int32_t location);

}  // namespace zelo
