// The CPU-side register page: joypad ports, interrupts and timers,
// multiplier and divider, DMA channel registers.
#pragma once
#include <cstdint>

void KvrWriteIORegister(uint8_t value, uint16_t address);
uint8_t KvrReadIORegister(uint16_t address);
// The $4212 H/V-blank status byte.
uint8_t KvrPPUStatusByte();
// Power-on and reset state of what the register page keeps beside its
// mirror (the multiplier and divider).
void KvrResetIORegisters();
