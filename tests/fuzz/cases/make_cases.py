#!/usr/bin/env python3
"""Writes the regression inputs of this directory (harness format, see ../fuzz_rom.cpp).

Each case is a few bytes aimed at one place where game data picks an index or
a length: run `python3 make_cases.py` here to regenerate the *.bin files.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
PPU, IO, DMA = 0, 1, 2  # register pages of mode 3: $21xx, $42xx, $43xx


def regs(*triples, options=0x20):
    """Mode 3: (page, register, value) triples become LDA #value / STA page:register."""
    out = bytes([3, options])
    for page, reg, value in triples:
        out += bytes([page, reg, value])
    return out


def wait():
    """Mode 3: one WAI (the next interrupt or event)."""
    return bytes([0x60 | IO, 0x00, 0x00])  # STA $4200 #0 then WAI


def dma(channel, control, port, address, bank, count):
    c = channel << 4
    return [(DMA, c | 0, control), (DMA, c | 1, port), (DMA, c | 2, address & 0xFF),
            (DMA, c | 3, address >> 8), (DMA, c | 4, bank), (DMA, c | 5, count & 0xFF),
            (DMA, c | 6, (count >> 8) & 0xFF)]


def cart(mode, code, map_byte=0, cart_type=0, sram=0, banks=0, vectors=0, options=0x20):
    """Modes 1 and 2: a LoROM or HiROM cartridge running `code` from $00:8000."""
    return bytes([mode, options, map_byte, cart_type, sram, banks, vectors]) + bytes(code)


def dsp1_traffic(data, status, seq):
    """Modes 1 and 2: a program that plays (op, value) pairs from the ROM
    against the DSP-1 ports, so that mutations of the pairs fuzz the
    protocol. Op AND 7: 0/1 write the even/odd data byte, 2/3 read it, 4 read
    the status, 5 a 16-bit write, 6 a 16-bit read, 7 write the status. The
    pairs run from the end of the program through $6000 bytes of ROM (the
    image repeats the payload), then start again."""
    long = lambda opcode, a: [opcode, a & 0xFF, (a >> 8) & 0xFF, a >> 16]
    handlers = [
        long(0x8F, data),                                 # STA data
        long(0x8F, data + 1),                             # STA data+1
        long(0xAF, data),                                 # LDA data
        long(0xAF, data + 1),                             # LDA data+1
        long(0xAF, status),                               # LDA status
        [0xC2, 0x20] + long(0x8F, data) + [0xE2, 0x20],   # 16-bit STA data
        [0xC2, 0x20] + long(0xAF, data) + [0xE2, 0x20],   # 16-bit LDA data
        long(0x8F, status),                               # STA status
    ]
    head = [0x78, 0x18, 0xFB, 0xC2, 0x30, 0xE2, 0x20,     # SEI CLC XCE REP #$30 SEP #$20
            0xA0, 0x00, 0x00]                             # LDY #0
    loop = len(head)
    # Addresses filled in below once the layout is known: T = pairs, J = jump table.
    body_len = 3 + 7 + 5 + 2 + 3 + 2 + 3 + 3              # see the program below
    handler_at, at = [], loop + body_len
    for h in handlers:
        handler_at.append(at)
        at += len(h) + 2                                  # + BRA loop
    jump_table = at
    pairs = jump_table + 16
    T, J = 0x8000 + pairs, 0x8000 + jump_table
    code = head + [
        0xB9, T & 0xFF, T >> 8,                           # loop: LDA T,Y (op)
        0xC2, 0x20, 0x29, 0x07, 0x00, 0x0A, 0xAA,         # REP #$20 AND #7 ASL TAX
        0xE2, 0x20, 0xB9,                                 # SEP #$20, LDA T+1,Y (value)
    ]
    code += [(T + 1) & 0xFF, (T + 1) >> 8]
    code += [0xC8, 0xC8, 0xC0, 0x00, 0x60, 0x90, 0x03,    # INY INY CPY #$6000 BCC +3
             0xA0, 0x00, 0x00,                            # LDY #0
             0x7C, J & 0xFF, J >> 8]                      # JMP (J,X)
    assert len(code) == loop + body_len, len(code)
    for h in handlers:
        code += h
        code += [0x80, (loop - (len(code) + 2)) & 0xFF]   # BRA loop
    for a in handler_at:
        code += [(0x8000 + a) & 0xFF, (0x8000 + a) >> 8]
    assert len(code) == pairs
    return code + list(seq)


