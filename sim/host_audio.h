// host_audio.h - the DAC's channels played on the host's sound output (real-time pacing only).
#pragma once

namespace sim {
void HostAudioStart(); // listen to the sample clock from now on
} // namespace sim
