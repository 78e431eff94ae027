; SA-1 test cartridge (map $23, cartridge type $35): the main CPU starts the
; SA-1 and hands it one command at a time through I-RAM; the SA-1 runs its
; arithmetic unit, variable-length bit reader, DMA, character conversion and
; bitmap views, and interrupts go both ways. Every result is compared with
; the tables of cases.inc and shown as PASS or FAIL.
;
; I-RAM is $3000-$37FF for the main CPU and $0000-$07FF for the SA-1: the
; mailbox below is at the same offsets for both.
.p816
.smart
.include "header.inc"
.include "testlib.inc"
CARTRIDGE_HEADER "LUMIVANE SA-1 TEST", $23, $35, $05, $05

IRAM      = $3000           ; I-RAM as the main CPU sees it
CMD       = $0400           ; command for the SA-1; it clears it when done
READY     = $0401           ; $A5 once the SA-1 runs
EMUL      = $0402           ; 1: the SA-1 came out of reset in emulation mode
WAITING   = $0403           ; the SA-1 sits in WAI
ARG       = $0410           ; command arguments
RES       = $0440           ; command results
DMA_ROM   = $0600           ; DMA destinations in I-RAM
DMA_BWRAM = $0700
CHARS     = $0500           ; character conversion buffer in I-RAM
BITMAP    = $0200           ; BW-RAM bytes of the bitmap cases
WINDOW    = $0800
TYPE1_SRC = $1000           ; the type-1 bitmap in BW-RAM
VRAM_TEST = $2000           ; a VRAM word address clear of the library's font and map

; Math record flags (cases.py).
KEEP      = $80
SILENT    = $40

; Commands (index into Sa1Commands).
C_MATH    = 1
C_VARBITS = 2
C_DMA     = 3
C_TYPE2   = 4
C_TYPE1   = 5
C_ENDCONV = 6
C_IRQMAIN = 7
C_WAITIRQ = 8
C_BITMAP  = 9

.segment "ZEROPAGE"
Case:     .res 2
Name:     .res 2
Count:    .res 1
Flags:    .res 1
Bad:      .res 1
IrqCount: .res 1
IrqFlags: .res 1
IrqAfter: .res 1
Steps:    .res 1            ; the SA-1's own: its direct page is I-RAM
IrqSeen:  .res 1

.segment "BSS"
Readback: .res 64

.segment "RODATA"
Title:       .byte "SA-1 COPROCESSOR", 0
NameStart:   .byte "START IN EMULATION", 0
NameDmaRom:  .byte "DMA ROM TO I-RAM", 0
NameDmaBw:   .byte "DMA BW-RAM TO I-RAM", 0
NameType2:   .byte "CONVERT TYPE 2 8BPP", 0
NameType1:   .byte "CONVERT TYPE 1 4BPP", 0
NameBitmap:  .byte "BITMAP 2BPP BANKS", 0
NameWindow:  .byte "BITMAP 2BPP WINDOW", 0
NameIrqMain: .byte "IRQ SA-1 TO CPU", 0
NameIrqSa1:  .byte "IRQ CPU TO SA-1 WAI", 0
StartOk:     .byte $A5, 1
DmaFlags:    .byte $20, $20
IrqMainOk:   .byte 1, $80, $00
IrqSa1Ok:    .byte 1
.include "cases.inc"

.segment "CODE"
.a8
.i16

Reset:
    sei
    clc
    xce
    rep #$38
    ldx #$1FFF
    txs
    lda #$0000
    tcd
    sep #$20
    pha
    plb
    ldx #Title
    jsr TestInit

    ; Out of reset at Sa1Reset, its IRQs at Sa1Irq.
    rep #$20
    lda #Sa1Reset
    sta $2203
    lda #Sa1Irq
    sta $2207
    sep #$20
    stz IRAM + CMD
    stz IRAM + READY
    stz $2200

    stz Bad
    ldx #0
:   lda IRAM + READY
    bne :+
    dex
    bne :-
