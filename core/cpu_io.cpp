#include "core/cpu_io.h"

#include <cstdlib>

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

// Port options: what is plugged into the controller ports.
enum : int32_t {
    PORTS_MULTITAP = 0,
    PORTS_JOYPADS = 1,
    PORTS_MOUSE_1 = 2,
    PORTS_MOUSE_2 = 3,
    PORTS_SUPERSCOPE = 4,
};

inline uint8_t* Mirror() { return Memory.FillRAM; }

// One serial read: the word goes out most significant button first, then
// bits 31, 30, ... (bit 31 marks a present controller).
inline uint8_t SerialBit(uint32_t word, uint8_t& position) {
    const uint8_t bit = static_cast<uint8_t>((word >> ((position ^ 15) & 31)) & 1);
    position++;
    return bit;
}

inline void StepMouseSpeed(uint8_t& speed) { speed = speed >= 2 ? 0 : static_cast<uint8_t>(speed + 1); }

bool MouseOnPort1() { return IPPU.PortOption == (Settings.PortsSwapped ? PORTS_MOUSE_2 : PORTS_MOUSE_1); }
bool MouseOnPort2() { return IPPU.PortOption == (Settings.PortsSwapped ? PORTS_MOUSE_1 : PORTS_MOUSE_2); }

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
            KvrClearIRQ(kTimerIRQs);
            if (Settings.NMIOnEnableFix && (value & 0x80) && !(m[REG_NMITIMEN] & 0x80) &&
                CPU.V_Counter == PPU.ScreenHeight + 1) {
                CPU.Flags = (CPU.Flags & ~0x40u) | FLAG_NMI;
                CPU.NMIActive = 1;
            }
            break;
        case REG_WRMPYB: {
            const uint32_t product = m[REG_WRMPYA] * value;
            m[REG_RDMPYL] = static_cast<uint8_t>(product);
            m[REG_RDMPYH] = static_cast<uint8_t>(product >> 8);
            break;
        }
        case REG_WRDIVB: {
            const uint32_t dividend = m[REG_WRDIVL] | (m[REG_WRDIVH] << 8);
            const uint32_t quotient = value ? dividend / value : 0xFFFF;
            const uint32_t remainder = value ? dividend % value : dividend;
            m[REG_RDDIVL] = static_cast<uint8_t>(quotient);
            m[REG_RDDIVH] = static_cast<uint8_t>(quotient >> 8);
            m[REG_RDMPYL] = static_cast<uint8_t>(remainder);
            m[REG_RDMPYH] = static_cast<uint8_t>(remainder >> 8);
            break;
        }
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
            for (int c = 0; c < 8; c++)
                if (value & (1 << c)) KvrRunDMAChannel(c);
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

uint8_t ReadPort1() {
    if (Mirror()[0x4016] & 1) {
        if (MouseOnPort1()) StepMouseSpeed(PPU.MouseSpeed[0]);
        return 0;
    }
    return SerialBit(IPPU.Joypads[Settings.PortsSwapped ? 1 : 0], PPU.Joypad1ButtonReadPos);
}

uint8_t ReadPort2() {
    const uint32_t pad2 = IPPU.Joypads[Settings.PortsSwapped ? 0 : 1];
    if (Mirror()[0x4016] & 1) {
        if (IPPU.PortOption == PORTS_MULTITAP) return 2;
        if (MouseOnPort2()) StepMouseSpeed(PPU.MouseSpeed[1]);
        return 0;
    }
    if (IPPU.PortOption != PORTS_MULTITAP) return SerialBit(pad2, PPU.Joypad2ButtonReadPos);
    // Multitap: two data lines; $4201 bit 7 selects pads 2-3 or 4-5.
    uint8_t& position = (Mirror()[0x4201] & 0x80) ? PPU.Joypad2ButtonReadPos : PPU.Joypad3ButtonReadPos;
    const uint32_t a = (Mirror()[0x4201] & 0x80) ? pad2 : IPPU.Joypads[3];
    const uint32_t b = (Mirror()[0x4201] & 0x80) ? IPPU.Joypads[2] : IPPU.Joypads[4];
    const uint8_t shift = (position ^ 15) & 31;
    position++;
    return static_cast<uint8_t>(((a >> shift) & 1) | (((b >> shift) & 1) << 1));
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
            uint8_t result = (CPU.IRQActive & kTimerIRQs) ? 0x80 : 0;
            KvrClearIRQ(kTimerIRQs);
            if (CPU.V_Counter == PPU.IRQVBeamPos) result |= 0x40;
            return result;
        }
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
        if (address == 0x4016 && (value & 1) && !(Mirror()[0x4016] & 1))
            PPU.Joypad1ButtonReadPos = PPU.Joypad2ButtonReadPos = PPU.Joypad3ButtonReadPos = 0;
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
        if (address == 0x4016) return ReadPort1();
        if (address == 0x4017) return ReadPort2();
        return Mirror()[address];
    }
    return ReadSystemRegister(address);
}

uint8_t KvrPPUStatusByte() {
    const int32_t v = CPU.V_Counter;
    const int32_t height = PPU.ScreenHeight;
    uint8_t status = 0;
    if (v >= height + 1 && v < height + 4) status |= 0x01;
    if (CPU.Cycles >= Settings.HBlankStart) status |= 0x40;
    if (!(v > 0 && v < height + 1)) status |= 0x80;
    return status;
}

