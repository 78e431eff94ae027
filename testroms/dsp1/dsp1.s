; DSP-1 test cartridge (LoROM, cartridge type $03): runs the cases of
; cases.inc through the chip's data port ($30:8000) and status port
; ($30:C000), a real program's way: the status polled before each transfer,
; the command byte written alone, parameters and results as 16-bit words.
; Each case compares every result with the table and shows PASS or FAIL.
.p816
.smart
.include "header.inc"
.include "testlib.inc"
CARTRIDGE_HEADER "LUMIVANE DSP-1 TEST", $20, $03, $05, $00

DSP_DATA   = $308000
DSP_STATUS = $30C000

; Case flags (see cases.py).
CONTINUE = $01              ; no command: read the running command's next results
ABANDON  = $02              ; first a $00 command abandoned with $80
STATUS   = $04              ; read the status port instead of the data port

.segment "ZEROPAGE"
Case:   .res 2              ; the current case record
Name:   .res 2
Value:  .res 2
Count:  .res 1
Flags:  .res 1
Bad:    .res 1

.segment "RODATA"
Title:  .byte "DSP-1 COMMANDS AND PORTS", 0
Cases:
.include "cases.inc"

.segment "CODE"
Reset:
    sei
    clc
    xce
    rep #$38                ; 16-bit A, X, Y; binary arithmetic
    ldx #$1FFF
    txs
    lda #$0000
    tcd                     ; direct page 0
    sep #$20
    pha
    plb                     ; data bank 0
    ldx #Title
    jsr TestInit
    ldx #Cases
    stx Case

; A record: flags, command, parameter count, result count, the parameter
; words, the expected result words, the name.
NextCase:
    ldx Case
    lda a:0,x
    cmp #$FF
    bne :+
    jmp TestFinish
:   sta Flags
    stz Bad
    and #ABANDON
    beq :+
    jsr WaitReady
    lda #$00
    sta f:DSP_DATA          ; command $00 ...
    jsr WaitReady
    lda #$80
    sta f:DSP_DATA + 1      ; ... abandoned before its first parameter
:   lda Flags
    and #CONTINUE | STATUS
    bne :+
    jsr WaitReady
    lda a:1,x
    sta f:DSP_DATA          ; the command byte
:   rep #$21
    txa
    adc #4
    tay                     ; Y = the first word
    sep #$20
    lda a:2,x
    sta Count
    beq Results
Parameter:
    jsr WaitReady
    rep #$20
    lda a:0,y
    sta f:DSP_DATA          ; low byte, then high byte
    sep #$20
    iny
    iny
    dec Count
    bne Parameter

Results:
    lda a:3,x
    sta Count
    beq Named
Result:
    jsr WaitReady
    lda Flags
    and #STATUS
    rep #$20
    bne :+
    lda f:DSP_DATA
    bra :++
:   lda f:DSP_STATUS
:   sta Value
    cmp a:0,y
    sep #$20
    beq :+
    lda Bad
    bne :+
    inc Bad                 ; the first wrong word is shown
    rep #$20
    lda Value
    sta TestGot
    sep #$20
:   iny
    iny
    dec Count
    bne Result

Named:
    sty Name
:   lda a:0,y               ; past the name to the next record
    iny
    cmp #0
    bne :-
    sty Case
    ldx Name
    lda Bad
    bne :+
    jsr TestPass
    jmp NextCase
:   jsr TestFail
    jmp NextCase

; Wait until the chip asks for the next byte (status bit 7).
WaitReady:
    pha
:   lda f:DSP_STATUS
    bpl :-
    pla
    rts

Nmi:
Irq:
    rti
