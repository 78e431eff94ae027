// DSP-1 math coprocessor: one data port and a status port. A command byte,
// its 16-bit parameters (low byte, high byte), then 16-bit results; every
// command runs at once when its last parameter byte arrives.
#pragma once
#include <array>
#include <cstdint>

// The port and the chip's arithmetic state. KvrDSP1Reset clears the port
// part; parameters, results, projection state and matrices persist.
struct SDSP1 {
    uint8_t WaitingForCommand;  // the next even-address write is a command byte
    uint8_t ExpectLowByte;      // no parameter low byte since the command byte
    uint8_t Command;
    uint32_t ParametersLeft;
    uint32_t ParameterIndex;
    int16_t Parameters[8];
    uint32_t ResultsLeft;
    uint32_t ResultIndex;
    int16_t Results[4];

    // Projection state of command $02, used by $06 and the raster commands.
    int16_t FocusX, FocusY, FocusZ;  // F0-F2
    int16_t EyeDistance;             // E
    int16_t ScreenDistance;          // D
    int16_t AngleA, AngleZ;
    int16_t CentreX, CentreY;  // Cx, Cy
    int16_t Line;              // V, the raster line
    double Normal[3];          // N
    double Eye[3];             // C
    double Screen[3];          // S

    // Attitude sets A, B, C: the forward matrix and the second form.
    double Forward[3][3][3];
    double Second[3][3][3];
};

extern SDSP1 DSP1;

// Entry k (0-255) is 65536 cos(k x 6.2836 / 256), entry 256 + k the sine,
// both truncated toward zero.
extern const std::array<int32_t, 512> DSP1CosTable;

void KvrDSP1Reset();
uint8_t KvrDSP1ReadByte(uint16_t address);
void KvrDSP1WriteByte(uint8_t value, uint16_t address);

// The chip's one double-to-result conversion: NaN gives 0, infinities
// saturate to the 16-bit range, anything else is truncated toward zero and
// keeps its low 16 bits.
int16_t KvrDSP1ToWord(double value);
