/*
 * Holds one 32-bit word per controller and serves it to the running program in two ways: bit by
 * bit through the serial ports, and as 16-bit words in the automatic-read registers. The latch
 * refills the words from the host, then lets a mouse or light gun overwrite its slot, so the port
 * readers can shift out any device like a joypad. The latch, the strobe and the serial reads share
 * three read positions, which is how a serial read can carry on where the automatic read ended.
 */
#include "core/controllers.h"

#include "core/host_services.h"
#include "core/memory_map.h"
#include "core/registers.h"
#include "core/settings.h"
#include "video/ppu_registers.h"

SControllers Controllers;

namespace {

// One serial read: the word goes out most significant button first, then
// bits 31, 30, ... (bit 31 marks a present controller).
inline uint8_t SerialBit(uint32_t word, uint8_t& position) {
    // XOR with 15 reverses the order within each half: positions 0-15 give bits 15-0, and 16-31
    // give bits 31-16. Position 32 starts over at bit 15, and the byte's own wrap at 256 keeps
    // that cycle intact.
    const uint8_t bit = static_cast<uint8_t>((word >> ((position ^ 15) & 31)) & 1);
    position++;
    return bit;
}

inline void StepMouseSpeed(uint8_t& speed) { speed = speed >= 2 ? 0 : static_cast<uint8_t>(speed + 1); }

// KvrUpdateMouse files the mouse word by port option, not by console port. With the ports swapped,
// port 1 reads Joypads[1], so the option to test for is the second mouse.
bool MouseOnPort1() {
    return Controllers.PortOption == (Settings.PortsSwapped ? PORTS_MOUSE_2 : PORTS_MOUSE_1);
}
bool MouseOnPort2() {
    return Controllers.PortOption == (Settings.PortsSwapped ? PORTS_MOUSE_1 : PORTS_MOUSE_2);
}

// While the strobe is held a joypad's shift register keeps reloading, so a
// read sees the live state of its first button, B.
inline uint8_t FirstButton(uint32_t word) { return static_cast<uint8_t>((word >> 15) & 1); }

uint8_t ReadPort1() {
    const uint32_t pad1 = Controllers.Joypads[Settings.PortsSwapped ? 1 : 0];
    if (Memory.FillRAM[REG_JOYSER0] & 1) {
        if (MouseOnPort1()) {
            StepMouseSpeed(Controllers.MouseSpeed[0]);
            return 0;
        }
        return FirstButton(pad1);
    }
    return SerialBit(pad1, Controllers.Joypad1ButtonReadPos);
}

uint8_t ReadPort2() {
    const uint32_t pad2 = Controllers.Joypads[Settings.PortsSwapped ? 0 : 1];
    if (Memory.FillRAM[REG_JOYSER0] & 1) {
        // With the strobe held, a multitap answers with the second data line high, whatever its
        // pads hold.
        if (Controllers.PortOption == PORTS_MULTITAP) return 2;
        if (MouseOnPort2()) {
            StepMouseSpeed(Controllers.MouseSpeed[1]);
            return 0;
        }
        return FirstButton(pad2);
    }
    if (Controllers.PortOption != PORTS_MULTITAP) return SerialBit(pad2, Controllers.Joypad2ButtonReadPos);
    // Multitap: two data lines; $4201 bit 7 selects pads 2-3 or 4-5.
    uint8_t& position = (Memory.FillRAM[REG_WRIO] & 0x80) ? Controllers.Joypad2ButtonReadPos
                                                          : Controllers.Joypad3ButtonReadPos;
    const uint32_t a = (Memory.FillRAM[REG_WRIO] & 0x80) ? pad2 : Controllers.Joypads[3];
    const uint32_t b = (Memory.FillRAM[REG_WRIO] & 0x80) ? Controllers.Joypads[2] : Controllers.Joypads[4];
    // Each pad pair has its own position, so a program may flip the select bit between reads
    // without losing its place in either. At position 16 the shift is 31, and two present pads
    // read as 3.
    const uint8_t shift = (position ^ 15) & 31;
    position++;
    return static_cast<uint8_t>(((a >> shift) & 1) | (((b >> shift) & 1) << 1));
}

}  // namespace

