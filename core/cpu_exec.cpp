// The execution loop: one frame of interleaved main CPU, sound CPU and SA-1,
// the scanline events, IRQ bookkeeping and reset.
#include <climits>
#include <cstring>

#include "audio/mixer.h"
#include "audio/sound_cpu.h"
#include "audio/sound_unit.h"
#include "chips/dsp1.h"
#include "chips/sa1.h"
#include "chips/superfx.h"
#include "core/bus.h"
#include "core/controllers.h"
#include "core/cpu65c816.h"
#include "core/cpu_disasm.h"
#include "core/cpu_io.h"
#include "core/cpu_step.h"
#include "core/dma_engine.h"
#include "core/frame_skip.h"
#include "core/host_services.h"
#include "core/memory_map.h"
#include "core/registers.h"
#include "core/settings.h"
#include "video/ppu_registers.h"
#include "video/renderer.h"

namespace {

// An NMI raised at V-blank is held back until this far into that line; one
// still pending on a later line (behind a long DMA), or raised by enabling
// it, is not held.
constexpr int32_t kNMIEarliestCycle = 570;
int32_t gNMIEarliestCycle = kNMIEarliestCycle;

// Master cycles up to the start of the current line.
int64_t gLineStartClock;

inline void WakeFromWAI() {
    if (CPU.WaitingForInterrupt) {
        CPU.WaitingForInterrupt = 0;
        CPU.PCS++;
        KvrWrapFetchPointer();
    }
}

inline bool IRQMasked() { return (Registers.PL & P_IRQ_DISABLE) || Settings.DisableIRQ; }

void RaiseVBlankNMI() {
    CPU.NMIActive = 1;
    CPU.Flags |= FLAG_NMI;
    WakeFromWAI();
}

}  // namespace

namespace {

bool gTrace;

void TraceInstruction() {
    char line[160];
    KvrCPUTraceLine(line, sizeof line);
    KvrHostTraceCPU(line);
}

// The loop is at the top of a pass, the last instruction a jump to itself
// and nothing else pending: run the passes of it up to the one after which
// the next event is due, as the loop would, each pass's sound-CPU catch-up
// included, and that event. False when the passes must run one by one.
bool PassIdleJumps() {
    if (CPU.Flags != FLAG_IDLE_JUMP || CPU.PCS != CPU.IdleJumpPCS || SA1.SA1Executing) return false;
    CPU.Flags = 0;
    const int32_t k = CPU.IdleJumpCost;
    const int32_t c0 = CPU.Cycles;
    // Passes until the one whose end reaches the event (at least one).
    const int32_t n = CPU.NextEvent > c0 ? (CPU.NextEvent - c0 + k - 1) / k : 1;
    // Pass j starts at c0 + j * k: the last one is the instruction now running.
    CPU.InstructionStart = c0 + (n - 1) * k;
    CPU.Cycles = c0 + n * k;
    if (CPU.Cycles >= CPU.NextEvent) {
        uint32_t code;
        std::memcpy(&code, CPU.PCS, sizeof code);
        KvrScanlineEvent();
        // Still at the same jump, its bytes as they were (a transfer into
        // work RAM could have changed them), nothing raised: the next pass
        // is the same jump again.
        uint32_t now;
        std::memcpy(&now, CPU.PCS, sizeof now);
        if (!CPU.Flags && CPU.PCS == CPU.IdleJumpPCS && now == code) CPU.Flags = FLAG_IDLE_JUMP;
    }
    return true;
}

template <bool kTrace>
void RunFrameLoop() {
    for (;;) {
        CPU.InstructionStart = CPU.Cycles;

        if (CPU.Flags) [[unlikely]] {
            if (!kTrace && PassIdleJumps()) continue;
            CPU.Flags &= ~FLAG_IDLE_JUMP;
            // After a general DMA one instruction runs before an interrupt
            // is taken; a stopped processor takes none.
            if (!(CPU.Flags & FLAG_INTERRUPT_HOLD) && !CPU.Stopped) {
                if ((CPU.Flags & FLAG_NMI) && CPU.Cycles >= gNMIEarliestCycle) {
                    CPU.Flags &= ~FLAG_NMI;
                    WakeFromWAI();
                    KvrEnterNMI();
                }
                if (CPU.Flags & FLAG_IRQ) {
                    if (!CPU.IRQActive || Settings.DisableIRQ)
                        CPU.Flags &= ~FLAG_IRQ;
                    else if (!(Registers.PL & P_IRQ_DISABLE)) {
                        // A WAI returns after itself, as for the other IRQ entries.
                        WakeFromWAI();
                        KvrEnterIRQ();
                    }
                }
            }
            if (CPU.Flags & FLAG_FRAME_END) {
                KvrAPUCatchUp();
                break;
            }
            CPU.Flags &= ~FLAG_INTERRUPT_HOLD;
        }

        if constexpr (kTrace) TraceInstruction();

        // Instructions back to back, each handler going on to the next with
        // the fetch pointer and clock in registers, while nothing but the
        // next event can be due; the handler that stops leaves its start in
        // the records. A handler that calls out, a jump that lands near its
        // bank's end, or the idle-jump mark, ends the run.
        CPU.RunLimit = (kTrace || CPU.Flags || SA1.SA1Executing) ? INT32_MIN : KvrRunLimit(CPU.NextEvent);
        const KvrRun r = ICPU.CPUOpcodes[*CPU.PCS](CPU.PCS, CPU.Cycles);
        CPU.PCS = r.pcs;
        CPU.Cycles = r.cycles;
        KvrWrapFetchPointer();

        if (SA1.SA1Executing) [[unlikely]]
            KvrSA1RunSlice();
        if (CPU.Cycles >= CPU.NextEvent) KvrScanlineEvent();
    }
}

}  // namespace

