// Live audio as an output sink: the periods are played on the ALSA stream
// the driver opened (platform/live_pcm.h).  The driver opens the stream
// itself, before the run starts, because a refused device ends the run with
// its own messages and exit status before anything plays; the sink only
// writes to it and closes it.
#pragma once

#include <memory>

#include "soundfile/sink.h"

class LivePcm;

// Takes an open stream.  Each period is played as one block of whole
// frames; a stream that fails is a run-time error.  At the end the stream
// plays out and closes, and the underruns it recovered from are reported on
// the console's standard-error class.
std::unique_ptr<Sink> make_live_sink(std::unique_ptr<LivePcm> stream, const Console& console);
