; Control flow: every branch taken and not taken, BRL, the jump forms, calls and returns
; with the return addresses they push, BRK and COP with RTI. Run in native mode with
; 8-bit registers and again in emulation mode, where the 6502's stack instructions stay in
; page 1 and BRK and COP push PC and P only and take the emulation vectors.

.include "check.inc"

; What the BRK and COP handlers record.
BRK_COUNT = $000320      ; +1 pushed P, +2/+3 pushed PC, +4 pushed K (the byte above in emulation mode)
COP_COUNT = $000328
SAVED = $000310          ; return addresses seen by the subroutines
PTR = $000300            ; JMP (abs) and JML [abs] pointers

.segment "CODE"

.macro BR1 op, pset, expect
  .local taken, done
  rep #$c3
  sep #pset
  op taken
  lda #1
  bra done
taken:
  lda #2
done:
  RES_A expect
.endmacro

; Everything here runs with 8-bit registers.
.macro FLOW base
  .local back, l1, l2, l3, l4, j1, j2, j3, j4, j5, jtab, over, sub_a, sub_b, sub_c, sub_d, jstab
  .local site1, site2, site3, site4, site5, after_subs, bad
  CASE base + 1
  BR1 bpl, $00, 2
  BR1 bpl, $80, 1
  BR1 bmi, $80, 2
  BR1 bmi, $00, 1
  BR1 bvc, $00, 2
  BR1 bvc, $40, 1
  BR1 bvs, $40, 2
  BR1 bvs, $00, 1
  BR1 bcc, $00, 2
  BR1 bcc, $01, 1
  BR1 bcs, $01, 2
  BR1 bcs, $00, 1
  BR1 bne, $00, 2
  BR1 bne, $02, 1
  BR1 beq, $02, 2
  BR1 beq, $00, 1
  ldx #3
back:
  dex
  bne back                   ; backwards
  RES_X 0

  CASE base + 2
  lda #$11
  brl l1
  lda #$ee
l1:
  RES_A $11
  bra l3
l2:
  lda #$22
  bra l4
l3:
  brl l2                     ; backwards
l4:
  RES_A $22
  lda #$33
  jmp j1
  lda #$ee
j1:
  RES_A $33
  lda #$34
  jml f:j2
  lda #$ee
j2:
  RES_A $34
  PUT16 PTR, j3
  lda #$35
  jmp (PTR & $ffff)
  lda #$ee
j3:
  RES_A $35
  ldx #2
  lda #$36
  jmp (jtab, x)
jtab:
  .word bad, j4
bad:
  lda #$ee
j4:
  RES_A $36
  PUT16 PTR + 4, j5
  lda #0
  sta f:PTR + 6
  lda #$37
  jml [PTR & $ffff + 4]
  lda #$ee
j5:
  RES_A $37

  CASE base + 3
  lda #0
site1:
  jsr sub_a
  RES_A $41
  RES_MEM SAVED, <(site1 + 2)
  RES_MEM SAVED + 1, >(site1 + 2)
  lda #0
site2:
  jsl sub_b
  RES_A $42
  RES_MEM SAVED + 2, <(site2 + 3)
  RES_MEM SAVED + 3, >(site2 + 3)
  RES_MEM SAVED + 4, 0
  ldx #2
  lda #0
site3:
  jsr (jstab, x)
  RES_A $43
  RES_MEM SAVED + 5, <(site3 + 2)
  RES_MEM SAVED + 6, >(site3 + 2)
  bra after_subs
jstab:
  .word bad, sub_c
sub_a:
  lda 1, s
  sta f:SAVED
  lda 2, s
  sta f:SAVED + 1
  lda #$41
  rts
sub_b:
  lda 1, s
  sta f:SAVED + 2
  lda 2, s
  sta f:SAVED + 3
  lda 3, s
  sta f:SAVED + 4
  lda #$42
  rtl
sub_c:
  lda 1, s
  sta f:SAVED + 5
  lda 2, s
  sta f:SAVED + 6
  lda #$43
  rts
after_subs:

  CASE base + 4
  lda #0
  sta f:BRK_COUNT
  sta f:COP_COUNT
  lda #$c5                   ; above the frame, where emulation mode pushes no K
  pha
  rep #$cb                   ; n v d z c clear; i stays set
  sei
site4:
  .byte $00, $5a             ; BRK with its signature byte
  RES_P $34, $ff             ; RTI restored P
  RES_MEM BRK_COUNT, 1
  RES_MEM BRK_COUNT + 1, $34
  RES_MEM BRK_COUNT + 2, <(site4 + 2)
  RES_MEM BRK_COUNT + 3, >(site4 + 2)
  .if check_emu
    RES_MEM BRK_COUNT + 4, $c5
  .else
    RES_MEM BRK_COUNT + 4, 0
  .endif
  sec
site5:
  .byte $02, $a5             ; COP
  RES_P $35, $ff
  RES_MEM COP_COUNT, 1
  RES_MEM COP_COUNT + 1, $35
  RES_MEM COP_COUNT + 2, <(site5 + 2)
  RES_MEM COP_COUNT + 3, >(site5 + 2)
  .if check_emu
    RES_MEM COP_COUNT + 4, $c5
  .else
    RES_MEM COP_COUNT + 4, 0
  .endif
  pla
.endmacro

reset:
  sei
  NATIVE16
  sep #$30
  FLOW $100
  ; native only: BRK from 16-bit code pushes P with m and x clear
  rep #$30
  lda #0
  sta f:BRK_COUNT
  rep #$cb
  .byte $00, $00
  RES_MEM BRK_COUNT + 1, $04
  RES_P $04, $ff

  NATIVE16
  EMULATION
  CASE $201
  FLOW $200
  CASE $301
  rep #$30                   ; no effect on the widths in emulation mode
  .a8
  .i8
  RES_P $30, $30
  ldx #$f0
  txs                        ; S = $01F0
  tsc
  xba
  RES_A $01
  xba
  RES_A $f0
  lda #$01
  xba
  lda #$f8
  tcs                        ; back into page 1
  tsx
  RES_X $f8
  FINISH

; BRK and COP record their frame: count, then P, PC and K as pushed.
.macro SOFT_HANDLER count
  php
  sep #$20
  pha
  lda f:count
  inc a
  sta f:count
  lda 3, s
  sta f:count + 1
  lda 4, s
  sta f:count + 2
  lda 5, s
  sta f:count + 3
  lda 6, s
  sta f:count + 4
  pla
  plp
  rti
.endmacro

brk_handler:
  SOFT_HANDLER BRK_COUNT
cop_handler:
  SOFT_HANDLER COP_COUNT

.a8
emu_irq:
  IRQ_OR_BRK brk_handler

brkv := brk_handler
copv := cop_handler
emuirqv := emu_irq
nmi:
irq:
  rti

.include "header.inc"