void KvrSetCPUTrace(bool on) { gTrace = on; }

void KvrRunFrame() {
    // Whatever ran since the last pass (a single step, a reset) leaves no
    // idle jump to pass.
    CPU.Flags &= ~FLAG_IDLE_JUMP;
    // The lines a transfer still owes from the last frame pass first, the CPU
    // stalled as it is on the console.
    while (CPU.Cycles > CPU.NextEvent && !(CPU.Flags & FLAG_FRAME_END)) KvrScanlineEvent();

    if (gTrace) [[unlikely]]
        RunFrameLoop<true>();
    else
        RunFrameLoop<false>();

    Registers.PCR = static_cast<uint16_t>(CPU.PCS - CPU.PCBase);
    KvrFoldFlags();
    KvrAPUPackState();
    KvrFrameSkipDecision();
    CPU.Flags &= ~FLAG_FRAME_END;
}

void KvrSetIRQ(uint8_t source) {
    CPU.IRQActive |= source;
    WakeFromWAI();
    if (IRQMasked() || CPU.Stopped) return;
    // Raised by the lines a DMA covers: taken by the loop once the transfer
    // is over and the instruction after it has run. Raised by an interrupt
    // entry's own pushes: taken by the loop when that entry is done.
    if (CPU.InDMA || CPU.EnteringInterrupt)
        CPU.Flags |= FLAG_IRQ;
    else
        KvrEnterIRQ();
}

void KvrRaiseNMI() {
    gNMIEarliestCycle = INT32_MIN;
    RaiseVBlankNMI();
}

int64_t KvrMasterClock() { return gLineStartClock + CPU.Cycles; }

void KvrClearIRQ(uint8_t source) {
    CPU.IRQActive &= static_cast<uint8_t>(~source);
    if (!CPU.IRQActive) CPU.Flags &= ~FLAG_IRQ;
}