:   ldx #StartOk
    ldy #IRAM + READY
    lda #2
    jsr Compare
    ldx #NameStart
    jsr Verdict

    jsr MathCasesRun
    jsr VarCasesRun

    ; DMA: ROM and BW-RAM into I-RAM.
    stz Bad
    lda #C_DMA
    jsr RunCommand
    ldx #Type2Pixels
    ldy #IRAM + DMA_ROM
    lda #32
    jsr Compare
    ldx #DmaFlags
    ldy #IRAM + RES
    lda #1
    jsr Compare
    ldx #NameDmaRom
    jsr Verdict
    stz Bad
    ldx #Type2Tile
    ldy #IRAM + DMA_BWRAM
    lda #16
    jsr Compare
    ldx #DmaFlags
    ldy #IRAM + RES + 1
    lda #1
    jsr Compare
    ldx #NameDmaBw
    jsr Verdict

    ; Type 2: the SA-1 writes pixels, the tile appears in I-RAM.
    stz Bad
    lda #C_TYPE2
    jsr RunCommand
    ldx #Type2Tile
    ldy #IRAM + CHARS
    lda #64
    jsr Compare
    ldx #NameType2
    jsr Verdict

    jsr Type1Case

    ; Bitmap views: pixels written by the SA-1, bytes read back from BW-RAM
    ; through the main CPU's window at $6000.
    stz Bad
    lda #C_BITMAP
    jsr RunCommand
    ldx #BitmapBytes
    ldy #$6000 + BITMAP
    lda #4
    jsr Compare
    ldx #NameBitmap
    jsr Verdict
    stz Bad
    ldx #BitmapBytes
    ldy #$6000 + WINDOW
    lda #4
    jsr Compare
    ldx #NameWindow
    jsr Verdict

    jsr IrqToMainCase
    jsr IrqToSa1Case
    jmp TestFinish

; ---- the main CPU's side ----

; A = a command for the SA-1: waits until it is done; Bad is set when it
; never finishes.
RunCommand:
    sta IRAM + CMD
WaitCommand:
    ldx #0
:   lda IRAM + CMD
    beq :+
    dex
    bne :-
    lda #1
    sta Bad
    ldx #$DEAD
    stx TestGot
:   rts

; Compare A bytes at X (expected) with those at Y; the first difference
; sets Bad and TestGot (the word read there). X and Y end past the bytes.
Compare:
    sta Count
@byte:
    lda a:0,x
    cmp a:0,y
    beq @next
    lda Bad
    bne @next
    inc Bad
    rep #$20
    lda a:0,y
    sta TestGot
    sep #$20
@next:
    inx
    iny
    dec Count
    bne @byte
    rts

; X = the case name: PASS unless Bad.
Verdict:
    lda Bad
    bne :+
    jmp TestPass
:   jmp TestFail

; X = a name in a record: X ends past it.
SkipName:
    stx Name
:   lda a:0,x
    inx
    cmp #0
    bne :-
    stx Case
    rts

; Arithmetic records: flags, op1, op2, bytes compared, 5 result bytes, name.
MathCasesRun:
    ldx #MathCases
    stx Case
@case:
    ldx Case
    lda a:0,x
    cmp #$FF
    bne :+
    rts
:   sta Flags
    bit Flags
    bmi :+
    stz Bad                 ; a new sum or operation
:   sta IRAM + ARG
    rep #$20
    lda a:1,x
    sta IRAM + ARG + 2
    lda a:3,x
    sta IRAM + ARG + 4
    sep #$20
    lda #C_MATH
    jsr RunCommand
    ldx Case
    lda a:5,x               ; bytes compared
    pha
    rep #$21
    txa
    adc #6
    tax                     ; the expected bytes
    sep #$20
    pla
    bit Flags
    bvs :+                  ; a step of a longer case: nothing compared yet
    ldy #IRAM + RES
    jsr Compare
:   rep #$21
    lda Case
    adc #11
    tax
    sep #$20
    jsr SkipName
    bit Flags
    bvs @case
    ldx Name
    jsr Verdict
    bra @case

; Variable-length records: $2258 value, steps, the windows, name.
VarCasesRun:
    ldx #VarCases
    stx Case
@case:
    ldx Case
    lda a:0,x
    cmp #$FF
    bne :+
    rts
:   sta IRAM + ARG
    lda a:1,x
    sta IRAM + ARG + 1
    stz Bad
    lda #C_VARBITS
    jsr RunCommand
    ldx Case
    lda a:1,x
    asl a
    inx
    inx
    ldy #IRAM + RES
    jsr Compare
    jsr SkipName
    ldx Name
    jsr Verdict
    bra @case

