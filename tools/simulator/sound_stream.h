#pragma once
// A real sound stream on the desktop's sound server, as a mirror that plays the device's sound
// opens one: silence played by pacat, announced as this process's stream (its
// application.process.id is this process), so that moving it works as with scrcpy. Ends with
// this object, or with this process.

#include <sys/types.h>

namespace vexmir::sim {

class SoundStream {
  public:
    // honour_pulse_sink: the stream opens on PULSE_SINK when set (scrcpy 3 on SDL 2); without,
    // always on the default output (scrcpy 4 on SDL 3).
    explicit SoundStream(bool honour_pulse_sink);
    ~SoundStream();
    SoundStream(const SoundStream&) = delete;
    SoundStream& operator=(const SoundStream&) = delete;

  private:
    pid_t player_ = -1;
};

}  // namespace vexmir::sim
