/* Wrong: low links nothing of high. */
#include "high/high.h"
int low_up(void)
{
    return high();
}
