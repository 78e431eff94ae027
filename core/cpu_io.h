// The CPU-side register page: joypad ports, interrupts and timers,
// multiplier and divider, DMA channel registers.
#pragma once
#include <cstdint>

void KvrWriteIORegister(uint8_t value, uint16_t address);
uint8_t KvrReadIORegister(uint16_t address);
// The $4212 H/V-blank status byte.
uint8_t KvrPPUStatusByte();
// The register page at power-on and reset: the CPU's registers cleared, the
// multiplier and divider idle.
void KvrResetIORegisters();
