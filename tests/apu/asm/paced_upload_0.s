; The same loader with only the palette clear before the transfer.
BIG_DMAS = 0
.include "paced_upload.inc"
