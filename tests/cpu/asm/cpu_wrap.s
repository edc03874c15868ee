; Where addresses wrap in native mode: data-bank and long addresses carry into the next
; bank, direct page, stack-relative and program-bank addresses wrap at 16 bits inside their
; bank, and direct page never wraps inside a page. (Emulation mode: cpu_emu.s.)

.include "check.inc"

.segment "CODE"

reset:
  sei
  NATIVE16
  sep #$20
  ; bytes either side of the $7E/$7F boundary, and in bank 0's low RAM
  POKE $7effff, $11
  POKE $7f0000, $22
  POKE $7f0008, $33
  POKE $7f0009, $44
  POKE $000000, $7e
  POKE $7e7e00 | >irq, $e1    ; where (dp) at $FFFF points
  POKE $7e0000 | irq, $e2     ; where [dp] at $FFFE points (irq lies past this program's result slots)
  POKE $000001, $66
  POKE $000100, $77
  POKE $000101, $88
  POKE $000010, $99
  POKE $000011, $aa
  POKE $00010f, $bb
  POKE $7e4000, $cc
  POKE $7e4001, $dd
  rep #$20
  pea $7e7e
  plb
  plb

  CASE $01                   ; a 16-bit operand at $FFFF: the high byte in the next bank
  lda a:$ffff
  RES_A $2211
  lda f:$7effff
  RES_A $2211
  lda #$4433
  sta a:$ffff
  RES_MEM $7effff, $33
  RES_MEM $7f0000, $44
  lda #$2211
  sta a:$ffff

  CASE $02                   ; indexed and indirect forms carrying into bank $7F
  ldx #$0010
  ldy #$0010
  lda a:$fff8, x
  RES_A $4433
  lda a:$fff8, y
  RES_A $4433
  lda f:$7efff8, x
  RES_A $4433
  lda #$fff8
  sta f:$000020
  lda #$007e
  sta f:$000022
  lda ($20), y
  RES_A $4433
  lda [$20], y
  RES_A $4433
  pea $fff8
  lda (1, s), y
  RES_A $4433
  pla

  CASE $03                   ; direct page at the top of bank 0 wraps to $0000
  pea $ff00
  pld
  lda $ff
  RES_A $7e00 | >irq         ; $00:FFFF is the vector's high byte in ROM
  ldy #$0105
  ldx $fb, y
  RES_X $8877
  sep #$20
  lda ($ff)                  ; pointer from $00:FFFF and $00:0000
  RES_A $e1
  lda [$fe]                  ; pointer from $00:FFFE, $00:FFFF and $00:0000
  RES_A $e2
  rep #$20
  ldx #$0105
  lda $fb, x                 ; $FF00 + $FB + $105 = $10100
  RES_A $8877
  lda #$4000
  sta f:$000100
  lda ($fb, x)               ; pointer at $00:0100
  RES_A $ddcc
  pea $0000
  pld

  CASE $04                   ; stack-relative wraps at 16 bits
  tsc
  sta f:SCRATCH + 2
  lda #$fff0
  tcs
  lda $20, s                 ; $FFF0 + $20 = $00:0010
  tax
  lda f:SCRATCH + 2
  tcs
  RES_X $aa99

  CASE $05                   ; JMP (abs,X) reads its pointer in the program bank, wrapping
  lda #wrapped_target
  sta f:$000002
  ldx #4
  jmp ($fffe, x)
  lda #$eeee
wrapped_target:
  RES_X 4

  CASE $06                   ; MVN: the source index wraps inside the source bank
  sep #$20
  POKE $7effff, $c1
  POKE $000000, $c2          ; $7E:0000 is low RAM
  rep #$20
  lda #1
  ldx #$ffff
  ldy #$3000
  mvn #$7e, #$7e
  RES_X $0001
  RES_MEM $7e3000, $c1
  RES_MEM $7e3001, $c2
  phk
  plb

  FINISH

nmi:
irq:
  rti

.include "header.inc"