def dsp1_command(code, params, results):
    """Pairs for one command: the command byte, its words, reads of its results."""
    out = [0, code]
    for p in params:
        out += [0, p & 0xFF, 1, (p >> 8) & 0xFF]
    return out + [2, 0, 3, 0] * results


DSP1_SEQUENCE = (
    dsp1_command(0x02, [0x0100, 0x0180, 0x0040, 0x0200, 0x0100, 0x1000, 0x2400], 4) +
    dsp1_command(0x0A, [0x40], 12) +                      # raster lines refill
    dsp1_command(0x06, [0x0120, 0x0300, 0x0010], 3) +
    dsp1_command(0x01, [0, 0x1000, 0x0800, 0x0400], 0) + dsp1_command(0x03, [1, 2, 3], 3) +
    dsp1_command(0x0D, [-0x8000, -1, 0x7FFF], 3) +
    dsp1_command(0x10, [0, 0], 2) + dsp1_command(0x10, [1, 0x7FFF], 2) +      # infinite and zero inverses
    dsp1_command(0x14, [0, 0x4000, 0, 1, 0, 0], 3) +                          # a cosine of almost 0
    dsp1_command(0x28, [-0x8000, -0x8000, -0x8000], 1) +
    dsp1_command(0x18, [-0x8000, -0x8000, -0x8000, 0], 1) +
    dsp1_command(0x1C, [0x1000, 0x2000, -0x3000, -0x8000, -0x8000, -0x8000], 3) +
    [0, 0x00, 1, 0x80] +                                  # a command abandoned
    [0, 0x05, 4, 0, 7, 0, 5, 0, 6, 0] +                   # not a command, status, words
    dsp1_command(0x00, [0x4000, 0x4000], 2)               # one read too many
)


PROLOGUE = [0x78, 0x18, 0xFB, 0xC2, 0x30]  # SEI; CLC; XCE; REP #$30 (16-bit A, X, Y)


def put(address, value):
    """16-bit A: LDA #value; STA address (two registers at once)."""
    return [0xA9, value & 0xFF, value >> 8, 0x8D, address & 0xFF, address >> 8]


def sa1_cartridge(main, sa1):
    """Mode 1, SA-1 map and type: `main` runs at $8000 and starts the SA-1 at
    the code that follows it, `sa1` (which runs in the same ROM)."""
    start = 0x8000 + len(PROLOGUE) + 6 + 3 + len(main)
    boot = put(0x2203, start) + [0x9C, 0x00, 0x22]  # vector; STZ $2200 (start)
    return cart(1, PROLOGUE + boot + main + sa1, map_byte=0xA3, cart_type=0x35, sram=0x05, banks=1)

# The main part of "sa1_shared_window" (from $800E, after the start-up).
SHARED_WINDOW = (put(0x220A, 0x00E0) + put(0x2200, 0x0080) + put(0x2209, 0x00E0) +
                 [0xAD, 0xFF, 0x21, 0x8D, 0xFF, 0x22, 0xAD, 0xFF, 0x23, 0xAD, 0x06, 0x23,  # words at the edges
                  0xAD, 0x08, 0x23, 0xAD, 0x0C, 0x23, 0xAD, 0xFF, 0x2F] +
                 put(0x2200, 0x0020) + put(0x2200, 0x0040) + put(0x2224, 0x00FF) + [0x8D, 0xFF, 0x7F])
SHARED_WINDOW += [0x80, (-(len(SHARED_WINDOW) + 2)) & 0xFF]  # BRA to its start

