/* Wrong: top links high, but high's internal/ headers are its own. */
#include "high/internal/hidden.h"
int top_internal(void)
{
    return hidden;
}
