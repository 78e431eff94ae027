#include "core/cpu_io.h"

#include <cstdlib>
#include <cstring>

#include "core/controllers.h"
#include "core/cpu65c816.h"
#include "core/dma_engine.h"
#include "core/host_services.h"
#include "core/memory_map.h"
#include "core/registers.h"
#include "core/settings.h"
#include "video/ppu_registers.h"
#include "video/renderer.h"

namespace {

constexpr uint8_t kTimerIRQs = IRQ_FROM_HTIMER | IRQ_FROM_VTIMER;

inline uint8_t* Mirror() { return Memory.FillRAM; }

// The multiplier and divider: one shift-and-add unit that takes one step per
// CPU cycle, 8 for a multiply and 16 for a divide, its registers readable at
// every step. The core counts time in master cycles only, so the steps are
// counted at the fastest cycle (6 master cycles): a program that waits long
// enough on the console never sees an unfinished result here.
struct SArithmetic {
    int64_t Clock;      // master clock up to which the steps are taken
    uint32_t Shift;     // the shifted multiplicand or divisor
    uint16_t Quotient;  // $4214/$4215; the multiplier's bits while multiplying
    uint16_t Product;   // $4216/$4217: product or remainder
    uint8_t StepsLeft;
    uint8_t Dividing;
};
SArithmetic gArithmetic;
constexpr int64_t kMasterCyclesPerStep = 6;

void ArithmeticStep() {
    SArithmetic& u = gArithmetic;
    if (!u.Dividing) {
        if (u.Quotient & 1) u.Product = static_cast<uint16_t>(u.Product + u.Shift);
        u.Quotient >>= 1;
        u.Shift <<= 1;
    } else {
        u.Quotient = static_cast<uint16_t>(u.Quotient << 1);
        u.Shift >>= 1;
        if (u.Product >= u.Shift) {
            u.Product = static_cast<uint16_t>(u.Product - u.Shift);
            u.Quotient |= 1;
        }
    }
    u.StepsLeft--;
}

// Take the steps due by now and show the registers in the mirror.
void CatchUpArithmetic() {
    SArithmetic& u = gArithmetic;
    if (u.StepsLeft) {
        const int64_t due = (KvrMasterClock() - u.Clock) / kMasterCyclesPerStep;
        for (int64_t n = 0; n < due && u.StepsLeft; n++) {
            ArithmeticStep();
            u.Clock += kMasterCyclesPerStep;
        }
    }
    uint8_t* m = Mirror();
    m[REG_RDDIVL] = static_cast<uint8_t>(u.Quotient);
    m[REG_RDDIVH] = static_cast<uint8_t>(u.Quotient >> 8);
    m[REG_RDMPYL] = static_cast<uint8_t>(u.Product);
    m[REG_RDMPYH] = static_cast<uint8_t>(u.Product >> 8);
}

// $4203 and $4206 load the product register at once; while the unit is busy
// that is all they do.
void StartArithmetic(bool divide, uint8_t operand) {
    SArithmetic& u = gArithmetic;
    CatchUpArithmetic();
    const uint8_t* m = Mirror();
    u.Product = divide ? static_cast<uint16_t>(m[REG_WRDIVL] | (m[REG_WRDIVH] << 8)) : 0;
    if (!u.StepsLeft) {
        u.Dividing = divide;
        if (divide) {
            u.Shift = static_cast<uint32_t>(operand) << 16;
            u.StepsLeft = 16;
        } else {
            u.Quotient = static_cast<uint16_t>((operand << 8) | m[REG_WRMPYA]);
            u.Shift = operand;
            u.StepsLeft = 8;
        }
        u.Clock = KvrMasterClock();
    }
    CatchUpArithmetic();
}

void ComputeHTimerPosition() {
    int32_t position = PPU.IRQHBeamPos * Settings.H_Max / 341;
    if (position == Settings.H_Max || position == Settings.HBlankStart) position--;
    PPU.HTimerPosition = static_cast<int16_t>(position);
}

// Bring the H-timer event forward when it now lies between here and the next event.
void RescheduleHTimer() {
    if (CPU.Cycles <= PPU.HTimerPosition && PPU.HTimerPosition < CPU.NextEvent) {
        CPU.NextEvent = PPU.HTimerPosition;
        CPU.WhichEvent = EVENT_HTIMER_IRQ;
    }
}

void UpdateHTimer() {
    if (!PPU.HTimerEnabled) return;
    ComputeHTimerPosition();
    if (!PPU.VTimerEnabled || CPU.V_Counter == PPU.IRQVBeamPos) RescheduleHTimer();
}

void UpdateVTimer() {
    if (PPU.VTimerEnabled && PPU.HTimerEnabled && CPU.V_Counter == PPU.IRQVBeamPos) RescheduleHTimer();
}

void WriteChannelRegister(uint8_t value, uint16_t address) {
    SDMA& d = DMAChannels[(address >> 4) & 7];
    switch (address & 0xF) {
        case 0x0:
            d.ToCPU = (value >> 7) & 1;
            d.Indirect = (value >> 6) & 1;
            d.StepDown = (value >> 4) & 1;
            d.FixedSource = (value >> 3) & 1;
            d.Pattern = value & 7;
            break;
        case 0x1:
            d.PortIndex = value;
            break;
        case 0x2:
            d.SourceAddress = static_cast<uint16_t>((d.SourceAddress & 0xFF00) | value);
            break;
        case 0x3:
            d.SourceAddress = static_cast<uint16_t>((d.SourceAddress & 0x00FF) | (value << 8));
            break;
        case 0x4:
            d.SourceBank = value;
            break;
        case 0x5:
            d.ByteCount = static_cast<uint16_t>((d.ByteCount & 0xFF00) | value);
            d.DataAddress = static_cast<uint16_t>((d.DataAddress & 0xFF00) | value);
            break;
        case 0x6:
            d.ByteCount = static_cast<uint16_t>((d.ByteCount & 0x00FF) | (value << 8));
            d.DataAddress = static_cast<uint16_t>((d.DataAddress & 0x00FF) | (value << 8));
            break;
        case 0x7:
            d.DataBank = value;
            break;
        case 0x8:
            d.TableCursor = static_cast<uint16_t>((d.TableCursor & 0xFF00) | value);
            break;
        case 0x9:
            d.TableCursor = static_cast<uint16_t>((d.TableCursor & 0x00FF) | (value << 8));
            break;
        case 0xA:
            d.LinesLeft = value & 0x7F;
            d.OncePerEntry = !(value & 0x80);
            break;
        default:
            break;
    }
    Mirror()[address] = value;
}

void WriteSystemRegister(uint8_t value, uint16_t address) {
    uint8_t* m = Mirror();
    switch (address) {
        case REG_NMITIMEN:
            PPU.VTimerEnabled = (value >> 5) & 1;
            if (value & 0x10) {
                PPU.HTimerEnabled = 1;
                ComputeHTimerPosition();
            } else {
                PPU.HTimerEnabled = 0;
                PPU.HTimerPosition = static_cast<int16_t>(Settings.H_Max + 1);
            }
            // Switching both timers off drops their IRQ; other writes keep it.
            if (!(value & 0x30)) KvrClearIRQ(kTimerIRQs);
            // The NMI line is the V-blank flag AND the enable: enabling it
            // while the flag is up is an edge of its own.
            if ((value & 0x80) && !(m[REG_NMITIMEN] & 0x80) && (m[REG_RDNMI] & 0x80)) KvrRaiseNMI();
            if (Settings.NMIOnEnableFix && (value & 0x80) && !(m[REG_NMITIMEN] & 0x80) &&
                CPU.V_Counter == PPU.ScreenHeight + 1) {
                CPU.Flags = (CPU.Flags & ~0x40u) | FLAG_NMI;
                CPU.NMIActive = 1;
            }
            break;
        case REG_WRMPYB:
            StartArithmetic(false, value);
            break;
        case REG_WRDIVB:
            StartArithmetic(true, value);
            break;
        case REG_HTIMEL:
            PPU.IRQHBeamPos = static_cast<uint16_t>((PPU.IRQHBeamPos & 0x100) | value);
            UpdateHTimer();
            break;
        case REG_HTIMEH:
            PPU.IRQHBeamPos = static_cast<uint16_t>((PPU.IRQHBeamPos & 0xFF) | ((value & 1) << 8));
            UpdateHTimer();
            break;
        case REG_VTIMEL:
            PPU.IRQVBeamPos = static_cast<uint16_t>((PPU.IRQVBeamPos & 0x100) | value);
            UpdateVTimer();
            break;
        case REG_VTIMEH:
            PPU.IRQVBeamPos = static_cast<uint16_t>((PPU.IRQVBeamPos & 0xFF) | ((value & 1) << 8));
            UpdateVTimer();
            break;
        case REG_MDMAEN:
            KvrRunDMAChannels(value);
            if (value) CPU.Flags |= FLAG_INTERRUPT_HOLD;
            return;
        case REG_HDMAEN:
            if (Settings.HDMADisabled) value = 0;
            IPPU.HDMA = value;
            break;
        case REG_MEMSEL:
            if ((value ^ m[REG_MEMSEL]) & 1) {
                CPU.FastROMSpeed = (value & 1) ? 6 : 8;
                KvrApplyFastROMSpeed();
            }
            break;
        case REG_RDNMI:
            m[REG_RDNMI] = 0;
            CPU.NMIActive = 0;
            return;
        case REG_TIMEUP:
            KvrClearIRQ(kTimerIRQs);
            break;
        default:
            if (address >= 0x4212 && address <= 0x421F) return;  // read-only
            break;
    }
    m[address] = value;
}

uint8_t ReadSystemRegister(uint16_t address) {
    uint8_t* m = Mirror();
    switch (address) {
        case REG_NMITIMEN:
        case REG_HVBJOY:
            CPU.WaitAddress = CPU.PCAtOpcodeStart;
            return KvrPPUStatusByte();
        case REG_HTIMEL:
            return static_cast<uint8_t>(PPU.IRQHBeamPos);
        case REG_HTIMEH:
            return static_cast<uint8_t>(PPU.IRQHBeamPos >> 8);
        case REG_VTIMEL:
            return static_cast<uint8_t>(PPU.IRQVBeamPos);
        case REG_VTIMEH:
            return static_cast<uint8_t>(PPU.IRQVBeamPos >> 8);
        case REG_MDMAEN:
            return 0;
        case REG_HDMAEN:
            return IPPU.HDMA;
        case REG_RDNMI: {
            CPU.WaitAddress = CPU.PCAtOpcodeStart;
            // Bits 4-6 are open bus, which after an absolute read holds the
            // address high byte $42 (so BIT $4210 sets V); bits 0-3 are the
            // CPU version, 2.
            const uint8_t result = static_cast<uint8_t>((m[REG_RDNMI] & 0x80) | (0x42 & 0x70) | 0x02);
            m[REG_RDNMI] = 0;
            CPU.NMIActive = 0;
            return result;
        }
        case REG_TIMEUP: {
            // Bits 0-6 are open bus: the address high byte of an absolute read.
            const uint8_t result =
                static_cast<uint8_t>(((CPU.IRQActive & kTimerIRQs) ? 0x80 : 0) | (0x42 & 0x7F));
            KvrClearIRQ(kTimerIRQs);
            return result;
        }
        case REG_RDDIVL:
        case REG_RDDIVH:
        case REG_RDMPYL:
        case REG_RDMPYH:
            CatchUpArithmetic();
            return m[address];
        default:
            break;
    }
    if (address >= 0x4300 && address < 0x4380) {
        const int c = (address >> 4) & 7;
        if ((address & 0xF) == 0x7) return DMAChannels[c].DataBank;
        if ((address & 0xF) == 0xA && (IPPU.HDMA & (1 << c))) return DMAChannels[c].LinesLeft;
    }
    return m[address];
}

}  // namespace

