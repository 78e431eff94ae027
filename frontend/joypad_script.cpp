/*
 * Reads a text script of timed button holds and resets, and answers which buttons are down at a
 * frame. Load fetches the text and Parse turns its lines into entries in holds_ or resets_;
 * Buttons and ResetAt then scan those lists without changing them, so frames may be asked for in
 * any order. Script pads count from 1, stored and queried ones from 0.
 */
#include "frontend/joypad_script.h"

#include <cctype>
#include <sstream>

#include "frontend/input_file.h"

namespace {

// At most nine digits keeps the value within 999999999, which fits 32 bits, so the sum cannot
// wrap.
bool ParseNumber(const std::string& s, uint32_t& out) {
    if (s.empty() || s.size() > 9) return false;
    out = 0;
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        out = out * 10 + static_cast<uint32_t>(c - '0');
    }
    return true;
}

}  // namespace

uint32_t KvrButtonBit(const std::string& name) {
    // The order is the console word's from bit 4 up: R is 1 << 4 = 0x0010, B is 1 << 15 = 0x8000.
    // Names are case-sensitive.
    static const char* const kNames[] = {"R",    "L",  "X",     "A",      "Right", "Left",
                                         "Down", "Up", "Start", "Select", "Y",     "B"};
    for (int i = 0; i < 12; i++)
        if (name == kNames[i]) return 1u << (i + 4);
    return 0;
}

bool KvrJoypadScript::Parse(const std::string& text, std::string& error) {
    holds_.clear();
    resets_.clear();
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); number++) {
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string range, buttons, extra;
        if (!(words >> range)) continue;  // blank or comment only
        const auto bad = [&](const std::string& why) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        };
        if (!(words >> buttons))
            return bad("expected FROM[-TO] [PAD:]BUTTONS or FRAME reset after '" + range + "'");
        if (words >> extra) return bad("unexpected '" + extra + "' after '" + buttons + "'");

        if (buttons == "reset") {
            // "FRAME reset": the console's reset at the start of that frame.
            uint32_t frame;
            // A reset takes no pad: "2:600 reset" fails here because of the colon.
            if (!ParseNumber(range, frame) || frame == 0)
                return bad("'" + range + "' is not a frame number (from 1) before 'reset'");
            resets_.push_back(frame);
            continue;
        }

        // Zeroed, so a line without a pad number goes to pad 0, the script's pad 1.
        Hold h{};
        // The pad may stand before the frames ("2:600 Start") or the buttons ("600 2:Start").
        auto takePad = [&](std::string& word) {
            const size_t colon = word.find(':');
            if (colon == std::string::npos) return true;
            uint32_t pad;
            if (!ParseNumber(word.substr(0, colon), pad) || pad < 1 || pad > 5) return false;
            h.Pad = static_cast<int>(pad) - 1;
            word.erase(0, colon + 1);
            return true;
        };
        const std::string rangeWord = range, buttonWord = buttons;
        if (!takePad(range)) return bad("'" + rangeWord + "': the pad is a number from 1 to 5");
        // Taken after the range, so a pad before the buttons wins: "1:600 2:Start" is for pad 2.
        if (!takePad(buttons)) return bad("'" + buttonWord + "': the pad is a number from 1 to 5");
        const size_t dash = range.find('-');
        bool ok = ParseNumber(range.substr(0, dash), h.From);
        // A single frame is a range of one. "600-660" covers 61 frames, both ends included; "600-"
        // fails on its empty second number.
        h.To = h.From;
        if (ok && dash != std::string::npos) ok = ParseNumber(range.substr(dash + 1), h.To);
        if (!ok || h.From == 0 || h.To < h.From)
            return bad("'" + range + "' is not a frame or a range FROM-TO of frames (from 1)");

        for (size_t start = 0;;) {
            const size_t plus = buttons.find('+', start);
            // With no further '+', plus is npos and substr runs to the end of the string. "Start+"
            // leaves an empty name, which is refused as unknown.
            const std::string name = buttons.substr(start, plus - start);
            const uint32_t bit = KvrButtonBit(name);
            if (!bit)
                return bad("unknown button '" + name +
                           "' (buttons: B Y Select Start Up Down Left Right A X L R)");
            // "Start+A" gives 0x1000 | 0x0080 = 0x1080; naming a button twice changes nothing.
            h.Buttons |= bit;
            if (plus == std::string::npos) break;
            start = plus + 1;
        }
        holds_.push_back(h);
    }
    return true;
}

bool KvrJoypadScript::Load(const std::string& path, std::string& error) {
    std::string text;
    if (!KvrReadInputFile(path, KVR_TEXT_FILE_MAX, text, error)) return false;
    return Parse(text, error);
}

// Overlapping holds for a pad add up. The result has button bits only, without KVR_PAD_PRESENT.
uint32_t KvrJoypadScript::Buttons(int pad, uint32_t frame) const {
    uint32_t held = 0;
    for (const Hold& h : holds_)
        if (h.Pad == pad && frame >= h.From && frame <= h.To) held |= h.Buttons;
    return held;
}

bool KvrJoypadScript::ResetAt(uint32_t frame) const {
    for (uint32_t f : resets_)
        if (f == frame) return true;
    return false;
}
