; A PAL cartridge with the overscan picture (239 lines): HDMA gives every
; line its own backdrop colour, so the window checks see how lines are
; stretched, and the pacing checks see the 50 Hz rate.
.p816
.smart
.include "header.inc"
CARTRIDGE_HEADER "LUMIVANE PAL OVERSCAN", $20, $00, $05, $00, $02

.define COLOUR(line) ((((line) & 31) << 10) | ((((line) >> 3) & 31) << 5) | (31 - ((line) >> 3)))

Reset:
    sei
    clc
    xce
    rep #$10
    sep #$20
    ldx #$1FFF
    txs
    lda #$80
    sta $2100           ; forced blank while setting up
    lda #$04
    sta $2133           ; overscan: 239 lines
    lda #$03
    sta $4300           ; HDMA mode 3: $2121, $2121, $2122, $2122
    lda #$21
    sta $4301
    ldx #.loword(Gradient)
    stx $4302
    lda #.bankbyte(Gradient)
    sta $4304
    lda #$01
    sta $420C
    lda #$0F
    sta $2100
Forever:
    wai
    bra Forever
Nmi:
Irq:
    rti

Gradient:
.repeat 240, I
    .byte 1, 0, 0
    .word COLOUR(I)
.endrepeat
    .byte 0