; Type 1: the SA-1 announces the conversion, the main CPU's DMA from BW-RAM
; into VRAM converts the bitmap; the tiles are read back from VRAM.
Type1Case:
    stz Bad
    lda #$20
    sta $2201               ; the conversion's IRQ line (masked here) shows in $2300
    lda #C_TYPE1
    jsr RunCommand
    ldx #0
:   lda $2300
    and #$20
    bne :+
    dex
    bne :-
    inc Bad
    ldx #$0001
    stx TestGot
:   lda #$80
    sta $2100               ; forced blank for VRAM
    sta $2115
    ldx #VRAM_TEST
    stx $2116
    lda #$01                ; two registers, $2118/$2119
    sta $4310
    lda #$18
    sta $4311
    ldx #TYPE1_SRC
    stx $4312
    lda #$40
    sta $4314
    ldx #64
    stx $4315
    lda #$02
    sta $420B
    lda #C_ENDCONV
    jsr RunCommand
    lda #$20
    sta $2202               ; acknowledge the conversion flag
    stz $2201
    ldx #0                  ; read back one word per address: the first read
    ldy #VRAM_TEST          ; after setting it is the word there
:   sty $2116
    lda $2139
    sta Readback,x
    lda $213A
    sta Readback + 1,x
    iny
    inx
    inx
    cpx #64
    bne :-
    lda #$0F
    sta $2100
    ldx #Type1Tiles
    ldy #Readback
    lda #64
    jsr Compare
    ldx #NameType1
    jmp Verdict

; The SA-1 raises the main CPU's IRQ through $2209; the handler reads $2300
; and acknowledges through $2202.
IrqToMainCase:
    stz Bad
    stz IrqCount
    stz IrqFlags
    lda #$80
    sta $2201
    cli
    lda #C_IRQMAIN
    jsr RunCommand
    sei
    stz $2201
    lda $2300
    and #$80
    sta IrqAfter
    ldx #IrqMainOk
    ldy #IrqCount
    lda #3
    jsr Compare
    ldx #NameIrqMain
    jmp Verdict

; The SA-1 waits in WAI with interrupts masked; the main CPU raises its IRQ
; through $2200 bit 7, the SA-1 wakes and takes it once unmasked.
IrqToSa1Case:
    stz Bad
    stz IRAM + WAITING
    lda #C_WAITIRQ
    sta IRAM + CMD
    ldx #0
:   lda IRAM + WAITING
    bne :+
    dex
    bne :-
:   lda #$80
    sta $2200
    jsr WaitCommand
    ldx #IrqSa1Ok
    ldy #IRAM + RES
    lda #1
    jsr Compare
    ldx #NameIrqSa1
    jmp Verdict

Nmi:
    rti

Irq:
    rep #$30
    pha
    sep #$20
    lda $2300
    sta IrqFlags
    lda #$80
    sta $2202
    inc IrqCount
    rep #$30
    pla
    rti

; ---- the SA-1's side (it sees I-RAM at $0000, the ROM where the main CPU does) ----
.a8
.i8

Sa1Reset:
    sei
    clc
    xce                     ; carry: the emulation flag it came out of reset with
    lda #0
    rol a
    sta EMUL
    rep #$38
.a16
.i16
    ldx #$01FF
    txs
    lda #$0000
    tcd
    sep #$20
.a8
    pha
    plb
    lda #$A5
    sta READY
Sa1Loop:
    lda CMD
    beq Sa1Loop
    rep #$20
    and #$00FF
    asl a
    tax
    sep #$20
    jsr (Sa1Commands,x)
    stz CMD
    bra Sa1Loop

Sa1Commands:
    .word Sa1Loop, Sa1Math, Sa1VarBits, Sa1Dma, Sa1Type2, Sa1Type1, Sa1EndConversion
    .word Sa1IrqToMain, Sa1WaitIrq, Sa1Bitmap

; ARG: flags ($2250 in bits 0-1, KEEP), op1, op2; RES: the 5 result bytes.
Sa1Math:
    lda ARG
    bmi :+
    and #$03
    sta $2250
:   rep #$20
    lda ARG + 2
    sta $2251
    lda ARG + 4
    sta $2253               ; the high byte starts the operation
    nop
    nop
    nop
    nop
    lda $2306
    sta RES
    lda $2308
    sta RES + 2
    sep #$20
    lda $230A
    sta RES + 4
    rts

