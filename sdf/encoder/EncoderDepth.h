#pragma once

// Number of sample buffers and signal lists in flight, and of workers in each
// encoder stage. Computed once per process and shared by every encoder.
int EncoderDepth();
