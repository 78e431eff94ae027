// DSP-1: the port protocol. The command table and the arithmetic are in
// chips/dsp1_commands.cpp.
#include "chips/dsp1.h"

#include "chips/dsp1_commands.h"

SDSP1 DSP1;

namespace {

// $6000-$6FFF and $8000-$BFFF carry data; every other address is the status.
bool IsDataPort(uint16_t address) {
    return (address & 0xF000) == 0x6000 || (address >= 0x8000 && address < 0xC000);
}

bool IsRaster(uint8_t code) { return code == 0x0A || code == 0x1A; }

}  // namespace

void KvrDSP1Reset() {
    DSP1.WaitingForCommand = 1;
    DSP1.ExpectLowByte = 1;
    DSP1.ParametersLeft = 0;
    DSP1.ParameterIndex = 0;
    DSP1.ResultsLeft = 0;
    DSP1.ResultIndex = 0;
}

uint8_t KvrDSP1ReadByte(uint16_t address) {
    if (!IsDataPort(address)) return 0x80;  // always ready
    if (DSP1.ResultsLeft == 0) return 0xFF;
    const uint16_t word = static_cast<uint16_t>(DSP1.Results[DSP1.ResultIndex & 3]);
    if (!(address & 1)) return static_cast<uint8_t>(word);
    DSP1.ResultIndex++;
    DSP1.ResultsLeft--;
    if (DSP1.ResultsLeft == 0 && IsRaster(DSP1.Command)) {
        // The raster commands answer line after line until the next command.
        KvrDSP1RasterStep();
        DSP1.ResultsLeft = 4;
        DSP1.ResultIndex = 0;
    }
    DSP1.WaitingForCommand = 1;
    return static_cast<uint8_t>(word >> 8);
}

void KvrDSP1WriteByte(uint8_t value, uint16_t address) {
    if (!IsDataPort(address)) return;
    if (!(address & 1)) {
        if (DSP1.WaitingForCommand) {
            DSP1.Command = value;
            DSP1.ParameterIndex = 0;
            DSP1.WaitingForCommand = 0;
            DSP1.ExpectLowByte = 1;
            const KvrDSP1Command* c = KvrDSP1FindCommand(value);
            DSP1.ParametersLeft = c ? c->Parameters : 0;
            if (!c) DSP1.WaitingForCommand = 1;  // not a command: swallowed
            return;
        }
        DSP1.Parameters[DSP1.ParameterIndex & 7] = value;
        DSP1.ExpectLowByte = 0;
        return;
    }
    if (DSP1.WaitingForCommand || (DSP1.ExpectLowByte && value == 0x80)) {
        // $80 before any parameter abandons the command.
        DSP1.WaitingForCommand = 1;
        DSP1.ExpectLowByte = 0;
        return;
    }
    if (DSP1.ExpectLowByte || DSP1.ParametersLeft == 0) return;
    int16_t& p = DSP1.Parameters[DSP1.ParameterIndex & 7];
    p = static_cast<int16_t>((static_cast<uint16_t>(p) & 0xFF) | (value << 8));
    if (--DSP1.ParametersLeft) {
        DSP1.ParameterIndex++;
        return;
    }
    DSP1.WaitingForCommand = 1;
    DSP1.ResultIndex = 0;
    if (const KvrDSP1Command* c = KvrDSP1FindCommand(DSP1.Command)) c->Run();
}