void KvrUpdateMouse(int port) {
    if (port < 0 || port > 1) return;
    if (Controllers.PortOption != PORTS_MOUSE_1 && Controllers.PortOption != PORTS_MOUSE_2) return;
    // Only the port the mouse is plugged into: the other port's update would
    // otherwise overwrite its word (and use up the host's motion).
    if (port != (Controllers.PortOption == PORTS_MOUSE_1 ? 0 : 1)) return;
    int x = 0, y = 0;
    uint32_t buttons = 0;
    if (!KvrHostReadMousePosition(port, &x, &y, &buttons)) return;

    // Motion per read is at most 63 in each direction; the rest is kept for later.
    // The host may report any position: the difference is taken in 64 bits.
    auto delta = [](int position, int32_t& previous) {
        // Only the motion sent is added to previous. From 128 to 228 the first read sends 63 and
        // leaves 191; the next sends the other 37.
        int64_t d = static_cast<int64_t>(position) - previous;
        if (d > 63) {
            d = 63;
            previous += 63;
        } else if (d < -63) {
            d = -63;
            previous -= 63;
        } else {
            previous = position;
        }
        // Sign and magnitude, not two's complement: -5 becomes $85. The limit of 63 keeps the
        // magnitude clear of the sign in bit 7.
        return static_cast<uint32_t>(d < 0 ? (-d | 0x80) : d);
    };
    // Speed lands in bits 4-5 and the two buttons in bits 6-7, so speed 2 with the first button
    // gives $61. The motion bytes fill the upper half, which SerialBit sends last, Y before X.
    uint32_t word = (static_cast<uint32_t>(Controllers.MouseSpeed[port]) << 4) | 1 | ((buttons & 1) << 6) |
                    ((buttons & 2) << 6);
    word |= delta(x, Controllers.PrevMouseX[port]) << 16;
    word |= delta(y, Controllers.PrevMouseY[port]) << 24;
    Controllers.Mouse[port] = word;
    Controllers.Joypads[Controllers.PortOption == PORTS_MOUSE_1 ? 0 : 1] = word;
}

namespace {

void UpdateSuperScope() {
    if (Controllers.PortOption != PORTS_SUPERSCOPE) return;
    int x = 0, y = 0;
    uint32_t buttons = 0;
    if (!KvrHostReadSuperScope(&x, &y, &buttons)) return;
    // Host button bits 0-3 move to bits 15-12 in reverse order, so they are the first four sent:
    // buttons 5 gives $A0FF.
    const uint32_t word =
        0xFF | ((buttons & 1) << 15) | ((buttons & 2) << 13) | ((buttons & 4) << 11) | ((buttons & 8) << 9);
    const int maxY = PPU.ScreenHeight > 0 ? PPU.ScreenHeight - 1 : 0;
    x = x < 0 ? 0 : x > 255 ? 255 : x;
    y = y < 0 ? 0 : y > maxY ? maxY : y;
    PPU.VBeamPosLatched = static_cast<uint16_t>(y + 1);
    PPU.HBeamPosLatched = static_cast<uint16_t>(x);
    PPU.HVBeamCounterLatched = 1;
    Memory.FillRAM[REG_STAT78] |= 0x40;
    Controllers.SuperScope = word;
    Controllers.Joypads[1] = word;
}

}  // namespace

