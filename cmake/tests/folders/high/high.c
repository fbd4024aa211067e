/*
 * Adds the folder's own constant less one to low(): 0 + 1 - 1 gives 0.
 */
#include "high/high.h"
#include "high/internal/hidden.h"
#include "low/low.h"
int high(void)
{
    return low() + hidden - 1;
}
