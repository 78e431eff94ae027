/*
 * Turns the [sound] section of an INI text into a latency that is either within the limits or the
 * default. The loader reads the file and hands its text to the parser, which walks it line by line
 * and tracks whether the current section is [sound]. Problems never stop the parse: the first one
 * is kept as a warning, to which the loader adds the file's path.
 */
#include "frontend/sound_config.h"

#include <cctype>
#include <sstream>

#include "frontend/input_file.h"
#include "frontend/sound_stream.h"

namespace {

std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) a++;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) b--;
    return s.substr(a, b - a);
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A whole number of milliseconds within the limits, digits only.
bool ParseLatency(const std::string& value, uint32_t& out) {
    // Four characters at most keep n below 10,000, so it cannot overflow; "0060" gives 60, while
    // "00060" is refused.
    if (value.empty() || value.size() > 4) return false;
    uint32_t n = 0;
    for (char c : value) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        n = n * 10 + static_cast<uint32_t>(c - '0');
    }
    if (n < KVR_SOUND_LATENCY_MIN_MS || n > KVR_SOUND_LATENCY_MAX_MS) return false;
    out = n;
    return true;
}

}  // namespace

KvrSoundConfig KvrDefaultSoundConfig() { return {KVR_SOUND_LATENCY_MS}; }

KvrSoundConfig KvrParseSoundConfig(const std::string& text, std::string& warning) {
    KvrSoundConfig c = KvrDefaultSoundConfig();
    warning.clear();
    std::stringstream in(text);
    std::string line;
    int number = 0;
    bool inSound = false;
    auto warn = [&](const std::string& why) {
        if (warning.empty()) warning = "line " + std::to_string(number) + ": " + why;
    };
    while (std::getline(in, line)) {
        number++;
        line = Trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            // A header without its closing bracket, such as "[sound", also ends the section, so
            // the lines after it are skipped.
            inSound = line.back() == ']' && Lower(Trim(line.substr(1, line.size() - 2))) == "sound";
            continue;
        }
        if (!inSound) continue;
        const size_t eq = line.find('=');
        // Without an '=', eq is npos and this takes the whole line, which the next test then
        // rejects.
        const std::string name = Trim(line.substr(0, eq));
        if (eq == std::string::npos) {
            warn("expected NAME = VALUE in [sound]");
        } else if (Lower(name) != "latency") {
            warn("unknown sound setting '" + name + "' (there is Latency)");
        } else if (const std::string value = Trim(line.substr(eq + 1)); !ParseLatency(value, c.LatencyMs)) {
            // A failed parse leaves the field alone, so an earlier good Latency must be replaced
            // here: 80 followed by "6x" ends at 60.
            c.LatencyMs = KVR_SOUND_LATENCY_MS;
            warn("the latency '" + value + "' is not a whole number of milliseconds from " +
                 std::to_string(KVR_SOUND_LATENCY_MIN_MS) + " to " +
                 std::to_string(KVR_SOUND_LATENCY_MAX_MS) + "; using " +
                 std::to_string(KVR_SOUND_LATENCY_MS));
        }
    }
    return c;
}

KvrSoundConfig KvrLoadSoundConfig(const std::string& dir, std::string& warning) {
    warning.clear();
    if (dir.empty()) return KvrDefaultSoundConfig();
    const std::string path = dir + "/lumivane.ini";
    std::string text, error;
    if (!KvrReadInputFile(path, KVR_TEXT_FILE_MAX, text, error)) return KvrDefaultSoundConfig();
    const KvrSoundConfig c = KvrParseSoundConfig(text, warning);
    if (!warning.empty()) warning = path + ": " + warning;
    return c;
}
