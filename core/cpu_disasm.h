// The 65c816 disassembler and instruction trace, from the opcode description.
#pragma once
#include <cstddef>
#include <cstdint>

// The instruction whose bytes start at `bytes` (at least four readable), at
// bank:pc = address, as text ("LDA $12,X"); immediates follow the widths.
// Returns its length in bytes.
int KvrCPUDisassemble(const uint8_t* bytes, uint32_t address, bool m8, bool x8, char* out, size_t size);

// The main CPU's next instruction and registers as one trace line.
void KvrCPUTraceLine(char* out, size_t size);
