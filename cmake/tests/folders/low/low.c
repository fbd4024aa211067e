/*
 * Gives the constant 0 on which the sums in high() and top() rest.
 */
#include "low/low.h"
int low(void)
{
    return 0;
}
