#pragma once

// The waits of an embedded-software update, in milliseconds. The defaults are the board's;
// tests shorten them.
struct SwUpdateTiming
{
    int resetPauseMs = 1000;   // after the kernel-reset write
    int resetTimeoutMs = 5000; // for 0xFFFE in the software revision register, read without pause
    int readyTimeoutMs = 5000; // for the bootloader's ready bit, read without pause
    int doneTimeoutMs = 1000;  // for its done or error bit after the last page
    int donePauseMs = 100;
    int startTimeoutMs = 5000; // for the new software's running bit
    int startPauseMs = 100;
};