CASES = {
    # A full-length (count 0 = 65536) DMA from ROM into the work-RAM port,
    # starting at the top of work RAM so the port address wraps.
    "dma_wram_port_full_length": regs((PPU, 0x81, 0xFF), (PPU, 0x82, 0xFF), (PPU, 0x83, 0x01),
                                      *dma(0, 0x00, 0x80, 0x8000, 0x00, 0), (IO, 0x0B, 0x01)),
    # A 64 KiB DMA into $2100 from varied ROM bytes, eight channels at once:
    # every byte changes the brightness (a colour refresh each), a slow path.
    "dma_brightness_storm": regs(*[t for c in range(8) for t in dma(c, 0x00, 0x00, 0x8000, 0x00, 0)],
                                 (IO, 0x0B, 0xFF), (IO, 0x0B, 0xFF), options=0x20),
    # Four-register pattern at B-bus $FE: the unit wraps to $2100-$2101.
    "dma_bbus_wrap": regs(*dma(1, 0x04, 0xFE, 0xFFF0, 0x7E, 0x40), (IO, 0x0B, 0x02)),
    # B to A into the I/O page: the transfer writes $420B itself (and the DMA registers).
    "dma_b_to_a_into_io": regs(*dma(2, 0x80, 0x80, 0x4200, 0x00, 0x400), (IO, 0x0B, 0x04)),
    # Decrementing DMA from $7F:0000 down through the bank start.
    "dma_step_down_bank_start": regs(*dma(3, 0x10, 0x18, 0x0003, 0x7F, 0x1000), (IO, 0x0B, 0x08)),
    # HDMA, indirect, table at the last bytes of bank $7E: table and data cursors wrap.
    "hdma_indirect_bank_end": regs((PPU, 0x80, 0x00), *dma(4, 0x44, 0x0D, 0xFFFD, 0x7E, 0xFFFE),
                                   (DMA, 0x47, 0x7F), (IO, 0x0C, 0x10), (PPU, 0x00, 0x0F)),
    # VRAM address translation modes with the address at $FFFF, writes and reads.
    "vram_remap_top": regs((PPU, 0x15, 0x8C), (PPU, 0x16, 0xFF), (PPU, 0x17, 0xFF), (PPU, 0x18, 0x11),
                           (PPU, 0x19, 0x22), (0x80 | PPU, 0x39, 0), (0x80 | PPU, 0x3A, 0),
                           (PPU, 0x15, 0x04), (PPU, 0x19, 0x33), (0x80 | PPU, 0x3A, 0)),
    # OAM at the top of the high table, then reads wrapping to 0.
    "oam_high_table": regs((PPU, 0x02, 0x0F), (PPU, 0x03, 0x81), *[(PPU, 0x04, 0xFF)] * 6,
                           *[(0x80 | PPU, 0x38, 0)] * 6),
    # Colour RAM writes and reads past index 255.
    "cgram_wrap": regs((PPU, 0x21, 0xFF), *[(PPU, 0x22, 0x7F)] * 4, (PPU, 0x21, 0xFF),
                       *[(0x80 | PPU, 0x3B, 0)] * 4),
    # Mode 7 with extreme matrix and centre values, repeat modes 0 and 3, both flips,
    # EXTBG, direct colour, colour math on.
    "mode7_extremes": regs((PPU, 0x05, 0x07), (PPU, 0x2C, 0x13), (PPU, 0x2D, 0x02), (PPU, 0x31, 0x41),
                           (PPU, 0x30, 0x03), (PPU, 0x33, 0x40), (PPU, 0x1A, 0xC3),
                           *[(PPU, r, v) for r in range(0x1B, 0x21) for v in (0xFF, 0x80)],
                           (PPU, 0x0D, 0xFF), (PPU, 0x0D, 0x1F), (PPU, 0x0E, 0xFF), (PPU, 0x0E, 0x1F),
                           (PPU, 0x00, 0x0F), options=0x20),
    # Modes 2 and 4 offset-per-tile with a scrolled third layer and big tiles.
    "offset_per_tile": regs((PPU, 0x05, 0xF2), (PPU, 0x09, 0xFF), (PPU, 0x11, 0xFF), (PPU, 0x11, 0x03),
                            (PPU, 0x12, 0xFF), (PPU, 0x12, 0x03), (PPU, 0x2C, 0x03), (PPU, 0x00, 0x0F),
                            wait(), (PPU, 0x05, 0xF4)),
    # Every window edge combination that makes empty and inverted bands, with mosaic.
    "windows_mosaic": regs((PPU, 0x26, 0xFF), (PPU, 0x27, 0x00), (PPU, 0x28, 0x80), (PPU, 0x29, 0x7F),
                           (PPU, 0x23, 0xFF), (PPU, 0x24, 0xFF), (PPU, 0x25, 0xFF), (PPU, 0x2A, 0xE4),
                           (PPU, 0x2B, 0x0B), (PPU, 0x2E, 0x1F), (PPU, 0x2F, 0x1F), (PPU, 0x30, 0x52),
                           (PPU, 0x06, 0xFF), (PPU, 0x2C, 0x1F), (PPU, 0x00, 0x0F)),
    # 65c816: an instruction whose operands run past $FFFF, a JMP into the PPU
    # registers, and a block move across the top of two banks.
    "cpu_bank_end_and_io_fetch": cart(1, PROLOGUE + [
        0xA2, 0xF0, 0xFF, 0xA0, 0xF0, 0xFF, 0xA9, 0x40, 0x00,  # LDX #$FFF0; LDY #$FFF0; LDA #$0040
        0x54, 0x7F, 0x7E,                                        # MVN $7E,$7F (source $7E, dest $7F)
        0x5C, 0xFE, 0xFF, 0x7E,                                  # JML $7E:FFFE (executes past the bank end)
    ]),
    # A HiROM cartridge with the largest battery RAM: word writes at the top of every SRAM bank.
    "hirom_sram_words": cart(2, PROLOGUE + [
        0xA9, 0x34, 0x12,                    # LDA #$1234
        0x8F, 0xFF, 0x7F, 0x30,              # STA $30:7FFF
        0x8F, 0xFF, 0x7F, 0x3F,              # STA $3F:7FFF
        0x8F, 0xFF, 0xFF, 0x70,              # STA $70:FFFF
        0x8F, 0xFF, 0xFF, 0x77,              # STA $77:FFFF
        0xAF, 0xFF, 0x7F, 0xBF,              # LDA $BF:7FFF
        0x80, 0xFE,
    ], sram=0x0F, banks=3),
    # SA-1 layout (the chip never started): a word across the register/I-RAM blocks at $2FFF,
    # words at the tops of the BW-RAM window and the battery banks, a 64 KiB DMA
    # from bank $40 to VRAM, then execution from bank $40.
    "sa1_layout": cart(1, PROLOGUE + [
        0xA9, 0x34, 0x12,                                # LDA #$1234
        0x8D, 0xFF, 0x2F, 0x8D, 0xFE, 0x3F,              # STA $2FFF; STA $3FFE
        0x8F, 0xFF, 0x7F, 0x00, 0x8F, 0xFF, 0xFF, 0x40,  # STA $00:7FFF; STA $40:FFFF
        0x8F, 0xFF, 0xFF, 0x7D, 0xAF, 0xFF, 0xFF, 0xFF,  # STA $7D:FFFF; LDA $FF:FFFF
        0xAD, 0xFF, 0x2F,                                # LDA $2FFF
        0xA9, 0x01, 0x18, 0x8D, 0x00, 0x43,              # $4300 = $01, $4301 = $18
        0xA9, 0x00, 0x00, 0x8D, 0x02, 0x43,              # source $0000
        0xA9, 0x40, 0x00, 0x8D, 0x04, 0x43,              # bank $40, count low 0
        0x9C, 0x05, 0x43,                                # STZ $4305 (count 0: 64 KiB)
        0xE2, 0x20, 0xA9, 0x01, 0x8D, 0x0B, 0x42,        # SEP #$20; LDA #1; STA $420B
        0x5C, 0xF0, 0xFF, 0x40,                          # JML $40:FFF0
    ], map_byte=0xA3, cart_type=0x35, sram=0x05, banks=1),
    # The SA-1 running its units: multiply-accumulate and divide by zero, the
    # variable-length reader pointed at its own port in automatic mode, DMA
    # from the top of a ROM bank into the end of I-RAM and within BW-RAM,
    # type-2 conversion at destination $FFFF, the bitmap window at 127 and
    # the bitmap banks, bank switches past the image, an IRQ to the main CPU
    # (which, interrupts masked, acknowledges whatever it reads in $2300),
    # then WAI.
    "sa1_chip_units": sa1_cartridge(
        put(0x2201, 0x0080) + [0xAD, 0x00, 0x23, 0x8D, 0x02, 0x22, 0x80, 0xF8],  # SIE; LDA $2300; STA $2202
        [0x18, 0xFB, 0xC2, 0x30] +                       # CLC; XCE; REP #$30
        put(0x2250, 0x0002) + put(0x2251, 0x8000) + [0x8D, 0x53, 0x22] * 2 +  # sum of $8000 x $8000, twice
        put(0x2250, 0x0001) + put(0x2251, 0xFFFF) + [0x9C, 0x53, 0x22] +      # -1 / 0
        put(0x2258, 0x0C88) + put(0x225A, 0x0023) + [0xAD, 0x0C, 0x23] * 3 +  # bits at $00:230C, read thrice
        put(0x2230, 0x0080) + put(0x2232, 0xFFF8) + put(0x2234, 0x00C0) +     # ROM $C0:FFF8 ...
        put(0x2238, 0xFFFF) + put(0x2235, 0x07F8) +                           # ... to I-RAM $07F8
        put(0x2230, 0x0085) + put(0x2232, 0x7FF0) + put(0x2238, 0xFFFF) +     # BW-RAM to BW-RAM ...
        put(0x2235, 0xFFF0) + [0x8D, 0x37, 0x22] +                            # ... at its end
        put(0x2231, 0x0080) + put(0x2230, 0x00A0) + put(0x2235, 0xFFFF) +     # type 2 at $FFFF
        [0xA2, 0x08, 0x00, 0x8D, 0x4E, 0x22, 0xCA, 0xD0, 0xFA] +              # eight rows
        put(0x2225, 0x80FF) + [0x8D, 0x3F, 0x22, 0x8D, 0xFF, 0x7F] +          # window 127, 2 bpp; $7FFF
        [0x8F, 0xFF, 0xFF, 0x6F, 0x8F, 0xFE, 0xFF, 0x60] +                    # $6F:FFFF, $60:FFFE
        put(0x2220, 0x0707) + [0x8D, 0x22, 0x22] +                            # banks 7 everywhere
        put(0x2209, 0x0080) + [0x58, 0xCB, 0x80, 0xFE]),                      # IRQ to the main CPU; WAI
    # Both processors run the same code against the SA-1's window: IRQs both
    # ways, restarts and halts through $2200 (the SA-1 restarting itself),
    # words across the window's edges ($21FF, $22FF, $23FF, $2FFF) and reads
    # of the result ports.
    "sa1_shared_window": sa1_cartridge(SHARED_WINDOW, [0x4C, 0x0E, 0x80]),  # JMP to the main part
    # SuperFX layout (chip absent): its register window, a start request, reads
    # of the status registers, words at the top of both RAM banks and of the
    # $6000 window, then execution from the top of bank $71.
    "superfx_layout": cart(1, PROLOGUE + [
        0xA9, 0xFF, 0xFF,                                # LDA #$FFFF
        0x8D, 0x00, 0x30, 0x8D, 0x3A, 0x30,              # STA $3000; STA $303A
        0x8D, 0x1E, 0x30, 0x8D, 0x30, 0x30,              # STA $301E (and $301F: go); STA $3030
        0x8D, 0xFE, 0x31, 0xAD, 0x30, 0x30,              # STA $31FE (cache line); LDA $3030
        0xAD, 0x31, 0x30,                                # LDA $3031
        0x8F, 0xFF, 0xFF, 0x70, 0x8F, 0xFF, 0xFF, 0x71,  # STA $70:FFFF; STA $71:FFFF
        0x8F, 0xFF, 0x7F, 0x3F,                          # STA $3F:7FFF
        0x5C, 0xFE, 0xFF, 0x71,                          # JML $71:FFFE
    ], cart_type=0x15, banks=3),
    # DSP-1 cartridge (chip absent) in LoROM: words into the DSP window at bank tops.
    "dsp1_lorom": cart(1, PROLOGUE + [
        0xA9, 0x55, 0xAA, 0x8F, 0xFF, 0xFF, 0x3F, 0x8F, 0xFF, 0xFF, 0xEF,
        0xAF, 0x00, 0x00, 0xE0, 0x8D, 0xFF, 0x7F, 0x80, 0xFE,
    ], cart_type=0x03),
    # DSP-1 in LoROM: the protocol and every kind of command, played from a
    # table the fuzzer mutates (ports at $30:8000 and $30:C000).
    "dsp1_lorom_traffic": cart(1, dsp1_traffic(0x308000, 0x30C000, DSP1_SEQUENCE), cart_type=0x03),
    # DSP-1 in HiROM: the same traffic through $00:6000 and $00:7000.
    "dsp1_hirom_traffic": cart(2, dsp1_traffic(0x006000, 0x007000, DSP1_SEQUENCE), cart_type=0x03),
    # Map $22 (HiROM number, LoROM-like layout): reads and writes in the
    # read-only BW-RAM banks, then execution there.
    "map22_layout": cart(2, PROLOGUE + [
        0xA9, 0x55, 0xAA, 0x8F, 0xFF, 0xFF, 0x40, 0xAF, 0xFF, 0xFF, 0x6F,
        0xAF, 0xFF, 0xFF, 0xFF, 0x5C, 0xF0, 0xFF, 0x40,
    ], map_byte=0xA2, banks=3),
    # Extended HiROM map number on a small image: banks $C0-$FF point 2 MiB up.
    "extended_hirom_small": cart(2, PROLOGUE + [
        0xAF, 0xFF, 0xFF, 0xFF, 0xAF, 0xFF, 0xFF, 0x7D, 0x5C, 0xFE, 0xFF, 0xFF,
    ], map_byte=0xA5, banks=1),
    # SPC700: the program counter runs into $FFFF with a three-byte instruction,
    # then DSP register writes with every voice keyed on.
    "spc_pc_wrap_and_dsp": bytes([5, 0, 0, 0, 0, 0]) + bytes([
        0x8F, 0x4C, 0xF2, 0x8F, 0xFF, 0xF3,  # MOV $F2,#$4C; MOV $F3,#$FF (KON)
        0x8F, 0x7D, 0xF2, 0x8F, 0x0F, 0xF3,  # EDL 15
        0x8F, 0x6C, 0xF2, 0x8F, 0x00, 0xF3,  # FLG 0 (echo writes on)
        0x8F, 0xF1, 0xF1,                    # MOV $F1,#$F1? (timers, ROM off)
        0x5F, 0xFE, 0xFF,                    # JMP !$FFFE
    ]),
    # A large HiROM image with a copier header and an extended-HiROM map byte at $40FFC0.
    "large_image_extended": bytes([6, 0, 0x10, 0x04, 0x09]) + bytes(
        [0x41] * 21 + [0x25, 0x35, 0x0D, 0x05, 0x01, 0x33, 0x00, 0x00, 0x00, 0xFF, 0xFF] + [0] * 28 +
        [0x00, 0x80, 0x00, 0x00]),
    # A 32 KiB image whose LoROM map byte ($35) asks for the wide de-interleave,
    # which moves blocks up to 6 MiB into the buffer.
    "interleaved_wide_small": bytes([6, 0x08, 3, 0, 0x02]) + bytes(
        [0x41] * 21 + [0x35, 0x00, 0x08, 0x00, 0x01, 0x33, 0x00, 0x00, 0x00, 0xFF, 0xFF] + [0] * 28 +
        [0x00, 0x80, 0x00, 0x00]),
}


def main():
    for name, data in CASES.items():
        with open(os.path.join(HERE, name + ".bin"), "wb") as f:
            f.write(data)
    print(len(CASES), "cases written")


if __name__ == "__main__":
    main()
