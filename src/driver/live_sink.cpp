/*
 * Plays PCM periods on a live stream that is already open, turning a failed write into a run-time
 * error and reporting underruns once the stream is closed.
 */
#include "driver/live_sink.h"

#include <cstdio>

#include "ground/report.h"
#include "platform/live_pcm.h"

namespace {

class LiveSink final : public PcmSink {
 public:
  LiveSink(std::unique_ptr<LivePcm> stream, const Console& console)
      : stream_(std::move(stream)), console_(console) {}

 private:
  // Nothing is left to open: the driver opened the stream beforehand, with the rate and channel
  // count taken from the orchestra.
  void open_pcm(const SinkFormat&) override {}
  void write_frames(const int16_t* samples, long frames) override {
    if (!stream_->write(samples, frames))
      runtime_errorf("Live audio output failed: %s", stream_->reason().c_str());
  }
  void close_pcm() override {
    stream_->close();
    if (const long n = stream_->underruns(); n > 0)
      console_.error("Live audio: the device ran dry %ld time%s and was restarted.\n", n,
                     n == 1 ? "" : "s");
  }

  std::unique_ptr<LivePcm> stream_;
  Console console_;
};

}  // namespace

std::unique_ptr<Sink> make_live_sink(std::unique_ptr<LivePcm> stream, const Console& console) {
  return std::make_unique<LiveSink>(std::move(stream), console);
}
