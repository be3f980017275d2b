// The built-in General MIDI orchestra: the text of examples/gm.saol,
// compiled into the program (the build makes gm_orchestra_text.cpp from the
// file).  The program and the library play a MIDI file through it when no
// orchestra is given.
#pragma once

#include <cstddef>

extern const char gm_orchestra_text[];  // gm_orchestra_size bytes and a 0
extern const std::size_t gm_orchestra_size;
