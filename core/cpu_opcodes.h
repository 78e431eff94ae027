// The 65c816 opcode map, described once: for every opcode its mnemonic, its
// addressing mode and the handler family that runs it. The handler tables
// (core/cpu_ops.h) and the disassembler (core/cpu_disasm.h) both come from
// this description.
#pragma once
#include <array>
#include <cstdint>

namespace kvr65 {

// Addressing modes as the assembler writes them.
enum class Mode : uint8_t {
    // Operand-free in the sense that nothing follows the opcode byte. Pushes, pulls, returns, WAI
    // and STP use it too, although they touch the stack or the processor's state.
    Imp,       // implied
    // Takes no operand bytes, the same as Imp. It marks the six shift, rotate, INC and DEC rows
    // that work on A instead of memory.
    Acc,       // A
    // The length cannot be read from the opcode alone: A9 (LDA) is followed by one byte while M is
    // set and by two while it is clear. Decoding with the wrong width puts every later instruction
    // out of step.
    ImmM,      // #imm, 8 or 16 bits by M
    ImmX,      // #imm, 8 or 16 bits by X
    // WDM uses this as well. The operand stays one byte whatever M and X say, which REP and SEP
    // need because they are what changes those flags.
    Imm8,      // #imm, always 8 bits (REP, SEP; BRK/COP signature)
    Dir,       // dp
    DirX,      // dp,X
    DirY,      // dp,Y
    Stk,       // sr,S
    // The two-byte pointer lies in the direct page and the data bank completes the address. PEI
    // shares this mode but pushes the pointer word itself and does not follow it.
    DirInd,    // (dp)
    // X is added before the pointer is fetched, so it selects the pointer. In DirIndY, Y is added
    // to the fetched pointer, so it selects the data.
    DirXInd,   // (dp,X)
    DirIndY,   // (dp),Y
    // The pointer is three bytes long and brings its own bank, so the data bank plays no part.
    DirIndL,   // [dp]
    DirIndLY,  // [dp],Y
    StkIndY,   // (sr,S),Y
    // Describes how the operand is written, not what is done with it. JMP and JSR take it as a
    // target in the program bank, and PEA pushes the two bytes as a value without reading memory
    // there.
    Abs,       // abs
    AbsX,      // abs,X
    AbsY,      // abs,Y
    Long,      // long
    LongX,     // long,X
    // A signed displacement counted from the next instruction. With 80 FE at $8000, the next
    // instruction is at $8002, and adding -2 gives $8000, a branch to itself.
    Rel8,      // branch target
    // The 16-bit form of the same displacement, used by BRL and PER. PER pushes the computed
    // address and does not jump to it.
    Rel16,     // long branch target
    AbsInd,    // (abs)
    // The pointer is read from the program bank, whereas AbsInd and AbsIndL read theirs from bank
    // 0.
    AbsXInd,   // (abs,X)
    AbsIndL,   // [abs]
    // In memory the destination bank comes first, straight after the opcode, and the source bank
    // second, the reverse of the written order.
    Block,     // src,dst bank pair
};

// Handler families; the parameter picks the operation within a family.
enum class H : uint8_t {
    Alu,  // p: Alu op (ORA ... LDA, BIT)
    Sta,
    Stz,
    // Kept apart from Alu's BIT because the immediate form changes Z only, while the memory forms
    // also copy the operand's top two bits into N and V.
    BitImm,
    RmwMem,   // p: Rmw op
    // TSB and TRB have no accumulator form, so only the first six Rmw values appear with this
    // family.
    RmwAcc,   // p: Rmw op
    LoadIdx,  // p: register (X or Y)
    StoreIdx,
    CmpIdx,
    Inx,       // p: register, counting up
    Dex,       // p: register, counting down
    // Covers moves among A, X and Y. Transfers involving S, D or the swapped halves of A have
    // families of their own, since Reg8 cannot name those registers.
    Transfer,  // p: from << 4 | to
    Branch,    // p: condition
    PushIdx,   // p: register
    PullIdx,   // p: register
    BRK,
    COP,
    PHP,
    PHD,
    TCS,
    JSR,
    JSL,
    PLP,
    PLD,
    TSC,
    RTI,
    WDM,
    // Moves a byte with X and Y counting down, where MVN counts up. The instruction repeats until
    // the 16-bit count in A passes zero to $FFFF, so A holds the length minus one.
    MVP,
    PHA,
    PHK,
    JMP,
    MVN,
    CLI,
    TCD,
    JML,
    RTS,
    PER,
    PLA,
    RTL,
    JMPInd,
    SEI,
    TDC,
    JMPIndX,
    BRL,
    PHB,
    TXS,
    PLB,
    CLV,
    TSX,
    // Can clear M and X, and SEP can set them, so the length of the immediates that follow changes
    // from here on.
    REP,
    // While the processor waits, the fetch pointer stays on this opcode. WakeFromWAI steps it
    // forward by exactly one byte, which relies on the instruction having no operand.
    WAI,
    PEI,
    CLD,
    // Sets CPU.Stopped, after which the frame loop enters neither NMI nor IRQ. KvrInitCPUState
    // clears it again on a reset.
    STP,
    JMLInd,
    SEP,
    NOP,
    XBA,
    PEA,
    SED,
    // Exchanges carry with the emulation flag. Entering emulation forces M and X to 8 bits, so
    // this too can alter the length of later immediates.
    XCE,
    JSRIndX,
    CLC,
    SEC,
};

// These values do not follow the opcode's own top three bits: there STA is 4, LDA 5, CMP 6 and SBC
// 7, while here SBC is 4, CMP 5 and LDA 6. Take the operation from the table, not from a shift of
// the opcode.
enum class Alu : uint8_t { ORA, AND, EOR, ADC, SBC, CMP, LDA, BIT };
enum class Rmw : uint8_t { ASL, LSR, ROL, ROR, INC, DEC, TSB, TRB };
// The values must fit in four bits, because a Transfer parameter packs two of them into one byte.
// The register's actual width comes from the M and X flags, not from this type.
enum class Reg8 : uint8_t { A, X, Y };
// The first eight are in opcode order, so the value equals opcode >> 5: BNE is $D0, which gives 6.
// Even values test for a clear flag and the odd value after each tests the same flag set. RA, the
// unconditional one, stands outside this pattern.
enum class Cond : uint8_t { PL, MI, VC, VS, CC, CS, NE, EQ, RA };

struct OpInfo {
    // Three letters and the terminating zero fill the array exactly; a longer mnemonic would not
    // compile.
    char Name[4];
    H Handler;
    Mode Addressing;
    // Its meaning depends on Handler, so look at that first. The 0 in rows without a parameter is
    // filler, yet it is also the value of ORA, ASL, A and PL.
    uint8_t Param;
};

namespace desc {
// These overloads must stay above the using enum lines. Once H's enumerators are brought in, the
// plain name Alu means the handler family and no longer the operation type.
constexpr uint8_t P(Alu a) { return static_cast<uint8_t>(a); }
constexpr uint8_t P(Rmw r) { return static_cast<uint8_t>(r); }
constexpr uint8_t P(Reg8 r) { return static_cast<uint8_t>(r); }
constexpr uint8_t P(Cond c) { return static_cast<uint8_t>(c); }
// Source in the high nibble, destination in the low one: TXA gives $10, TXY $12 and TYX $21.
constexpr uint8_t P(Reg8 from, Reg8 to) { return static_cast<uint8_t>(P(from) << 4 | P(to)); }
using enum H;
using enum Mode;
// The type is spelled kvr65::Alu because plain Alu now names the enumerator from H. Rmw and Cond
// have no such clash, so the table writes them out directly.
constexpr kvr65::Alu ORA_ = kvr65::Alu::ORA, AND_ = kvr65::Alu::AND, EOR_ = kvr65::Alu::EOR,
                     ADC_ = kvr65::Alu::ADC, SBC_ = kvr65::Alu::SBC, CMP_ = kvr65::Alu::CMP,
                     LDA_ = kvr65::Alu::LDA, BIT_ = kvr65::Alu::BIT;
constexpr Reg8 rA = Reg8::A, rX = Reg8::X, rY = Reg8::Y;

// clang-format off
constexpr std::array<OpInfo, 256> kOpcodes = {{
    /* 00 */ {"BRK", BRK, Imm8, 0},               {"ORA", Alu, DirXInd, P(ORA_)},
    /* 02 */ {"COP", COP, Imm8, 0},               {"ORA", Alu, Stk, P(ORA_)},
    /* 04 */ {"TSB", RmwMem, Dir, P(Rmw::TSB)},   {"ORA", Alu, Dir, P(ORA_)},
    /* 06 */ {"ASL", RmwMem, Dir, P(Rmw::ASL)},   {"ORA", Alu, DirIndL, P(ORA_)},
    /* 08 */ {"PHP", PHP, Imp, 0},                {"ORA", Alu, ImmM, P(ORA_)},
    /* 0A */ {"ASL", RmwAcc, Acc, P(Rmw::ASL)},   {"PHD", PHD, Imp, 0},
    /* 0C */ {"TSB", RmwMem, Abs, P(Rmw::TSB)},   {"ORA", Alu, Abs, P(ORA_)},
    /* 0E */ {"ASL", RmwMem, Abs, P(Rmw::ASL)},   {"ORA", Alu, Long, P(ORA_)},
    /* 10 */ {"BPL", Branch, Rel8, P(Cond::PL)},  {"ORA", Alu, DirIndY, P(ORA_)},
    /* 12 */ {"ORA", Alu, DirInd, P(ORA_)},       {"ORA", Alu, StkIndY, P(ORA_)},
    /* 14 */ {"TRB", RmwMem, Dir, P(Rmw::TRB)},   {"ORA", Alu, DirX, P(ORA_)},
    /* 16 */ {"ASL", RmwMem, DirX, P(Rmw::ASL)},  {"ORA", Alu, DirIndLY, P(ORA_)},
    /* 18 */ {"CLC", CLC, Imp, 0},                {"ORA", Alu, AbsY, P(ORA_)},
    /* 1A */ {"INC", RmwAcc, Acc, P(Rmw::INC)},   {"TCS", TCS, Imp, 0},
    /* 1C */ {"TRB", RmwMem, Abs, P(Rmw::TRB)},   {"ORA", Alu, AbsX, P(ORA_)},
    /* 1E */ {"ASL", RmwMem, AbsX, P(Rmw::ASL)},  {"ORA", Alu, LongX, P(ORA_)},
    /* 20 */ {"JSR", JSR, Abs, 0},                {"AND", Alu, DirXInd, P(AND_)},
    /* 22 */ {"JSL", JSL, Long, 0},               {"AND", Alu, Stk, P(AND_)},
    /* 24 */ {"BIT", Alu, Dir, P(BIT_)},          {"AND", Alu, Dir, P(AND_)},
    /* 26 */ {"ROL", RmwMem, Dir, P(Rmw::ROL)},   {"AND", Alu, DirIndL, P(AND_)},
    /* 28 */ {"PLP", PLP, Imp, 0},                {"AND", Alu, ImmM, P(AND_)},
    /* 2A */ {"ROL", RmwAcc, Acc, P(Rmw::ROL)},   {"PLD", PLD, Imp, 0},
    /* 2C */ {"BIT", Alu, Abs, P(BIT_)},          {"AND", Alu, Abs, P(AND_)},
    /* 2E */ {"ROL", RmwMem, Abs, P(Rmw::ROL)},   {"AND", Alu, Long, P(AND_)},
    /* 30 */ {"BMI", Branch, Rel8, P(Cond::MI)},  {"AND", Alu, DirIndY, P(AND_)},
    /* 32 */ {"AND", Alu, DirInd, P(AND_)},       {"AND", Alu, StkIndY, P(AND_)},
    /* 34 */ {"BIT", Alu, DirX, P(BIT_)},         {"AND", Alu, DirX, P(AND_)},
    /* 36 */ {"ROL", RmwMem, DirX, P(Rmw::ROL)},  {"AND", Alu, DirIndLY, P(AND_)},
    /* 38 */ {"SEC", SEC, Imp, 0},                {"AND", Alu, AbsY, P(AND_)},
    /* 3A */ {"DEC", RmwAcc, Acc, P(Rmw::DEC)},   {"TSC", TSC, Imp, 0},
    /* 3C */ {"BIT", Alu, AbsX, P(BIT_)},         {"AND", Alu, AbsX, P(AND_)},
    /* 3E */ {"ROL", RmwMem, AbsX, P(Rmw::ROL)},  {"AND", Alu, LongX, P(AND_)},
    /* 40 */ {"RTI", RTI, Imp, 0},                {"EOR", Alu, DirXInd, P(EOR_)},
    /* 42 */ {"WDM", WDM, Imm8, 0},               {"EOR", Alu, Stk, P(EOR_)},
    /* 44 */ {"MVP", MVP, Block, 0},              {"EOR", Alu, Dir, P(EOR_)},
    /* 46 */ {"LSR", RmwMem, Dir, P(Rmw::LSR)},   {"EOR", Alu, DirIndL, P(EOR_)},
    /* 48 */ {"PHA", PHA, Imp, 0},                {"EOR", Alu, ImmM, P(EOR_)},
    /* 4A */ {"LSR", RmwAcc, Acc, P(Rmw::LSR)},   {"PHK", PHK, Imp, 0},
    /* 4C */ {"JMP", JMP, Abs, 0},                {"EOR", Alu, Abs, P(EOR_)},
    /* 4E */ {"LSR", RmwMem, Abs, P(Rmw::LSR)},   {"EOR", Alu, Long, P(EOR_)},
    /* 50 */ {"BVC", Branch, Rel8, P(Cond::VC)},  {"EOR", Alu, DirIndY, P(EOR_)},
    /* 52 */ {"EOR", Alu, DirInd, P(EOR_)},       {"EOR", Alu, StkIndY, P(EOR_)},
    /* 54 */ {"MVN", MVN, Block, 0},              {"EOR", Alu, DirX, P(EOR_)},
    /* 56 */ {"LSR", RmwMem, DirX, P(Rmw::LSR)},  {"EOR", Alu, DirIndLY, P(EOR_)},
    /* 58 */ {"CLI", CLI, Imp, 0},                {"EOR", Alu, AbsY, P(EOR_)},
    /* 5A */ {"PHY", PushIdx, Imp, P(rY)},        {"TCD", TCD, Imp, 0},
    /* 5C */ {"JML", JML, Long, 0},               {"EOR", Alu, AbsX, P(EOR_)},
    /* 5E */ {"LSR", RmwMem, AbsX, P(Rmw::LSR)},  {"EOR", Alu, LongX, P(EOR_)},
    /* 60 */ {"RTS", RTS, Imp, 0},                {"ADC", Alu, DirXInd, P(ADC_)},
    /* 62 */ {"PER", PER, Rel16, 0},              {"ADC", Alu, Stk, P(ADC_)},
    /* 64 */ {"STZ", Stz, Dir, 0},                {"ADC", Alu, Dir, P(ADC_)},
    /* 66 */ {"ROR", RmwMem, Dir, P(Rmw::ROR)},   {"ADC", Alu, DirIndL, P(ADC_)},
    /* 68 */ {"PLA", PLA, Imp, 0},                {"ADC", Alu, ImmM, P(ADC_)},
    /* 6A */ {"ROR", RmwAcc, Acc, P(Rmw::ROR)},   {"RTL", RTL, Imp, 0},
    /* 6C */ {"JMP", JMPInd, AbsInd, 0},          {"ADC", Alu, Abs, P(ADC_)},
    /* 6E */ {"ROR", RmwMem, Abs, P(Rmw::ROR)},   {"ADC", Alu, Long, P(ADC_)},
    /* 70 */ {"BVS", Branch, Rel8, P(Cond::VS)},  {"ADC", Alu, DirIndY, P(ADC_)},
    /* 72 */ {"ADC", Alu, DirInd, P(ADC_)},       {"ADC", Alu, StkIndY, P(ADC_)},
    /* 74 */ {"STZ", Stz, DirX, 0},               {"ADC", Alu, DirX, P(ADC_)},
    /* 76 */ {"ROR", RmwMem, DirX, P(Rmw::ROR)},  {"ADC", Alu, DirIndLY, P(ADC_)},
    /* 78 */ {"SEI", SEI, Imp, 0},                {"ADC", Alu, AbsY, P(ADC_)},
    /* 7A */ {"PLY", PullIdx, Imp, P(rY)},        {"TDC", TDC, Imp, 0},
    /* 7C */ {"JMP", JMPIndX, AbsXInd, 0},        {"ADC", Alu, AbsX, P(ADC_)},
    /* 7E */ {"ROR", RmwMem, AbsX, P(Rmw::ROR)},  {"ADC", Alu, LongX, P(ADC_)},
    /* 80 */ {"BRA", Branch, Rel8, P(Cond::RA)},  {"STA", Sta, DirXInd, 0},
    /* 82 */ {"BRL", BRL, Rel16, 0},              {"STA", Sta, Stk, 0},
    /* 84 */ {"STY", StoreIdx, Dir, P(rY)},       {"STA", Sta, Dir, 0},
    /* 86 */ {"STX", StoreIdx, Dir, P(rX)},       {"STA", Sta, DirIndL, 0},
    /* 88 */ {"DEY", Dex, Imp, P(rY)},            {"BIT", BitImm, ImmM, 0},
    /* 8A */ {"TXA", Transfer, Imp, P(rX, rA)},   {"PHB", PHB, Imp, 0},
    /* 8C */ {"STY", StoreIdx, Abs, P(rY)},       {"STA", Sta, Abs, 0},
    /* 8E */ {"STX", StoreIdx, Abs, P(rX)},       {"STA", Sta, Long, 0},
    /* 90 */ {"BCC", Branch, Rel8, P(Cond::CC)},  {"STA", Sta, DirIndY, 0},
    /* 92 */ {"STA", Sta, DirInd, 0},             {"STA", Sta, StkIndY, 0},
    /* 94 */ {"STY", StoreIdx, DirX, P(rY)},      {"STA", Sta, DirX, 0},
    /* 96 */ {"STX", StoreIdx, DirY, P(rX)},      {"STA", Sta, DirIndLY, 0},
    /* 98 */ {"TYA", Transfer, Imp, P(rY, rA)},   {"STA", Sta, AbsY, 0},
    /* 9A */ {"TXS", TXS, Imp, 0},                {"TXY", Transfer, Imp, P(rX, rY)},
    /* 9C */ {"STZ", Stz, Abs, 0},                {"STA", Sta, AbsX, 0},
    /* 9E */ {"STZ", Stz, AbsX, 0},               {"STA", Sta, LongX, 0},
    /* A0 */ {"LDY", LoadIdx, ImmX, P(rY)},       {"LDA", Alu, DirXInd, P(LDA_)},
    /* A2 */ {"LDX", LoadIdx, ImmX, P(rX)},       {"LDA", Alu, Stk, P(LDA_)},
    /* A4 */ {"LDY", LoadIdx, Dir, P(rY)},        {"LDA", Alu, Dir, P(LDA_)},
    /* A6 */ {"LDX", LoadIdx, Dir, P(rX)},        {"LDA", Alu, DirIndL, P(LDA_)},
    /* A8 */ {"TAY", Transfer, Imp, P(rA, rY)},   {"LDA", Alu, ImmM, P(LDA_)},
    /* AA */ {"TAX", Transfer, Imp, P(rA, rX)},   {"PLB", PLB, Imp, 0},
    /* AC */ {"LDY", LoadIdx, Abs, P(rY)},        {"LDA", Alu, Abs, P(LDA_)},
    /* AE */ {"LDX", LoadIdx, Abs, P(rX)},        {"LDA", Alu, Long, P(LDA_)},
    /* B0 */ {"BCS", Branch, Rel8, P(Cond::CS)},  {"LDA", Alu, DirIndY, P(LDA_)},
    /* B2 */ {"LDA", Alu, DirInd, P(LDA_)},       {"LDA", Alu, StkIndY, P(LDA_)},
    /* B4 */ {"LDY", LoadIdx, DirX, P(rY)},       {"LDA", Alu, DirX, P(LDA_)},
    /* B6 */ {"LDX", LoadIdx, DirY, P(rX)},       {"LDA", Alu, DirIndLY, P(LDA_)},
    /* B8 */ {"CLV", CLV, Imp, 0},                {"LDA", Alu, AbsY, P(LDA_)},
    /* BA */ {"TSX", TSX, Imp, 0},                {"TYX", Transfer, Imp, P(rY, rX)},
    /* BC */ {"LDY", LoadIdx, AbsX, P(rY)},       {"LDA", Alu, AbsX, P(LDA_)},
    /* BE */ {"LDX", LoadIdx, AbsY, P(rX)},       {"LDA", Alu, LongX, P(LDA_)},
    /* C0 */ {"CPY", CmpIdx, ImmX, P(rY)},        {"CMP", Alu, DirXInd, P(CMP_)},
    /* C2 */ {"REP", REP, Imm8, 0},               {"CMP", Alu, Stk, P(CMP_)},
    /* C4 */ {"CPY", CmpIdx, Dir, P(rY)},         {"CMP", Alu, Dir, P(CMP_)},
    /* C6 */ {"DEC", RmwMem, Dir, P(Rmw::DEC)},   {"CMP", Alu, DirIndL, P(CMP_)},
    /* C8 */ {"INY", Inx, Imp, P(rY)},            {"CMP", Alu, ImmM, P(CMP_)},
    /* CA */ {"DEX", Dex, Imp, P(rX)},            {"WAI", WAI, Imp, 0},
    /* CC */ {"CPY", CmpIdx, Abs, P(rY)},         {"CMP", Alu, Abs, P(CMP_)},
    /* CE */ {"DEC", RmwMem, Abs, P(Rmw::DEC)},   {"CMP", Alu, Long, P(CMP_)},
    /* D0 */ {"BNE", Branch, Rel8, P(Cond::NE)},  {"CMP", Alu, DirIndY, P(CMP_)},
    /* D2 */ {"CMP", Alu, DirInd, P(CMP_)},       {"CMP", Alu, StkIndY, P(CMP_)},
    /* D4 */ {"PEI", PEI, DirInd, 0},             {"CMP", Alu, DirX, P(CMP_)},
    /* D6 */ {"DEC", RmwMem, DirX, P(Rmw::DEC)},  {"CMP", Alu, DirIndLY, P(CMP_)},
    /* D8 */ {"CLD", CLD, Imp, 0},                {"CMP", Alu, AbsY, P(CMP_)},
    /* DA */ {"PHX", PushIdx, Imp, P(rX)},        {"STP", STP, Imp, 0},
    /* DC */ {"JML", JMLInd, AbsIndL, 0},         {"CMP", Alu, AbsX, P(CMP_)},
    /* DE */ {"DEC", RmwMem, AbsX, P(Rmw::DEC)},  {"CMP", Alu, LongX, P(CMP_)},
    /* E0 */ {"CPX", CmpIdx, ImmX, P(rX)},        {"SBC", Alu, DirXInd, P(SBC_)},
    /* E2 */ {"SEP", SEP, Imm8, 0},               {"SBC", Alu, Stk, P(SBC_)},
    /* E4 */ {"CPX", CmpIdx, Dir, P(rX)},         {"SBC", Alu, Dir, P(SBC_)},
    /* E6 */ {"INC", RmwMem, Dir, P(Rmw::INC)},   {"SBC", Alu, DirIndL, P(SBC_)},
    /* E8 */ {"INX", Inx, Imp, P(rX)},            {"SBC", Alu, ImmM, P(SBC_)},
    /* EA */ {"NOP", NOP, Imp, 0},                {"XBA", XBA, Imp, 0},
    /* EC */ {"CPX", CmpIdx, Abs, P(rX)},         {"SBC", Alu, Abs, P(SBC_)},
    /* EE */ {"INC", RmwMem, Abs, P(Rmw::INC)},   {"SBC", Alu, Long, P(SBC_)},
    /* F0 */ {"BEQ", Branch, Rel8, P(Cond::EQ)},  {"SBC", Alu, DirIndY, P(SBC_)},
    /* F2 */ {"SBC", Alu, DirInd, P(SBC_)},       {"SBC", Alu, StkIndY, P(SBC_)},
    /* F4 */ {"PEA", PEA, Abs, 0},                {"SBC", Alu, DirX, P(SBC_)},
    /* F6 */ {"INC", RmwMem, DirX, P(Rmw::INC)},  {"SBC", Alu, DirIndLY, P(SBC_)},
    /* F8 */ {"SED", SED, Imp, 0},                {"SBC", Alu, AbsY, P(SBC_)},
    /* FA */ {"PLX", PullIdx, Imp, P(rX)},        {"XCE", XCE, Imp, 0},
    /* FC */ {"JSR", JSRIndX, AbsXInd, 0},        {"SBC", Alu, AbsX, P(SBC_)},
    /* FE */ {"INC", RmwMem, AbsX, P(Rmw::INC)},  {"SBC", Alu, LongX, P(SBC_)},
}};
// clang-format on
}  // namespace desc

using desc::kOpcodes;

// Bytes of an instruction with the given mode, immediates by the widths.
constexpr int OperandBytes(Mode m, bool m8, bool x8) {
    // The result leaves out the opcode byte: LDA #$1234 with 16-bit A yields 2 and occupies 3
    // bytes in all. In emulation mode both widths count as 8 bits.
    switch (m) {
        case Mode::Imp:
        case Mode::Acc:
            return 0;
        case Mode::ImmM:
            return m8 ? 1 : 2;
        case Mode::ImmX:
            return x8 ? 1 : 2;
        case Mode::Abs:
        case Mode::AbsX:
        case Mode::AbsY:
        case Mode::Rel16:
        case Mode::AbsInd:
        case Mode::AbsXInd:
        case Mode::AbsIndL:
        // One byte for each of the two banks.
        case Mode::Block:
            return 2;
        case Mode::Long:
        case Mode::LongX:
            // A 24-bit address. With the opcode this makes four bytes, the longest instruction
            // there is, and the reason the disassembler asks for four readable bytes.
            return 3;
        // Takes in Imm8, Rel8 and the direct-page and stack-relative modes, indirect ones
        // included, since a pointer's own size adds nothing to the instruction. A mode added to
        // the enum without a case here also counts as one byte, with no compile error.
        default:
            return 1;
    }
}

}  // namespace kvr65
