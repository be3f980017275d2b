// Live audio output on Linux: one ALSA playback stream of 16-bit signed
// interleaved frames.
//
// libasound is loaded when a stream is first opened (dlopen of
// "libasound.so.2"), so the program starts and renders to files on systems
// without it; only live output then fails, with the loader's reason.  The
// library is loaded once per process; streams may be opened on several
// threads at once.  The
// stream is the PCM "default", which on desktops reaches PulseAudio or
// PipeWire; ALSA converts the sampling rate and the sample format to what the
// device plays.  ALSA's own error printing is silenced: every failure comes
// back as a reason text for the caller to report.
//
// Writes block until the device has room, which paces a render in real time.
// An underrun (the device ran dry) is recovered at once and counted.
//
// The audio library may change the floating-point environment; every call
// into it restores the caller's environment afterwards.
#pragma once

#include <cstdint>
#include <string>

class LivePcm {
 public:
  // What went wrong when open() fails.
  enum class Refusal {
    none,
    no_device,  // the library could not be loaded or the PCM could not be opened
    refused,    // the PCM refused the rate, channel count or sample format
  };

  // library: the shared object to load (tests name one that does not exist).
  explicit LivePcm(std::string library = "libasound.so.2");
  LivePcm(const LivePcm&) = delete;
  LivePcm& operator=(const LivePcm&) = delete;
  // Drains and closes a stream that is still open.
  ~LivePcm();

  // Opens the PCM "default" for S16 interleaved frames of `channels`
  // channels at `rate` Hz, in blocking mode, with software rate conversion
  // allowed and about `latency_us` microseconds of buffering.  False with
  // refusal() and reason() set when it cannot.
  bool open(unsigned rate, unsigned channels, unsigned latency_us = 100000);

  // Plays frame_count whole frames (frame_count x channels samples),
  // blocking until the device has taken them.  An underrun is recovered and
  // counted and the rest of the frames are written.  False with reason()
  // set when the stream fails in a way that cannot be recovered.
  bool write(const int16_t* frames, long frame_count);

  // Lets the device play what it holds, then closes the stream.  Safe to
  // call more than once.
  void close();

  bool is_open() const { return pcm_ != nullptr; }
  unsigned channels() const { return channels_; }
  long underruns() const { return underruns_; }
  Refusal refusal() const { return refusal_; }
  // The library's or the loader's explanation of the last failure.
  const std::string& reason() const { return reason_; }

 private:
  std::string library_;
  const void* api_ = nullptr;  // the library's entry points, set by open()
  void* pcm_ = nullptr;        // snd_pcm_t*
  unsigned channels_ = 0;
  long underruns_ = 0;
  Refusal refusal_ = Refusal::none;
  std::string reason_;
};
