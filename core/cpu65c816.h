// The main CPU's records: architectural registers, unpacked flags and the
// execution state shared by the instruction core and the execution loop.
#pragma once
#include <cstdint>

// A 16-bit register named W with byte halves L and H (little-endian host;
// anonymous members, a GNU extension every supported compiler has).
#define KVR_REGISTER_PAIR(W, L, H) \
    union {                        \
        uint16_t W;                \
        struct {                   \
            uint8_t L, H;          \
        };                         \
    }

struct SRegisters {
    uint8_t PB;
    uint8_t DB;
    KVR_REGISTER_PAIR(PP, PL, PH);  // bit 8 of PP is the emulation flag
    KVR_REGISTER_PAIR(AA, AL, AH);
    KVR_REGISTER_PAIR(DD, DL, DH);
    KVR_REGISTER_PAIR(SS, SL, SH);
    KVR_REGISTER_PAIR(XX, XL, XH);
    KVR_REGISTER_PAIR(YY, YL, YH);
    uint16_t PCR;
};

// Status-register bits (Registers.PL) and the emulation flag (bit 8 of Registers.PP).
constexpr uint8_t P_CARRY = 0x01;
constexpr uint8_t P_ZERO = 0x02;
constexpr uint8_t P_IRQ_DISABLE = 0x04;
constexpr uint8_t P_DECIMAL = 0x08;
constexpr uint8_t P_INDEX8 = 0x10;   // X: 8-bit index registers
constexpr uint8_t P_MEMORY8 = 0x20;  // M: 8-bit accumulator and memory
constexpr uint8_t P_OVERFLOW = 0x40;
constexpr uint8_t P_NEGATIVE = 0x80;
constexpr uint16_t P_EMULATION = 0x100;

// The fetch pointer and cycle counter of a running instruction. A handler
// takes them at its opcode byte and the instruction's first cycle, and gives
// them back after it; in between they live in registers, and the records
// (CPU.PCS, CPU.Cycles) hold them only where code outside the handler runs.
struct KvrRun {
    uint8_t* pcs;
    int32_t cycles;
};
using KvrOpcodeHandler = KvrRun (*)(uint8_t* pcs, int32_t cycles);

// A running instruction's state: KvrRun, and where it began.
struct KvrRunState {
    uint8_t* pcs;
    int32_t cycles;
    uint8_t* opcode;  // its opcode byte
    int32_t start;    // the cycle it began in
};

struct SICPU {
    const KvrOpcodeHandler* CPUOpcodes;  // current handler table (256 entries)
    uint8_t _Carry;
    uint8_t _Zero;      // Z set exactly when this is 0
    uint8_t _Negative;  // N is bit 7
    uint8_t _Overflow;
    uint8_t CPUExecuting;
    uint32_t ShiftedPB;
    uint32_t ShiftedDB;
};

constexpr uint32_t FLAG_FRAME_END = 0x10;
constexpr uint32_t FLAG_NMI = 0x80;
constexpr uint32_t FLAG_IRQ = 0x800;
// Interrupts wait for one more instruction (set after a general DMA).
constexpr uint32_t FLAG_INTERRUPT_HOLD = 0x1000;
// The last instruction was a JMP, BRA, BRL or JML to its own address: the
// loop may pass whole iterations of it at once (CPU.IdleJumpCost each).
constexpr uint32_t FLAG_IDLE_JUMP = 0x2000;

constexpr uint8_t IRQ_FROM_HTIMER = 1;
constexpr uint8_t IRQ_FROM_VTIMER = 2;
constexpr uint8_t IRQ_FROM_SUPERFX = 4;
constexpr uint8_t IRQ_FROM_SA1_DMA = 0x20;
constexpr uint8_t IRQ_FROM_SA1 = 0x80;

constexpr uint8_t EVENT_HBLANK_BEGIN = 0;
constexpr uint8_t EVENT_LINE_END = 1;
constexpr uint8_t EVENT_HTIMER_IRQ = 2;

struct SCPUState {
    uint32_t Flags;
    uint8_t BranchSkip;
    uint8_t NMIActive;
    uint8_t IRQActive;
    uint8_t WaitingForInterrupt;
    uint8_t Stopped;  // STP ran: only a reset goes on
    uint8_t InDMA;
    uint8_t WhichEvent;
    uint8_t* PCS;       // next instruction byte
    uint8_t* PCBase;    // PCBase + PC is the byte at PB:PC
    uint8_t* PCEnd;     // PCBase + $10000: a fetch pointer there wraps in its bank
    uint8_t* PCRunEnd;  // a run of instructions from here on watches the bank's end
    uint8_t* PCAtOpcodeStart;
    uint8_t* WaitAddress;
    uint8_t* IdleJumpPCS;  // the jump's own opcode byte
    int32_t IdleJumpCost;  // cycles of one more pass through it
    uint32_t WaitCounter;
    int32_t Cycles;
    int32_t NextEvent;
    int32_t V_Counter;
    uint32_t MemSpeed;
    uint32_t MemSpeedx2;
    // FetchCost[n]: n program bytes of the fetch region (n * MemSpeed), so an
    // instruction charges all its bytes with one add.
    int32_t FetchCost[5];
    uint32_t FastROMSpeed;
    uint32_t AutoSaveTimer;
    uint8_t SRAMModified;
    // Where the instruction now running began: the sound CPU's catch-ups run to it.
    int32_t InstructionStart;
    // An interrupt entry is pushing: an IRQ its pushes raise (a stack in a
    // register area) waits for the loop instead of entering again.
    uint8_t EnteringInterrupt;
    // The loop runs instructions back to back while CPU.Cycles stays below
    // this: the next event, or INT32_MIN once anything else may be due (a
    // flag, the SA-1, anything a handler called out to).
    int32_t RunLimit;
};

extern SRegisters Registers;
extern SICPU ICPU;
extern SCPUState CPU;

// Flags and tables (instruction core).
void KvrFoldFlags();
void KvrSpreadFlags();
void KvrSelectOpcodeTable();
void KvrEnterIRQ();
void KvrEnterNMI();

// Execution loop, events, interrupts and reset.
void KvrRunFrame();
// Every instruction of the main CPU as a line to KvrHostTraceCPU while on.
void KvrSetCPUTrace(bool on);
void KvrScanlineEvent();
void KvrPlanNextEvent();
void KvrSetIRQ(uint8_t source);
// An NMI edge outside the V-blank start ($4200 enabling it while the flag is
// up): taken before the next instruction.
void KvrRaiseNMI();
// Master cycles since start-up (for the multiplier and divider).
int64_t KvrMasterClock();
void KvrClearIRQ(uint8_t source);
void KvrInitCPUState();
// Power-on: memory cleared, then every unit reset (before a cartridge is loaded).
void KvrReset();
// The console's reset button: every unit reset, work RAM and VRAM kept.
void KvrSoftReset();
