; The smallest cartridge of the project: sets the backdrop to pure blue,
; turns the screen on and waits. Checks the cartridge build itself.
.p816
.smart
.include "header.inc"
CARTRIDGE_HEADER "LUMIVANE BACKDROP", $20, $00, $05, $00

Reset:
    sei
    clc
    xce
    rep #$38
    ldx #$1FFF
    txs
    sep #$20
    lda #$80
    sta $2100           ; forced blank while setting up
    stz $2121
    lda #$00
    sta $2122
    lda #$7C            ; blue 31
    sta $2122
    lda #$0F
    sta $2100           ; full brightness
Forever:
    wai
    bra Forever
Nmi:
Irq:
    rti
