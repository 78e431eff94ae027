// The controller ports: what is plugged in (joypads, multitap, mouse, light
// gun), the serial ports $4016/$4017 and the automatic read.
#pragma once
#include <cstdint>

struct SControllers {
    int32_t PortOption;   // what is plugged in (below)
    uint32_t Joypads[5];  // button words from the host, bit 31 for present
    uint32_t SuperScope;
    uint32_t Mouse[2];
    int32_t PrevMouseX[2];
    int32_t PrevMouseY[2];
    uint8_t Joypad1ButtonReadPos, Joypad2ButtonReadPos, Joypad3ButtonReadPos;
    uint8_t MouseSpeed[2];
};

extern SControllers Controllers;

// Port options.
enum : int32_t {
    PORTS_MULTITAP = 0,
    PORTS_JOYPADS = 1,
    PORTS_MOUSE_1 = 2,
    PORTS_MOUSE_2 = 3,
    PORTS_SUPERSCOPE = 4,
};

// A read of $4016 (port 0) or $4017 (port 1).
uint8_t KvrReadControllerPort(int port);
// A write of $4016: a rising strobe restarts the serial reads.
void KvrWriteControllerStrobe(uint8_t value);
// Once per frame: read the host's controllers and do the automatic read.
void KvrLatchJoypads();
// What is plugged into the controller ports next (the port-option step).
void KvrNextPortOption();
// Refresh the mouse word of port 0 or 1 from the host.
void KvrUpdateMouse(int port);
// Power-on state of the ports, then the first port option.
void KvrResetControllers();