void KvrWriteIORegister(uint8_t value, uint16_t address) {
    if (address >= KVR_FILLRAM_SIZE) return;
    if (address < 0x4200) {
        CPU.Cycles += 6;
        if (address == REG_JOYSER0) KvrWriteControllerStrobe(value);
        Mirror()[address] = value;
        return;
    }
    if (address >= 0x4300 && address < 0x4380) {
        WriteChannelRegister(value, address);
        return;
    }
    WriteSystemRegister(value, address);
}

uint8_t KvrReadIORegister(uint16_t address) {
    if (address >= KVR_FILLRAM_SIZE) return 0;
    if (address < 0x4200) {
        CPU.Cycles += 6;
        if (address == REG_JOYSER0) return KvrReadControllerPort(0);
        if (address == REG_JOYSER1) return KvrReadControllerPort(1);
        return Mirror()[address];
    }
    return ReadSystemRegister(address);
}

void KvrResetIORegisters() {
    gArithmetic = SArithmetic{};
    // Interrupts, timers, HDMA and fast ROM off, the joypad strobe low.
    std::memset(Mirror() + 0x4000, 0, 0x100);
    std::memset(Mirror() + 0x4200, 0, 0x100);
    PPU.VTimerEnabled = PPU.HTimerEnabled = 0;
    PPU.HTimerPosition = static_cast<int16_t>(Settings.H_Max + 1);
    IPPU.HDMA = 0;
    KvrApplyFastROMSpeed();
}

uint8_t KvrPPUStatusByte() {
    const int32_t v = CPU.V_Counter;
    const int32_t height = PPU.ScreenHeight;
    uint8_t status = 0;
    if (v >= height + 1 && v < height + 4) status |= 0x01;
    if (CPU.Cycles >= Settings.HBlankStart) status |= 0x40;
    // V-blank runs from the line after the picture to the frame's end; line
    // 0, where the picture processor starts fetching, is not part of it.
    if (v > height) status |= 0x80;
    return status;
}
