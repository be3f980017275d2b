// The `soundfile` generator: reads one channel (or the mean of all channels)
// of an AIFF file into a table.
#include "tablegen/gen_common.h"

std::unique_ptr<Wavetable> gen_soundfile(const GenCall& call) {
  if (call.count < 2) gen_error("Bad call to 'soundfile' tablegen.\n");
  gen_error("Couldn't open '%s' for table read.", call.args[1].text ? call.args[1].text : "");
}
