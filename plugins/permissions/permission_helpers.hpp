// The permission bridge: the three privacy questions the program asks, answered from what this
// system offers. There is no privacy database here, so a permission counts as granted when the
// service behind it can be used:
//   microphone    a PulseAudio server answers and has an input that is not a monitor;
//   system audio  a PulseAudio server answers and its default output has a monitor source;
//   accessibility the X server offers XInput 2 and XTEST (key events and typed text).
// Each answer is a fresh query over the process's audio connection or a new display connection;
// nothing is prompted, and every failure reads as "not granted".
//
// Thread safety: every function may be called from any thread at the same time, but never from the
// audio server's callback thread.
#pragma once

#include <string>

namespace dk::permissions {

bool microphone_permission_granted();
bool audio_capture_permission_granted();
bool accessibility_permission_granted();
// Nothing on this system asks the user; the answer is the trust state itself.
bool request_accessibility_permission();
// Opens the accessibility settings page with the desktop's opener and returns at once.
void open_accessibility_settings();

// Starts the desktop's opener (`xdg-open`) with `url` as its only argument, without waiting for it;
// the child is reaped in the background and a failure to start it is ignored.
void open_with_desktop(const std::string& url);

inline constexpr const char* kMicrophonePane =
    "x-apple.systempreferences:zid.apple.preference.security?Privacy_Microphone";
inline constexpr const char* kAudioCapturePane =
    "x-apple.systempreferences:zid.apple.preference.security?Privacy_AudioCapture";
inline constexpr const char* kAccessibilityPane =
    "x-apple.systempreferences:zid.apple.preference.security?Privacy_Accessibility";

}  // namespace dk::permissions
