// The key and button map: defaults, and the INI file lumivane.ini in the
// configuration folder ($XDG_CONFIG_HOME/lumivane, else ~/.config/lumivane).
//
//   [keyboard]                 [controller]
//   A = X                      A = b
//   Up = Up, K                 Up = dpup, -lefty
//   FastForward = Tab          Menu = guide
//
// Names on the left: A B X Y L R Start Select Up Down Left Right Menu
// Button10 Button11 Button12, and for the keyboard Fullscreen and
// FastForward; each value is a comma-separated list (empty: unbound) that
// replaces that control's default. Key names are SDL's ("Return", "Right
// Shift", "F11"); controller inputs SDL's standard layout ("a", "start",
// "dpup", "leftshoulder", "lefttrigger", "-leftx", "+lefty"). The [sound]
// section is frontend/sound_config.h's.
#pragma once
#include <string>
#include <vector>

#include "platform/platform.h"

struct KvrInputConfig {
    platform::ControlMap Keyboard;
    platform::ControlMap Controller;
    std::vector<int> FullscreenKeys;
    std::vector<int> FastForwardKeys;
};

KvrInputConfig KvrDefaultInputConfig();
// Applies an INI text over out; false (with "line N: why" in error) on the
// first problem, leaving out unchanged.
bool KvrParseInputConfig(const std::string& text, KvrInputConfig& out, std::string& error);
// The configuration folder; empty when neither XDG_CONFIG_HOME nor a home folder is known.
std::string KvrConfigDirectory();
// The map of DIR/lumivane.ini: the defaults, and one warning line in
// warning, when the file is missing or broken.
KvrInputConfig KvrLoadInputConfig(const std::string& dir, std::string& warning);

// The default map as the help text shows it.
extern const char* const KvrKeyMapText;
