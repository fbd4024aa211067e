#pragma once

// Prepares the process's allocator for the encoder's stage threads. Called
// when an encoder is created; only the first call does anything.
void SetUpEncoderHeap();