void KvrUpdateMouse(int port) {
    if (port < 0 || port > 1) return;
    if (IPPU.PortOption != PORTS_MOUSE_1 && IPPU.PortOption != PORTS_MOUSE_2) return;
    // Only the port the mouse is plugged into: the other port's update would
    // otherwise overwrite its word (and use up the host's motion).
    if (port != (IPPU.PortOption == PORTS_MOUSE_1 ? 0 : 1)) return;
    int x = 0, y = 0;
    uint32_t buttons = 0;
    if (!KvrHostReadMousePosition(port, &x, &y, &buttons)) return;

    // Motion per read is at most 63 in each direction; the rest is kept for later.
    // The host may report any position: the difference is taken in 64 bits.
    auto delta = [](int position, int32_t& previous) {
        int64_t d = static_cast<int64_t>(position) - previous;
        if (d > 63) {
            d = 63;
            previous += 63;
        } else if (d < -63) {
            d = -63;
            previous -= 63;
        } else {
            previous = position;
        }
        return static_cast<uint32_t>(d < 0 ? (-d | 0x80) : d);
    };
    uint32_t word =
        (static_cast<uint32_t>(PPU.MouseSpeed[port]) << 4) | 1 | ((buttons & 1) << 6) | ((buttons & 2) << 6);
    word |= delta(x, IPPU.PrevMouseX[port]) << 16;
    word |= delta(y, IPPU.PrevMouseY[port]) << 24;
    IPPU.Mouse[port] = word;
    IPPU.Joypads[IPPU.PortOption == PORTS_MOUSE_1 ? 0 : 1] = word;
}

namespace {

void UpdateSuperScope() {
    if (IPPU.PortOption != PORTS_SUPERSCOPE) return;
    int x = 0, y = 0;
    uint32_t buttons = 0;
    if (!KvrHostReadSuperScope(&x, &y, &buttons)) return;
    const uint32_t word =
        0xFF | ((buttons & 1) << 15) | ((buttons & 2) << 13) | ((buttons & 4) << 11) | ((buttons & 8) << 9);
    const int maxY = PPU.ScreenHeight > 0 ? PPU.ScreenHeight - 1 : 0;
    x = x < 0 ? 0 : x > 255 ? 255 : x;
    y = y < 0 ? 0 : y > maxY ? maxY : y;
    PPU.VBeamPosLatched = static_cast<uint16_t>(y + 1);
    PPU.HBeamPosLatched = static_cast<uint16_t>(x);
    PPU.HVBeamCounterLatched = 1;
    Memory.FillRAM[REG_STAT78] |= 0x40;
    IPPU.SuperScope = word;
    IPPU.Joypads[1] = word;
}

}  // namespace

void KvrLatchJoypads() {
    for (int i = 0; i < 5; i++) IPPU.Joypads[i] = KvrHostReadJoypad(i);
    if (Settings.MouseEnabled) {
        KvrUpdateMouse(0);
        KvrUpdateMouse(1);
    }
    if (Settings.SuperScopeEnabled) UpdateSuperScope();

    uint8_t* m = Mirror();
    if (!(m[REG_NMITIMEN] & 1)) return;
    const bool padsTwoThree = m[REG_WRIO] & 0x80;
    PPU.Joypad1ButtonReadPos = 16;
    PPU.Joypad2ButtonReadPos = padsTwoThree ? 16 : 0;
    PPU.Joypad3ButtonReadPos = padsTwoThree ? 0 : 16;
    const int s = Settings.PortsSwapped ? 1 : 0;
    auto put = [m](uint16_t at, uint32_t word) {
        m[at] = static_cast<uint8_t>(word);
        m[at + 1] = static_cast<uint8_t>(word >> 8);
    };
    put(0x4218, IPPU.Joypads[s]);
    put(0x421A, IPPU.Joypads[s ^ 1]);
    put(0x421C, padsTwoThree ? IPPU.Joypads[s] : IPPU.Joypads[3]);
    put(0x421E, padsTwoThree ? IPPU.Joypads[2] : IPPU.Joypads[4]);
}

void KvrNextPortOption() {
    switch (IPPU.PortOption) {
        case PORTS_JOYPADS:
            if (Settings.MouseEnabled) {
                IPPU.PortOption = PORTS_MOUSE_1;
                return;
            }
            [[fallthrough]];
        case PORTS_MOUSE_1:
            if (Settings.MouseEnabled) {
                IPPU.PortOption = PORTS_MOUSE_2;
                return;
            }
            [[fallthrough]];
        case PORTS_MOUSE_2:
            if (Settings.SuperScopeEnabled) {
                IPPU.PortOption = PORTS_SUPERSCOPE;
                return;
            }
            [[fallthrough]];
        case PORTS_SUPERSCOPE:
            IPPU.PortOption = Settings.MultiTapEnabled ? PORTS_MULTITAP : PORTS_JOYPADS;
            return;
        default:
            IPPU.PortOption = PORTS_JOYPADS;
            return;
    }
}
