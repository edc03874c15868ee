; Bus timing as the 65816 sees it. Each case starts on its own line just after the H-IRQ
; at position 600 (so no case meets the DRAM refresh) and is framed by two writes of a case
; marker to $00: the test notes the master-cycle count at each marker. Case 0 is empty and
; measures the framing itself. Results of the arithmetic unit and a DMA land in work RAM.
.p816
.smart -

.macro begin_case id
  wai                 ; I is set: the H-IRQ only wakes the CPU
  lda $4211           ; acknowledge, so the next WAI waits for the next line
  lda #(id * 2)
  sta $00
.endmacro
.macro end_case id
  lda #(id * 2 + 1)
  sta $00
.endmacro

.include "native.inc"

.segment "CODE"
reset:
  native_start
  stz $420D
  lda #$FF
  sta $00
  lda #150
  sta $4207
  stz $4208
  lda #$10
  sta $4200           ; H-IRQ at position 600 of every line, no NMI

  begin_case 0
  end_case 0
  begin_case 1
  lda a:$0000         ; work RAM (absolute, not direct page)
  end_case 1
  begin_case 2
  lda $2140           ; B bus
  end_case 2
  begin_case 3
  lda $4016           ; serial joypad port
  end_case 3
  begin_case 4
  lda $4210           ; CPU register
  end_case 4
  begin_case 5
  lda $8000           ; ROM
  end_case 5
  begin_case 6
  lda $7E0000         ; work RAM by long address
  end_case 6
  begin_case 7
  nop
  end_case 7

  lda #$01
  sta $420D           ; FastROM: only banks $80 and up get faster
  begin_case 8
  lda $808000
  end_case 8
  begin_case 9
  lda f:$008000       ; long, ROM in bank $00 stays slow
  end_case 9
  jml fast | $800000  ; the same code, run from bank $80
fast:
  begin_case 10
  end_case 10
  begin_case 11
  nop
  nop
  nop
  nop
  nop
  nop
  nop
  nop
  nop
  nop
  end_case 11
  jml slow
slow:
  stz $420D

  ; DMA of 16 ROM bytes through the work-RAM port to $7E:0200.
  ldx #$0200
  stx $2181
  stz $2183
  stz $4300
  lda #$80
  sta $4301
  ldx #.loword(dmadata)
  stx $4302
  lda #^dmadata
  sta $4304
  ldx #16
  stx $4305
  begin_case 12
  lda #$01
  sta $420B
  nop                 ; the DMA runs at the start of this NOP's second cycle
  end_case 12

  ; The arithmetic unit: results to $0100-$0109.
  lda #$FF
  sta $4202
  sta $4203
  ldx $4216
  stx $0100
  ldx #$1234
  stx $4204
  lda #$10
  sta $4206
  ldx $4214
  stx $0102
  ldx $4216
  stx $0104
  stz $4206           ; divide by zero
  ldx $4214
  stx $0106
  ldx $4216
  stx $0108

  lda #$FE
  sta $00             ; done
done:
  bra done

nmi:
irq:
  rti

dmadata:
  .byte $10, $21, $32, $43, $54, $65, $76, $87, $98, $A9, $BA, $CB, $DC, $ED, $FE, $0F

.include "header.inc"
