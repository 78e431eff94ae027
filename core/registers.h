// Register addresses of the console, by their documented names.
#pragma once
#include <cstdint>

enum : uint16_t {
    // Picture processor, write side.
    REG_INIDISP = 0x2100,  // forced blank, brightness
    REG_OBSEL = 0x2101,    // sprite size and name base
    REG_OAMADDL = 0x2102,
    REG_OAMADDH = 0x2103,
    REG_OAMDATA = 0x2104,
    REG_BGMODE = 0x2105,
    REG_MOSAIC = 0x2106,
    REG_BG1SC = 0x2107,
    REG_BG2SC = 0x2108,
    REG_BG3SC = 0x2109,
    REG_BG4SC = 0x210A,
    REG_BG12NBA = 0x210B,
    REG_BG34NBA = 0x210C,
    REG_BG1HOFS = 0x210D,
    REG_BG1VOFS = 0x210E,
    REG_BG2HOFS = 0x210F,
    REG_BG2VOFS = 0x2110,
    REG_BG3HOFS = 0x2111,
    REG_BG3VOFS = 0x2112,
    REG_BG4HOFS = 0x2113,
    REG_BG4VOFS = 0x2114,
    REG_VMAIN = 0x2115,
    REG_VMADDL = 0x2116,
    REG_VMADDH = 0x2117,
    REG_VMDATAL = 0x2118,
    REG_VMDATAH = 0x2119,
    REG_M7SEL = 0x211A,
    REG_M7A = 0x211B,
    REG_M7B = 0x211C,
    REG_M7C = 0x211D,
    REG_M7D = 0x211E,
    REG_M7X = 0x211F,
    REG_M7Y = 0x2120,
    REG_CGADD = 0x2121,
    REG_CGDATA = 0x2122,
    REG_W12SEL = 0x2123,
    REG_W34SEL = 0x2124,
    REG_WOBJSEL = 0x2125,
    REG_WH0 = 0x2126,
    REG_WH1 = 0x2127,
    REG_WH2 = 0x2128,
    REG_WH3 = 0x2129,
    REG_WBGLOG = 0x212A,
    REG_WOBJLOG = 0x212B,
    REG_TM = 0x212C,   // main-screen layers
    REG_TS = 0x212D,   // sub-screen layers
    REG_TMW = 0x212E,  // window masks of the main screen
    REG_TSW = 0x212F,
    REG_CGWSEL = 0x2130,  // colour-math control
    REG_CGADSUB = 0x2131,
    REG_COLDATA = 0x2132,
    REG_SETINI = 0x2133,
    // Picture processor, read side.
    REG_MPYL = 0x2134,
    REG_MPYM = 0x2135,
    REG_MPYH = 0x2136,
    REG_SLHV = 0x2137,
    REG_RDOAM = 0x2138,
    REG_RDVRAML = 0x2139,
    REG_RDVRAMH = 0x213A,
    REG_RDCGRAM = 0x213B,
    REG_OPHCT = 0x213C,
    REG_OPVCT = 0x213D,
    REG_STAT77 = 0x213E,
    REG_STAT78 = 0x213F,
    // Sound CPU ports ($2140-$217F mirror these four) and the work-RAM port.
    REG_APUIO0 = 0x2140,
    REG_APUIO1 = 0x2141,
    REG_APUIO2 = 0x2142,
    REG_APUIO3 = 0x2143,
    REG_WMDATA = 0x2180,
    REG_WMADDL = 0x2181,
    REG_WMADDM = 0x2182,
    REG_WMADDH = 0x2183,
    // Controller ports.
    REG_JOYSER0 = 0x4016,
    REG_JOYSER1 = 0x4017,
    // CPU-side registers, write side.
    REG_NMITIMEN = 0x4200,
    REG_WRIO = 0x4201,
    REG_WRMPYA = 0x4202,
    REG_WRMPYB = 0x4203,
    REG_WRDIVL = 0x4204,
    REG_WRDIVH = 0x4205,
    REG_WRDIVB = 0x4206,
    REG_HTIMEL = 0x4207,
    REG_HTIMEH = 0x4208,
    REG_VTIMEL = 0x4209,
    REG_VTIMEH = 0x420A,
    REG_MDMAEN = 0x420B,
    REG_HDMAEN = 0x420C,
    REG_MEMSEL = 0x420D,
    // CPU-side registers, read side.
    REG_RDNMI = 0x4210,
    REG_TIMEUP = 0x4211,
    REG_HVBJOY = 0x4212,
    REG_RDIO = 0x4213,
    REG_RDDIVL = 0x4214,
    REG_RDDIVH = 0x4215,
    REG_RDMPYL = 0x4216,
    REG_RDMPYH = 0x4217,
    REG_JOY1L = 0x4218,
    REG_JOY1H = 0x4219,
    REG_JOY2L = 0x421A,
    REG_JOY2H = 0x421B,
    REG_JOY3L = 0x421C,
    REG_JOY3H = 0x421D,
    REG_JOY4L = 0x421E,
    REG_JOY4H = 0x421F,
    // DMA channel n: $43n0 + field.
    REG_DMAP0 = 0x4300,
    REG_DMA_LAST = 0x437F,
};

// Field offsets within a DMA channel's 16 registers.
enum : uint8_t {
    DMA_DMAP = 0x0,  // direction, mode
    DMA_BBAD = 0x1,  // B-bus port
    DMA_A1TL = 0x2,  // A-bus address and bank
    DMA_A1TH = 0x3,
    DMA_A1B = 0x4,
    DMA_DASL = 0x5,  // byte count / indirect address
    DMA_DASH = 0x6,
    DMA_DASB = 0x7,  // indirect bank
    DMA_A2AL = 0x8,  // HDMA table cursor
    DMA_A2AH = 0x9,
    DMA_NLTR = 0xA,  // HDMA line counter
};
