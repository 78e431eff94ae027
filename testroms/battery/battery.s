; A cartridge with 2 KiB of battery RAM for the battery-save checks. At
; reset it reads the generation G from its RAM ("LVSV" then G; 0 when the
; signature is missing), then writes generation G + 1 whole: "LVSV", G + 1,
; and byte i = (i + G + 1) & $FF for i = 5..2047. The backdrop shows G + 1
; in its red and green. Then it waits.
.p816
.smart
.include "header.inc"
CARTRIDGE_HEADER "LUMIVANE BATTERY", $20, $02, $05, $01

SRAM = $700000
SIZE = $0800
gen = $00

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
    ldx #0
@check:
    lda f:SRAM,x
    cmp Signature,x
    bne @fresh
    inx
    cpx #4
    bne @check
    lda f:SRAM+4
    bra @have
@fresh:
    lda #0
@have:
    inc a
    sta gen
    ldx #0
@sig:
    lda Signature,x
    sta f:SRAM,x
    inx
    cpx #4
    bne @sig
    lda gen
    sta f:SRAM+4
    ldx #5
@fill:
    txa                 ; the index's low byte
    clc
    adc gen
    sta f:SRAM,x
    inx
    cpx #SIZE
    bne @fill
    stz $2121
    lda gen
    and #$1F
    sta $2122           ; red = G + 1 (low five bits)
    lda #$7C
    sta $2122           ; blue 31
    lda #$0F
    sta $2100
Forever:
    wai
    bra Forever
Nmi:
Irq:
    rti

Signature:
    .byte "LVSV"
