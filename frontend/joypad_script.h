// Scripted joypads for headless runs: lines "FROM[-TO] [PAD:]BUTTONS"; the
// pad may also prefix the frames ("2:600 Start+Select"). A line
// "FRAME reset" resets the console at the start of that frame.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class KvrJoypadScript {
public:
    // Parses the whole text; on a malformed line returns false and names it in error.
    bool Parse(const std::string& text, std::string& error);
    bool Load(const std::string& path, std::string& error);
    // Buttons held on controller pad (0-4) during frame (counted from 1).
    uint32_t Buttons(int pad, uint32_t frame) const;
    // True when the console is reset at the start of frame.
    bool ResetAt(uint32_t frame) const;

private:
    struct Hold {
        uint32_t From, To;
        int Pad;
        uint32_t Buttons;
    };
    std::vector<Hold> holds_;
    std::vector<uint32_t> resets_;
};

// The joypad word bit of a button name ("B", "Start", ...), or 0.
uint32_t KvrButtonBit(const std::string& name);