namespace {

// Battery RAM: the first write after a save starts a countdown of
// AutoSaveSeconds; when it runs out the host is asked to save.
void AutoSaveCountdown() {
    if (!CPU.SRAMModified) return;
    if (!CPU.AutoSaveTimer) {
        const uint32_t fps = Memory.FramesPerSecond ? Memory.FramesPerSecond : (Settings.PAL ? 50 : 60);
        CPU.AutoSaveTimer = static_cast<uint32_t>(Settings.AutoSaveSeconds) * fps;
        if (!CPU.AutoSaveTimer) CPU.SRAMModified = 0;
    } else if (!--CPU.AutoSaveTimer) {
        KvrHostAutoSaveSRAM();
        CPU.SRAMModified = 0;
    }
}

// 262 lines (NTSC) or 312 (PAL) of H_Max cycles; in interlace mode the
// field that reads 0 in $213F bit 7 has one line more.
int32_t LinesThisFrame() {
    const bool interlace = Memory.FillRAM[REG_SETINI] & 1;
    const bool secondField = Memory.FillRAM[REG_STAT78] & 0x80;
    return (Settings.PAL ? 312 : 262) + (interlace && !secondField ? 1 : 0);
}

// The lines around V-blank: the frame's end, the joypads, the new frame.
void FrameEdgeLine(int32_t height) {
    if (CPU.V_Counter == height + 1) {
        KvrFinishScreenRefresh();
        AutoSaveCountdown();
        PPU.FirstSprite = 0;
        IPPU.HDMA = 0;
        IPPU.MaxBrightness = PPU.Brightness;
        PPU.ForcedBlanking = (Memory.FillRAM[REG_INIDISP] >> 7) & 1;
        Memory.FillRAM[REG_RDNMI] = 0x80;
        if (Memory.FillRAM[REG_NMITIMEN] & 0x80) {
            gNMIEarliestCycle = kNMIEarliestCycle;
            RaiseVBlankNMI();
        }
    }
    if (CPU.V_Counter == height + 3) KvrLatchJoypads();
    // V-blank, and with it the NMI flag, ends as line 0 begins.
    if (CPU.V_Counter == 0) Memory.FillRAM[REG_RDNMI] = 0;
    if (CPU.V_Counter == 1) KvrBeginScreenRefresh();
}

[[gnu::noinline]] void LineEnd() {
    if (Settings.SuperFXEnabled) KvrSuperFXStartCheck();
    if (Settings.SoundSync) KvrHostSoundLineSync();

    const int32_t line = Settings.H_Max;
    CPU.Cycles -= line;
    CPU.InstructionStart -= line;
    gLineStartClock += line;
    KvrMixerLineEnd(line);
    APU.APUCycles = IAPU.APUExecuting ? APU.APUCycles - line : 0;
    CPU.NextEvent = -1;

    const int32_t v = CPU.V_Counter + 1;
    CPU.V_Counter = v;
    gNMIEarliestCycle = INT32_MIN;
    // A frame has more lines than the picture: the last can only come after it.
    if (v > PPU.ScreenHeight && v >= LinesThisFrame()) [[unlikely]] {
        Memory.FillRAM[REG_STAT78] ^= 0x80;  // the next field
        PPU.OAMAddr = PPU.SavedOAMAddr;
        PPU.OAMFlip = 0;
        CPU.V_Counter = 0;
        PPU.HVBeamCounterLatched = 0;
        CPU.Flags |= FLAG_FRAME_END;
        KvrStartHDMA();
    }

    if (PPU.VTimerEnabled && !PPU.HTimerEnabled && CPU.V_Counter == PPU.IRQVBeamPos)
        KvrSetIRQ(IRQ_FROM_VTIMER);

    const int32_t height = PPU.ScreenHeight;
    const int32_t now = CPU.V_Counter;
    // Most lines are visible ones after the first, where only the record is due.
    if (now >= 2 && now <= height) [[likely]] {
        KvrRecordLineState(static_cast<uint8_t>(now - 1));
    } else {
        FrameEdgeLine(height);
        if (now == 1 && height >= 1) KvrRecordLineState(0);
    }

    KvrAPULineEndTimers();
}

}  // namespace

void KvrScanlineEvent() {
    KvrAPUCatchUp();
    CPU.WaitCounter++;
    switch (CPU.WhichEvent) {
        case EVENT_HBLANK_BEGIN:
            if (IPPU.HDMA && CPU.V_Counter <= PPU.ScreenHeight) IPPU.HDMA = KvrRunHDMALine(IPPU.HDMA);
            break;
        case EVENT_LINE_END:
            LineEnd();
            break;
        case EVENT_HTIMER_IRQ:
            if (!PPU.VTimerEnabled || CPU.V_Counter == PPU.IRQVBeamPos) KvrSetIRQ(IRQ_FROM_HTIMER);
            break;
        default:
            break;
    }
    KvrPlanNextEvent();
}