void KvrLatchJoypads() {
    // This must come first: it overwrites all five words, including the slot a mouse or light gun
    // fills below.
    for (int i = 0; i < 5; i++) Controllers.Joypads[i] = KvrHostReadJoypad(i);
    if (Settings.MouseEnabled) {
        KvrUpdateMouse(0);
        KvrUpdateMouse(1);
    }
    if (Settings.SuperScopeEnabled) UpdateSuperScope();

    uint8_t* m = Memory.FillRAM;
    if (!(m[REG_NMITIMEN] & 1)) return;
    const bool padsTwoThree = m[REG_WRIO] & 0x80;
    // Position 16 means the automatic read has already taken the sixteen button bits, so the next
    // serial read returns bit 31, the present mark. The unselected multitap pair starts from 0.
    Controllers.Joypad1ButtonReadPos = 16;
    Controllers.Joypad2ButtonReadPos = padsTwoThree ? 16 : 0;
    Controllers.Joypad3ButtonReadPos = padsTwoThree ? 0 : 16;
    const int s = Settings.PortsSwapped ? 1 : 0;
    auto put = [m](uint16_t at, uint32_t word) {
        // Only the low 16 bits fit, so mouse motion is left to serial reads.
        m[at] = static_cast<uint8_t>(word);
        m[at + 1] = static_cast<uint8_t>(word >> 8);
    };
    put(REG_JOY1L, Controllers.Joypads[s]);
    put(REG_JOY2L, Controllers.Joypads[s ^ 1]);
    put(REG_JOY3L, padsTwoThree ? Controllers.Joypads[s] : Controllers.Joypads[3]);
    put(REG_JOY4L, padsTwoThree ? Controllers.Joypads[2] : Controllers.Joypads[4]);
}

// A device that is switched off falls through to the next candidate. With the mouse off and the
// light gun on, joypads step straight to the light gun; with everything off they stay joypads.
void KvrNextPortOption() {
    switch (Controllers.PortOption) {
        case PORTS_JOYPADS:
            if (Settings.MouseEnabled) {
                Controllers.PortOption = PORTS_MOUSE_1;
                return;
            }
            [[fallthrough]];
        case PORTS_MOUSE_1:
            if (Settings.MouseEnabled) {
                Controllers.PortOption = PORTS_MOUSE_2;
                return;
            }
            [[fallthrough]];
        case PORTS_MOUSE_2:
            if (Settings.SuperScopeEnabled) {
                Controllers.PortOption = PORTS_SUPERSCOPE;
                return;
            }
            [[fallthrough]];
        case PORTS_SUPERSCOPE:
            Controllers.PortOption = Settings.MultiTapEnabled ? PORTS_MULTITAP : PORTS_JOYPADS;
            return;
        default:
            Controllers.PortOption = PORTS_JOYPADS;
            return;
    }
}

uint8_t KvrReadControllerPort(int port) { return port == 0 ? ReadPort1() : ReadPort2(); }

void KvrWriteControllerStrobe(uint8_t value) {
    // The edge is judged against the strobe byte still in FillRAM, which is not updated here. Were
    // the new value stored there before this call, no rising edge would be seen.
    if ((value & 1) && !(Memory.FillRAM[REG_JOYSER0] & 1))
        Controllers.Joypad1ButtonReadPos = Controllers.Joypad2ButtonReadPos =
            Controllers.Joypad3ButtonReadPos = 0;
}

void KvrResetControllers() {
    SControllers& c = Controllers;
    c = SControllers{};
    c.PrevMouseX[0] = c.PrevMouseX[1] = 128;
    c.PrevMouseY[0] = c.PrevMouseY[1] = 112;
    // Starts one option early because KvrNextPortOption steps forward and skips disabled devices.
    // A setting of 2 becomes 1 and steps to the first mouse if mice are enabled; 0 starts at the
    // light gun and ends at multitap or joypads.
    c.PortOption = Settings.InitialPortOption ? Settings.InitialPortOption - 1 : PORTS_SUPERSCOPE;
    KvrNextPortOption();
    if (Settings.MouseEnabled) {
        KvrUpdateMouse(0);
        KvrUpdateMouse(1);
    }
}