; ARG: the $2258 value, steps; RES: the 16-bit window at every step.
Sa1VarBits:
    lda ARG
    sta $2258
    ldx #VarData
    stx $2259
    stz $225B
    lda ARG + 1
    sta Steps
    ldy #0
@step:
    lda $230C
    sta RES,y
    lda $230D               ; in automatic mode this read moves on
    sta RES + 1,y
    iny
    iny
    lda ARG
    bmi :+
    sta $2258               ; fixed mode: the write moves on
:   dec Steps
    bne @step
    rts

; ROM to I-RAM, then BW-RAM to I-RAM; RES: the DMA-end flag after each.
Sa1Dma:
    ldx #0
:   lda Type2Tile,x
    sta f:$400000 + $0100,x
    inx
    cpx #16
    bne :-
    lda #$80                ; enabled, from ROM, into I-RAM
    sta $2230
    ldx #Type2Pixels
    stx $2232
    stz $2234
    ldx #32
    stx $2238
    ldx #DMA_ROM
    stx $2235               ; the high byte starts it
    ldy #0
    jsr Sa1WaitDma
    lda #$81                ; enabled, from BW-RAM, into I-RAM
    sta $2230
    ldx #$0100
    stx $2232
    lda #$40
    sta $2234
    ldx #16
    stx $2238
    ldx #DMA_BWRAM
    stx $2235
    ldy #1
Sa1WaitDma:                 ; Y = where in RES the flag goes
    ldx #0
:   lda $2301
    and #$20
    bne :+
    dex
    bne :-
:   sta RES,y
    lda #$20
    sta $220B
    stz $2230
    rts

; Type 2: eight lines of one-byte pixels through $2240-$224F.
Sa1Type2:
    lda #$80
    sta $2231               ; no conversion in progress; 8 bits per pixel
    stz $2231
    lda #$A0
    sta $2230
    ldx #CHARS
    stx $2235
    ldx #0
@row:
    ldy #0
:   lda Type2Pixels,x
    sta $2240,y
    inx
    iny
    cpy #16
    bne :-
    cpx #64
    bne @row
Sa1EndConversion:
    lda #$80
    sta $2231
    stz $2230
    rts

; Type 1: the bitmap into BW-RAM, then the conversion set up for the main
; CPU's DMA (4 bits per pixel, two characters per line).
Sa1Type1:
    ldx #0
:   lda Type1Bitmap,x
    sta f:$400000 + TYPE1_SRC,x
    inx
    cpx #64
    bne :-
    lda #$05
    sta $2231
    lda #$B0
    sta $2230
    ldx #CHARS
    stx $2235               ; the high byte starts it
    rts

Sa1IrqToMain:
    lda #$80
    sta $2209
    rts

; Wait for the main CPU's IRQ with interrupts masked, then take it.
Sa1WaitIrq:
    stz IrqSeen
    lda #$80
    sta $220A
    lda #1
    sta WAITING
    wai
    cli
    nop
    sei
    stz $220A
    lda IrqSeen
    sta RES
    rts

Sa1Irq:
    php
    sep #$20
    pha
    lda #$80
    sta $220B
    inc IrqSeen
    pla
    plp
    rti

; 2 bits per pixel: the pixels of BitmapWrites through banks $60-$6F and
; through the window at $6000 (BW-RAM from $0800).
Sa1Bitmap:
    ldx #0
:   stz $6000 + BITMAP,x    ; plain BW-RAM window after start: zero both areas
    stz $6000 + WINDOW,x
    inx
    cpx #4
    bne :-
    lda #$80
    sta $223F
    ldy #0
@banks:
    rep #$20
    lda BitmapWrites,y
    tax
    sep #$20
    lda BitmapWrites + 2,y
    sta f:$600000 + BITMAP * 4,x
    iny
    iny
    iny
    cpy #BitmapWritesEnd - BitmapWrites
    bne @banks
    lda #$80 | (WINDOW / $0800)
    sta $2225
    ldy #0
@window:
    rep #$20
    lda BitmapWrites,y
    tax
    sep #$20
    lda BitmapWrites + 2,y
    sta $6000,x
    iny
    iny
    iny
    cpy #BitmapWritesEnd - BitmapWrites
    bne @window
    stz $2225
    rts
