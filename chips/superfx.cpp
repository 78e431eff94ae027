// SuperFX: the register window as the main CPU sees it. The chip itself is
// not built yet: a started program does nothing and the chip stays running.
#include "chips/superfx.h"

#include "core/cpu65c816.h"
#include "core/memory_map.h"
#include "core/settings.h"

SSuperFXSetup SuperFX;

void KvrSuperFXReset() {}
void KvrSuperFXExecute(uint32_t) {}
void KvrSuperFXStop() {}
void KvrSuperFXMarkCacheLine(uint16_t) {}

void KvrSuperFXWriteRegister(uint8_t value, uint16_t address) {
    if (!Settings.SuperFXEnabled) return;
    uint8_t* m = Memory.FillRAM;
    switch (address) {
        case 0x301F:
            m[address] = value;
            m[0x3030] |= 0x20;
            KvrSuperFXStartCheck();
            return;
        case 0x3030:
            if ((value ^ m[0x3030]) & 0x20) {
                m[address] = value;
                if (value & 0x20)
                    KvrSuperFXStartCheck();
                else
                    KvrSuperFXStop();
            } else {
                m[address] = value;
            }
            return;
        case 0x3034:
        case 0x3036:
            m[address] = value & 0x7F;
            return;
        case 0x303B:
            return;
        default:
            m[address] = value;
            if (address >= 0x3100 && (address & 15) == 15) KvrSuperFXMarkCacheLine((address >> 4) & 31);
            return;
    }
}

uint8_t KvrSuperFXReadRegister(uint16_t address) {
    if (!Settings.SuperFXEnabled) return 0x30;
    uint8_t* m = Memory.FillRAM;
    const uint8_t v = m[address];
    if (address == 0x3030) {
        CPU.WaitAddress = CPU.PCAtOpcodeStart;
    } else if (address == 0x3031) {
        KvrClearIRQ(IRQ_FROM_SUPERFX);
        m[0x3031] = v & 0x7F;
    }
    return v;
}

void KvrSuperFXStartCheck() {
    if (!Settings.SuperFXEnabled) return;
    uint8_t* m = Memory.FillRAM;
    if (!(m[0x3030] & 0x20) || (m[0x303A] & 0x18) != 0x18) return;
    uint32_t budget = 0xFFFFFFFFu;
    if (Settings.SuperFXLineBudgetFix) budget = (m[0x3039] & 1) ? 700 : 350;
    KvrSuperFXExecute(budget);
    if (!(m[0x3030] & 0x20) && (m[0x3031] & 0x80)) {
        CPU.IRQActive |= IRQ_FROM_SUPERFX;
        CPU.Flags |= FLAG_IRQ;
    }
}
