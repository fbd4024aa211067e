/* low is linked through high. */
#include "high/high.h"
#include "low/low.h"
int top(void)
{
    return high() + low();
}