void KvrPlanNextEvent() {
    int32_t candidate;
    uint8_t kind;
    if (CPU.NextEvent >= Settings.HBlankStart) {
        candidate = Settings.H_Max;
        kind = EVENT_LINE_END;
    } else {
        candidate = Settings.HBlankStart;
        kind = EVENT_HBLANK_BEGIN;
    }
    const int32_t htimer = PPU.HTimerPosition;
    if (htimer < candidate && htimer > CPU.NextEvent &&
        (!PPU.VTimerEnabled || CPU.V_Counter == PPU.IRQVBeamPos)) {
        candidate = htimer;
        kind = EVENT_HTIMER_IRQ;
    }
    CPU.NextEvent = candidate;
    CPU.WhichEvent = kind;
}

void KvrInitCPUState() {
    Registers.PB = 0;
    const uint16_t vector = KvrGetWord(0xFFFC);
    Registers.DD = 0;
    Registers.DB = 0;
    Registers.SS = 0x01FF;
    Registers.XH = 0;
    Registers.YH = 0;
    Registers.PP = 0x0134;
    ICPU.ShiftedPB = 0;
    ICPU.ShiftedDB = 0;
    CPU.Flags = 0;
    CPU.Cycles = CPU.InstructionStart = 0;
    CPU.NextEvent = Settings.HBlankStart;
    CPU.V_Counter = 0;
    CPU.BranchSkip = 0;
    CPU.NMIActive = 0;
    CPU.IRQActive = 0;
    CPU.WaitingForInterrupt = 0;
    CPU.Stopped = 0;
    CPU.InDMA = 0;
    CPU.EnteringInterrupt = 0;
    CPU.WhichEvent = EVENT_HBLANK_BEGIN;
    CPU.PCS = nullptr;
    CPU.PCBase = nullptr;
    CPU.PCEnd = nullptr;
    CPU.PCRunEnd = nullptr;
    CPU.RunLimit = INT32_MIN;
    CPU.MemSpeed = 8;
    CPU.MemSpeedx2 = 16;
    CPU.FastROMSpeed = 8;
    CPU.PCAtOpcodeStart = nullptr;
    CPU.WaitAddress = nullptr;
    CPU.IdleJumpPCS = nullptr;
    CPU.IdleJumpCost = 0;
    CPU.WaitCounter = 0;
    gNMIEarliestCycle = kNMIEarliestCycle;
    KvrSetPCBase(vector);
    Registers.PCR = vector;
    KvrSelectOpcodeTable();
    ICPU.CPUExecuting = 1;
    KvrSpreadFlags();
}

namespace {

// The reset line restarts the processors and clears the CPU's own register
// page, but leaves memory and the picture processor alone: a program finds
// in work RAM what it left there (a reset counter, the marker of a test), and
// VRAM, palette and layer settings as they were.
void ResetMachine(bool powerOn) {
    KvrForgetPicture();
    if (Settings.SuperFXEnabled) KvrSuperFXReset();
    if (powerOn) {
        std::memset(Memory.FillRAM, 0, KVR_FILLRAM_SIZE);
        std::memset(Memory.VRAM, 0, KVR_VRAM_SIZE);
        std::memset(Memory.RAM, 0x55, KVR_RAM_SIZE);
    }
    // The game's bank switches must not decide where the reset vector is read.
    KvrSA1RestoreMapping();
    KvrInitCPUState();
    KvrResetIORegisters();
    if (powerOn) {
        KvrResetVideoRegisters();
        KvrResetDMA();
    }
    KvrResetControllers();
    KvrResetSoundUnit();
    KvrDSP1Reset();
    KvrSA1Reset();
    KvrHostOnReset();
}

}  // namespace

void KvrReset() { ResetMachine(true); }

void KvrSoftReset() { ResetMachine(false); }
