/*
 * Turns the machine code at a fetch pointer into one line of text, without running it. The
 * disassembler takes the mnemonic and addressing mode from the opcode table, and the mode picks a
 * printf format for the operand. The trace line supplies the current register widths, then puts
 * the raw bytes, that text and the CPU's registers side by side.
 */
#include "core/cpu_disasm.h"

#include <cstdio>

#include "core/cpu65c816.h"
#include "core/cpu_opcodes.h"

using kvr65::Mode;

// Operand length depends on m8 and x8 as well as the opcode, so wrong widths give a wrong length
// and throw off whatever is decoded next. Four bytes are read from b even for a one-byte
// instruction. Returns the instruction's length.
int KvrCPUDisassemble(const uint8_t* b, uint32_t address, bool m8, bool x8, char* out, size_t size) {
    const kvr65::OpInfo& op = kvr65::kOpcodes[b[0]];
    const int n = kvr65::OperandBytes(op.Addressing, m8, x8);
    const uint32_t byte = b[1];
    const uint32_t word = b[1] | (b[2] << 8);
    const uint32_t lng = word | (b[3] << 16);
    // With no operand bytes this picks the long value, which is harmless because the formats for
    // those modes print no argument.
    const uint32_t value = n == 1 ? byte : n == 2 ? word : lng;
    // Branches count from the following instruction and stay in their bank, so only 16 bits are
    // kept. At $8000 a two-byte branch has next = $8002, and operand $FE (-2) leads back to $8000.
    const uint32_t next = (address + 1 + n) & 0xFFFF;
    const char* f = "";
    uint32_t arg = value, arg2 = 0;
    switch (op.Addressing) {
        case Mode::Imp:
            f = "";
            break;
        case Mode::Acc:
            f = " A";
            break;
        case Mode::ImmM:
        case Mode::ImmX:
        case Mode::Imm8:
            f = n == 1 ? " #$%02X" : " #$%04X";
            break;
        case Mode::Dir:
            f = " $%02X";
            break;
        case Mode::DirX:
            f = " $%02X,X";
            break;
        case Mode::DirY:
            f = " $%02X,Y";
            break;
        case Mode::Stk:
            f = " $%02X,S";
            break;
        case Mode::DirInd:
            f = " ($%02X)";
            break;
        case Mode::DirXInd:
            f = " ($%02X,X)";
            break;
        case Mode::DirIndY:
            f = " ($%02X),Y";
            break;
        case Mode::DirIndL:
            f = " [$%02X]";
            break;
        case Mode::DirIndLY:
            f = " [$%02X],Y";
            break;
        case Mode::StkIndY:
            f = " ($%02X,S),Y";
            break;
        case Mode::Abs:
            f = " $%04X";
            break;
        case Mode::AbsX:
            f = " $%04X,X";
            break;
        case Mode::AbsY:
            f = " $%04X,Y";
            break;
        case Mode::Long:
            f = " $%06X";
            break;
        case Mode::LongX:
            f = " $%06X,X";
            break;
        case Mode::Rel8:
            f = " $%04X";
            arg = (next + static_cast<int8_t>(byte)) & 0xFFFF;
            break;
        case Mode::Rel16:
            f = " $%04X";
            arg = (next + word) & 0xFFFF;
            break;
        case Mode::AbsInd:
            f = " ($%04X)";
            break;
        case Mode::AbsXInd:
            f = " ($%04X,X)";
            break;
        case Mode::AbsIndL:
            f = " [$%04X]";
            break;
        case Mode::Block:
            // Written source bank first; the bytes hold the destination first.
            f = " $%02X,$%02X";
            arg = b[2];
            arg2 = b[1];
            break;
    }
    char operand[24];
    // Both arguments are passed for every format; printf ignores those a format does not use.
    std::snprintf(operand, sizeof operand, f, arg, arg2);
    std::snprintf(out, size, "%.3s%s", op.Name, operand);
    return 1 + n;
}

void KvrCPUTraceLine(char* out, size_t size) {
    const SRegisters& r = Registers;
    const bool emulation = r.PP & P_EMULATION;
    // The flags live unpacked in ICPU while instructions run, so they must be folded before PL is
    // read; otherwise both the widths and the printed P could be stale.
    KvrFoldFlags();
    const uint8_t p = r.PL;
    const bool m8 = emulation || (p & P_MEMORY8);
    const bool x8 = emulation || (p & P_INDEX8);
    const uint8_t* b = CPU.PCS;
    const uint16_t pc = static_cast<uint16_t>(CPU.PCS - CPU.PCBase);
    char text[32];
    const int length =
        KvrCPUDisassemble(b, (static_cast<uint32_t>(r.PB) << 16) | pc, m8, x8, text, sizeof text);
    // Four bytes at three characters each, plus the terminator, need 13, which fits here and in
    // the 12-wide column below.
    char bytes[16];
    int used = 0;
    for (int i = 0; i < length; i++) used += std::snprintf(bytes + used, sizeof bytes - used, "%02X ", b[i]);
    std::snprintf(
        out, size,
        "%02X:%04X  %-12s%-18s A:%04X X:%04X Y:%04X S:%04X D:%04X DB:%02X P:%02X E:%d V:%03d C:%04d", r.PB,
        pc, bytes, text, r.AA, r.XX, r.YY, r.SS, r.DD, r.DB, p, emulation ? 1 : 0,
        static_cast<int>(CPU.V_Counter), static_cast<int>(CPU.Cycles));
}
