; Emulation mode as the 6502 it stands in for: direct page with DL = 0 wraps inside page DH
; for the indexed forms and the pointers of (dp), (dp),Y and (dp,X), never for [dp] and
; [dp],Y; with DL other than 0 only the pointer of (dp,X) keeps its high byte in its low
; byte's page. The 6502's stack instructions stay in page 1, the 65816's own use all of S
; while they run and leave it in page 1; TXS and TCS put S in page 1. BRK and COP push PC
; and P only and take the emulation vectors, BRK sharing the IRQ's.

.include "check.inc"

SAVED    = $000310       ; bytes the subroutines find on the stack
BRK_SEEN = $000320       ; +0 count, +1 pushed P, +2/+3 pushed PC, +4 the byte above the frame
COP_SEEN = $000328

.segment "CODE"

; D from a constant (through the stack, which is restored).
.macro SET_D value
  pea value
  pld
.endmacro

; S = $01xx.
.macro SET_S low
  ldx #low
  txs
.endmacro

; The high byte of S, into A.
.macro S_HIGH
  tsc
  xba
.endmacro

reset:
  sei
  NATIVE16
  EMULATION
  SET_S $c0                  ; the top of page 1 stays free for the cases

  CASE $01                   ; dp,X and dp,Y with DL = 0 wrap inside page DH
  POKE $000133, $a1
  POKE $000233, $a2
  POKE $000210, $a3
  POKE $000310, $a4
  SET_D $0100
  ldx #$34
  lda $ff, x                 ; $0133, not $0233
  RES_A $a1
  lda #$5b
  sta $ff, x
  inc $ff, x
  RES_MEM $000133, $5c
  RES_MEM $000233, $a2
  SET_D $0200
  ldy #$20
  ldx $f0, y                 ; $0210, not $0310
  RES_X $a3

  CASE $02                   ; the pointers of (dp,X), (dp) and (dp),Y with DL = 0
  POKE $0001ff, $00
  POKE $000100, $04          ; wrapped pointers: $0400
  POKE $000200, $05          ; unwrapped ones would be $0500
  POKE $000400, $21
  POKE $000401, $41
  POKE $000500, $22
  POKE $000501, $42
  SET_D $0100
  ldx #$10
  lda #$10
  clc
  adc ($ef, x)               ; pointer from $01FF and $0100
  RES_A $31
  lda ($ff)
  RES_A $21
  ldy #1
  lda ($ff), y
  RES_A $41

  CASE $03                   ; [dp] and [dp],Y never wrap
  POKE $000200, $06          ; pointer $00:0600 from $01FF, $0200, $0201
  POKE $000201, $00
  POKE $000101, $00
  POKE $000600, $61
  POKE $000601, $62
  lda [$ff]
  RES_A $61
  ldy #1
  lda [$ff], y
  RES_A $62

  CASE $04                   ; DL other than 0: only the high byte of (dp,X)'s pointer wraps
  POKE $0002ff, $00
  POKE $000200, $07          ; $0200: the pointer $0700
  POKE $000300, $08          ; $0300: what no wrap would give
  POKE $000700, $71
  POKE $000800, $72
  SET_D $011a
  ldx #$ee
  lda ($f7, x)               ; low byte from $02FF, high byte from $0200
  RES_A $71
  POKE $000231, $75
  POKE $000131, $76
  SET_D $0101
  ldx #$40
  lda $f0, x                 ; $0231
  RES_A $75
  POKE $0001ff, $00          ; (dp) at $01FF: $0200 holds $07, $0100 $04
  lda ($fe)                  ; pointer from $01FF and $0200
  RES_A $71
  SET_D $0000

  CASE $05                   ; the 6502's stack instructions wrap inside page 1
  SET_S $00
  lda #$5a
  pha                        ; writes $0100, S = $01FF
  tsx
  RES_X $ff
  RES_MEM $000100, $5a
  lda #0
  pla                        ; reads $0100
  RES_A $5a
  tsx
  RES_X $00
  ldx #$c3
  phx
  ply
  RES_Y $c3
  POKE $000100, $ee
  phb                        ; DB = 0
  RES_MEM $000100, $00
  tsx
  RES_X $ff
  SET_S $00
