// The CPU-side register page: joypad ports, interrupts and timers,
// multiplier and divider, DMA channel registers.
#pragma once
#include <cstdint>

void KvrWriteIORegister(uint8_t value, uint16_t address);
uint8_t KvrReadIORegister(uint16_t address);
// Once per frame: read the host's controllers and do the automatic read.
void KvrLatchJoypads();
// The $4212 H/V-blank status byte.
uint8_t KvrPPUStatusByte();
// What is plugged into the controller ports next (the port-option step).
void KvrNextPortOption();
// Refresh the mouse word of port 0 or 1 from the host.
void KvrUpdateMouse(int port);
