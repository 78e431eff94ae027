/*
 * Turns the argument list into one record that serves both the window and the headless run. A
 * single pass takes options and the ROM in whatever order they come; checks that need the whole
 * line, and the loading of the joypad script, wait until the pass is over. The first error ends
 * the parse with false and a text in error, and out then keeps whatever was stored up to that
 * point. When an option with a value is repeated, the last one counts.
 */
#include "frontend/command_line.h"

#include <cstdlib>

// The limits and defaults named here are plain text, so a change to them in the code has to be
// made here too.
const char* const KvrUsageText =
    "usage: lumivane [OPTIONS] [ROM]\n"
    "  (no ROM)            interactive start-up: splash, ROM browser on the ROM folder\n"
    "  ROM                 interactive, loading ROM instead of opening the browser\n"
    "  --rom-dir DIR       the folder the ROM browser opens (default: \"SNES\" beside the program)\n"
    "  --fullscreen        full screen instead of a window\n"
    "  --headless          no window, sound device or menus: load ROM, run, exit\n"
    "  --frames N          frames to run (headless: default 600; the window runs until closed)\n"
    "  --screenshot FILE   headless: write the last presented picture (PNG, or PPM for .ppm)\n"
    "  --dump-frames DIR   headless: write presented pictures as DIR/NNNNNN.ppm\n"
    "  --dump-every K      headless: with --dump-frames, only every K-th frame (default 1)\n"
    "  --audio-out FILE    headless: write the run's sound as a WAV file (32 kHz, 16-bit stereo)\n"
    "  --report            print frames, cpu_pc, apu_pc, seconds, fps at exit\n"
    "  --input FILE        headless: scripted joypads, lines 'FROM[-TO] [PAD:]BUTTONS'\n"
    "                      (PAD 1-5; BUTTONS among B Y Select Start Up Down Left Right A X L R\n"
    "                      joined by '+', e.g. '300-305 A', '2:600 Start+Select'; '#' comments);\n"
    "                      a line 'FRAME reset' resets the console at the start of that frame\n"
    "  --trace-cpu FILE    headless: one line per main-CPU instruction: bank:PC, bytes, instruction,\n"
    "                      A X Y S D DB P, emulation flag, line and cycle within the line\n"
    "  --trace-apu FILE    headless: one line per sound-CPU instruction: PC, bytes, instruction,\n"
    "                      A X Y SP P\n"
    "  --video-mode M      window: 0 TV Mode (Small Borders, the default), 1 TV Mode (Large Borders),\n"
    "                      2 VGA Mode\n"
    "  --capture FILE      window: at exit write the 640 x 480 picture as shown (PNG, or PPM for .ppm)\n"
    "  --no-save           window: never write battery saves (NAME.srm beside the ROM)\n"
    "  --help, --version\n"
    "exit status: 0 done; 1 the ROM could not be loaded or the run failed; 2 usage error\n";

namespace {

// Takes decimal digits only, so a sign, a space or "0x10" is refused. At most nine digits pass:
// 999999999 fits in 32 bits, while ten digits could exceed 4294967295. With allowZero false, "0"
// is stored in out but still gives false.
bool ParseCount(const std::string& s, uint32_t& out, bool allowZero) {
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    out = static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 10));
    return allowZero || out > 0;
}

}  // namespace

bool KvrParseCommandLine(int argc, const char* const* argv, KvrCommandLine& out, std::string& error) {
    std::string inputFile;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        // Moves i on to the next argument, so the loop does not see that one again. It is taken as
        // it stands, even with a leading dash: "--capture --report" names a file "--report".
        auto value = [&](std::string& v) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            v = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h")
            out.Help = true;
        else if (arg == "--version")
            out.Version = true;
        else if (arg == "--headless")
            out.Headless = true;
        else if (arg == "--fullscreen")
            out.Fullscreen = true;
        else if (arg == "--report")
            out.Run.Report = true;
        else if (arg == "--no-save")
            out.NoSave = true;
        else if (arg == "--capture") {
            if (!value(out.Capture)) return false;
        } else if (arg == "--video-mode") {
            if (!value(v)) return false;
            // Exactly one character is accepted, so "10" and "01" are refused; '2' - '0' then
            // gives 2.
            if (v.size() != 1 || v[0] < '0' || v[0] > '2') {
                error = "--video-mode needs 0, 1 or 2, not '" + v + "'";
                return false;
            }
            out.VideoMode = v[0] - '0';
        } else if (arg == "--rom-dir") {
            if (!value(out.RomDir)) return false;
        } else if (arg == "--screenshot") {
            if (!value(out.Run.Screenshot)) return false;
        } else if (arg == "--audio-out") {
            if (!value(out.Run.AudioOut)) return false;
        } else if (arg == "--dump-frames") {
            if (!value(out.Run.DumpDir)) return false;
        } else if (arg == "--input") {
            if (!value(inputFile)) return false;
        } else if (arg == "--trace-cpu") {
            if (!value(out.Run.TraceCPU)) return false;
        } else if (arg == "--trace-apu") {
            if (!value(out.Run.TraceAPU)) return false;
        } else if (arg == "--frames" || arg == "--dump-every") {
            if (!value(v)) return false;
            // Zero frames is a valid run, but the headless loop divides the frame number by
            // DumpEvery, so that one must be at least 1.
            uint32_t& target = arg == "--frames" ? out.Run.Frames : out.Run.DumpEvery;
            const bool frames = arg == "--frames";
            // Kept apart from the count, which alone cannot tell a given "--frames 600" from the
            // default.
            if (frames) out.FramesGiven = true;
            if (!ParseCount(v, target, frames)) {
                error = arg + " needs a whole number from " + (frames ? "0" : "1") + " to 999999999, not '" +
                        v + "'";
                return false;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" has size 1 and is taken as a ROM name instead.
            error = "unknown option " + arg;
            return false;
        } else if (out.Run.Rom.empty()) {
            out.Run.Rom = arg;
        } else {
            error = "more than one ROM given";
            return false;
        }
    }
    // Reached only when the whole line parsed, so "--help --bogus" is still an error. Returning
    // here skips the ROM check and leaves the --input file unread.
    if (out.Help || out.Version) return true;
    if (out.Headless && out.Run.Rom.empty()) {
        error = "--headless needs a ROM";
        return false;
    }
    // Load leaves its reason in error, and the option and file name are then put in front of it.
    if (!inputFile.empty() && !out.Run.Input.Load(inputFile, error)) {
        error = "--input " + inputFile + ": " + error;
        return false;
    }
    return true;
}
