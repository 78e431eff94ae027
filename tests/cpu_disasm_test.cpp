// The 65c816 disassembler, one case per addressing form and width.
#include "core/cpu_disasm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Rows are filled by position from brace lists, so the field order here must match the table.
struct Case {
    // May hold more than the instruction uses: A9 34 12 with 8-bit M must stop after two bytes.
    // Four is the limit, as the loop cuts longer rows.
    std::vector<uint8_t> Bytes;
    // Bank in bits 16-23. It matters for relative operands: BRA +$10 at $80FFF0 gives $FFF0 + 2 +
    // $10, which wraps to $0002.
    uint32_t Address;
    // True means 8 bits. M8 sizes the LDA immediate and X8 the LDX one, so rows with the two set
    // differently catch a mix-up.
    bool M8, X8;
    const char* Text;
    int Length;
};

}  // namespace

TEST(CPUDisassembler, EveryFormOfOperand) {
    const Case cases[] = {
        {{0xEA}, 0x8000, true, true, "NOP", 1},
        {{0x0A}, 0x8000, true, true, "ASL A", 1},
        {{0xA9, 0x34, 0x12}, 0x8000, true, true, "LDA #$34", 2},
        {{0xA9, 0x34, 0x12}, 0x8000, false, true, "LDA #$1234", 3},
        {{0xA2, 0x34, 0x12}, 0x8000, false, true, "LDX #$34", 2},
        {{0xA2, 0x34, 0x12}, 0x8000, true, false, "LDX #$1234", 3},
        {{0xC2, 0x30}, 0x8000, false, false, "REP #$30", 2},
        {{0x00, 0x7F}, 0x8000, false, false, "BRK #$7F", 2},
        {{0xB5, 0x10}, 0x8000, true, true, "LDA $10,X", 2},
        {{0xB6, 0x10}, 0x8000, true, true, "LDX $10,Y", 2},
        {{0xA3, 0x03}, 0x8000, true, true, "LDA $03,S", 2},
        {{0xB2, 0x20}, 0x8000, true, true, "LDA ($20)", 2},
        {{0xA1, 0x20}, 0x8000, true, true, "LDA ($20,X)", 2},
        {{0xB1, 0x20}, 0x8000, true, true, "LDA ($20),Y", 2},
        {{0xA7, 0x20}, 0x8000, true, true, "LDA [$20]", 2},
        {{0xB7, 0x20}, 0x8000, true, true, "LDA [$20],Y", 2},
        {{0xB3, 0x05}, 0x8000, true, true, "LDA ($05,S),Y", 2},
        {{0xAD, 0x00, 0x21}, 0x8000, true, true, "LDA $2100", 3},
        {{0xBD, 0x00, 0x21}, 0x8000, true, true, "LDA $2100,X", 3},
        {{0xB9, 0x00, 0x21}, 0x8000, true, true, "LDA $2100,Y", 3},
        {{0xAF, 0x56, 0x34, 0x12}, 0x8000, true, true, "LDA $123456", 4},
        {{0xBF, 0x56, 0x34, 0x12}, 0x8000, true, true, "LDA $123456,X", 4},
        {{0xD0, 0xFE}, 0x018000, true, true, "BNE $8000", 2},  // branch to itself
        {{0x80, 0x10}, 0x80FFF0, true, true, "BRA $0002", 2},  // wraps in the bank
        {{0x82, 0xFD, 0xFF}, 0x8000, true, true, "BRL $8000", 3},
        {{0x62, 0x00, 0x01}, 0x8000, true, true, "PER $8103", 3},
        {{0x6C, 0x00, 0x80}, 0x8000, true, true, "JMP ($8000)", 3},
        {{0x7C, 0x00, 0x80}, 0x8000, true, true, "JMP ($8000,X)", 3},
        {{0xDC, 0x00, 0x80}, 0x8000, true, true, "JML [$8000]", 3},
        {{0x54, 0x7E, 0x01}, 0x8000, true, true, "MVN $01,$7E", 3},  // source bank first
        {{0xF4, 0x34, 0x12}, 0x8000, true, true, "PEA $1234", 3},
        {{0xD4, 0x40}, 0x8000, true, true, "PEI ($40)", 2},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = c.Bytes;
        // The call passes no byte count, so short rows are padded with zeros to the longest form,
        // an opcode and a 24-bit address.
        b.resize(4, 0);
        char text[32];
        // The expected text is streamed to name the failing row.
        EXPECT_EQ(KvrCPUDisassemble(b.data(), c.Address, c.M8, c.X8, text, sizeof text), c.Length) << c.Text;
        // Wrapped in a string so that characters are compared, not pointers.
        EXPECT_EQ(std::string(text), c.Text);
    }
}
