; Interrupts against the instruction stream, on the test bus whose registers raise them
; after a given number of bus cycles (counted from the cycle after the write):
; $21F0 = n raises IRQ, $21F1 = n requests NMI, a write to $21F2 lowers IRQ.
; The poll sits before each instruction's last bus cycle, so a request arriving before
; that cycle is taken after the instruction and one arriving later after the next one.

.include "check.inc"

IRQ_LINE  = $0021f0
NMI_LINE  = $0021f1
IRQ_LOWER = $0021f2
IRQ_COUNT = $000330      ; +1/+2 return address, +3 order
NMI_COUNT = $000338      ; +1/+2 return address, +3 order
ORDER     = $000340      ; interrupts taken so far
MOVE_SRC  = $7e4000
MOVE_DST  = $7e5000

.segment "CODE"

.macro CLEAR_COUNTS
  lda #0
  sta f:IRQ_COUNT
  sta f:NMI_COUNT
  sta f:ORDER
.endmacro

; n cycles after the write, raise the line (8-bit A).
.macro RAISE line, n
  lda #n
  sta f:line
.endmacro

reset:
  sei
  NATIVE16
  sep #$30

  CASE $101                  ; IRQ during the first cycle of the third NOP
  CLEAR_COUNTS
  cli
  RAISE IRQ_LINE, 5
site1:
  nop
  nop
  nop
  nop
  nop
  sei
  RES_MEM IRQ_COUNT, 1
  RES_MEM IRQ_COUNT + 1, <(site1 + 3)
  RES_MEM IRQ_COUNT + 2, >(site1 + 3)

  CASE $102                  ; one cycle later: past the third NOP's poll
  CLEAR_COUNTS
  cli
  RAISE IRQ_LINE, 6
site2:
  nop
  nop
  nop
  nop
  nop
  sei
  RES_MEM IRQ_COUNT + 1, <(site2 + 4)
  RES_MEM IRQ_COUNT + 2, >(site2 + 4)

  CASE $103                  ; during a 16-bit load: before its last read, and at it
  rep #$20
  CLEAR_COUNTS
  cli
  sep #$20
  RAISE IRQ_LINE, 7          ; REP (3 cycles), then LDA's opcode, operands, low byte
  rep #$20
site3:
  lda a:$0000
  nop
  sep #$20
  sei
  RES_MEM IRQ_COUNT + 1, <(site3 + 3)
  RES_MEM IRQ_COUNT + 2, >(site3 + 3)
  CLEAR_COUNTS
  cli
  RAISE IRQ_LINE, 8          ; raised with the high byte: the NOP takes it
  rep #$20
site4:
  lda a:$0000
  nop
  nop
  sep #$20
  sei
  RES_MEM IRQ_COUNT + 1, <(site4 + 4)
  RES_MEM IRQ_COUNT + 2, >(site4 + 4)

  CASE $104                  ; NMI and IRQ together: NMI first, the IRQ after its RTI
  CLEAR_COUNTS
  cli
  lda #3
  sta f:NMI_LINE
  sta f:IRQ_LINE             ; one cycle later than the NMI, still at once
  nop
  nop
  nop
  sei
  RES_MEM NMI_COUNT, 1
  RES_MEM IRQ_COUNT, 1
  RES_MEM NMI_COUNT + 3, 1
  RES_MEM IRQ_COUNT + 3, 2

  CASE $105                  ; IRQ with i set: WAI ends, the IRQ is not taken
  CLEAR_COUNTS
  RAISE IRQ_LINE, 20
  wai
  lda #$77
  RES_A $77
  RES_MEM IRQ_COUNT, 0
  sta f:IRQ_LOWER

  CASE $106                  ; WAI with i clear: the handler returns behind the WAI
  CLEAR_COUNTS
  RAISE IRQ_LINE, 20
  cli
site6:
  wai
  sei
  RES_MEM IRQ_COUNT, 1
  RES_MEM IRQ_COUNT + 1, <(site6 + 1)
  RES_MEM IRQ_COUNT + 2, >(site6 + 1)

  CASE $107                  ; NMI during a block move: taken between two bytes
  CLEAR_COUNTS
  rep #$30
  ldx #0
fill:
  txa
  sta f:MOVE_SRC, x
  inx
  inx
  cpx #16
  bne fill
  sep #$20
  RAISE NMI_LINE, 30
  rep #$20
  lda #15
  ldx #MOVE_SRC & $ffff
  ldy #MOVE_DST & $ffff
site7:
  mvn #$7e, #$7e
  phk
  plb
  RES_A $ffff
  RES_MEM MOVE_DST, 0
  RES_MEM MOVE_DST + 14, 14
  RES_MEM MOVE_DST + 15, 0
  RES_MEM NMI_COUNT, 1
  RES_MEM NMI_COUNT + 1, <site7
  RES_MEM NMI_COUNT + 2, >site7
  sep #$30

  CASE $201                  ; emulation mode: WAI, the interrupt frame, STP at the end
  NATIVE16
  EMULATION
  CLEAR_COUNTS
  RAISE IRQ_LINE, 20
  cli
site8:
  wai
  sei
  RES_MEM IRQ_COUNT, 1
  RES_MEM IRQ_COUNT + 1, <(site8 + 1)
  RES_MEM IRQ_COUNT + 2, >(site8 + 1)
  FINISH emulation

; Both handlers count, record the return address and the order; the IRQ handler lowers
; the line.
.macro HANDLER count, lower
  php
  sep #$20
  pha
  .if lower
    sta f:IRQ_LOWER
  .endif
  lda f:count
  inc a
  sta f:count
  lda 4, s
  sta f:count + 1
  lda 5, s
  sta f:count + 2
  lda f:ORDER
  inc a
  sta f:ORDER
  sta f:count + 3
  pla
  plp
  rti
.endmacro

irq:
  HANDLER IRQ_COUNT, 1
nmi:
  HANDLER NMI_COUNT, 0

.include "header.inc"