site1:
  jsr sub_rts                ; pushes at $0100 and $01FF, and RTS pulls them back
  RES_MEM SAVED, >(site1 + 2)
  RES_MEM SAVED + 1, <(site1 + 2)
  tsx
  RES_X $00

  CASE $06                   ; the 65816's own stack instructions use all of S
  SET_S $00
  pea $abcd                  ; $0100 and $00FF
  RES_MEM $000100, $ab
  RES_MEM $0000ff, $cd
  tsx
  RES_X $fe
  S_HIGH
  RES_A $01
  POKE $000200, $7e
  POKE $000100, $11          ; what a pull wrapped in page 1 would read
  SET_S $ff
  plb                        ; reads $0200
  phb
  pla
  RES_A $7e
  S_HIGH
  RES_A $01
  SET_S $c0
  phk
  plb
  POKE $000201, $12
  SET_S $ff
  pld                        ; $0200 and $0201
  tdc
  RES_A $7e
  xba
  RES_A $12
  S_HIGH
  RES_A $01
  tsx
  RES_X $01
  SET_S $c0
  SET_D $0000
  SET_S $00
  jsl sub_jsl                ; K at $0100, the return address at $00FF and $00FE
after_jsl:
  RES_MEM SAVED + 2, $00
  RES_MEM SAVED + 3, >(after_jsl - 1)
  RES_MEM SAVED + 4, <(after_jsl - 1)
  RES_MEM SAVED + 5, $fd
  RES_MEM SAVED + 6, $01
  SET_S $00
  ldx #2
site3:
  jsr (jstab, x)             ; $0100 and $00FF
after_jsrx:
  RES_MEM SAVED + 2, >(site3 + 2)
  RES_MEM SAVED + 3, <(site3 + 2)
  RES_MEM SAVED + 5, $fe
  RES_MEM SAVED + 6, $01
  POKE $0001ff, <(rtl_target - 1)
  POKE $000200, >(rtl_target - 1)
  POKE $000201, $00
  SET_S $fe
  rtl                        ; $01FF, $0200, $0201
  lda #$ee
rtl_target:
  S_HIGH
  RES_A $01
  tsx
  RES_X $01

  CASE $07                   ; TXS and TCS put S in page 1
  SET_S $f0
  S_HIGH
  RES_A $01
  xba
  RES_A $f0
  lda #$12
  xba
  lda #$e0
  tcs
  S_HIGH
  RES_A $01
  xba
  RES_A $e0

  CASE $08                   ; BRK and COP: PC and P only, the emulation vectors
  SET_S $c0
  lda #0
  sta f:BRK_SEEN
  sta f:COP_SEEN
  lda #$c5                   ; the byte a pushed K would sit over
  pha
  lda #1
  clc
  clv
  sei
site4:
  .byte $00, $5a             ; BRK and its signature byte
  RES_P $34
  RES_MEM BRK_SEEN, 1
  RES_MEM BRK_SEEN + 1, $34
  RES_MEM BRK_SEEN + 2, <(site4 + 2)
  RES_MEM BRK_SEEN + 3, >(site4 + 2)
  RES_MEM BRK_SEEN + 4, $c5
  sec
site5:
  .byte $02, $a5             ; COP
  RES_P $35
  RES_MEM COP_SEEN, 1
  RES_MEM COP_SEEN + 1, $35
  RES_MEM COP_SEEN + 2, <(site5 + 2)
  RES_MEM COP_SEEN + 3, >(site5 + 2)
  RES_MEM COP_SEEN + 4, $c5
  pla
  tsx
  RES_X $c0
  FINISH

; Everything below runs in emulation mode.
.a8
.i8

; RTS's return address as the stack holds it at $0100 (high) and $01FF (low).
sub_rts:
  lda f:$000100
  sta f:SAVED
  lda f:$0001ff
  sta f:SAVED + 1
  rts

; The frame of JSL or JSR (abs,X) as pushed below $0100 (`long`: JSL's third byte); S's
; low and high byte. Their return would pull from page 1, so they go back by jumping.
.macro SAVE_FRAME long
  lda f:$000100
  sta f:SAVED + 2
  lda f:$0000ff
  sta f:SAVED + 3
  .if long
    lda f:$0000fe
    sta f:SAVED + 4
  .endif
  tsx
  txa
  sta f:SAVED + 5
  S_HIGH
  sta f:SAVED + 6
.endmacro

sub_jsl:
  SAVE_FRAME 1
  jml after_jsl

sub_jsrx:
  SAVE_FRAME 0
  jmp after_jsrx

jstab:
  .word 0, sub_jsrx

; Records a BRK or COP frame: count, pushed P, PC, and the byte above the frame.
.macro RECORD seen
  pha
  lda f:seen
  inc a
  sta f:seen
  lda 2, s
  sta f:seen + 1
  lda 3, s
  sta f:seen + 2
  lda 4, s
  sta f:seen + 3
  lda 5, s
  sta f:seen + 4
  pla
  rti
.endmacro

emu_irq:
  IRQ_OR_BRK emu_brk
emu_brk:
  RECORD BRK_SEEN
emu_cop:
  RECORD COP_SEEN

emuirqv := emu_irq
emucopv := emu_cop
nmi:
irq:
  rti

.include "header.inc"
