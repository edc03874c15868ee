BIG_DMAS = 1
.include "paced_upload.inc"
