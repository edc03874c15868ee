; The demos' start-up in full: three 64 KiB clears and the palette clear.
BIG_DMAS = 3
.include "paced_upload.inc"
