/*
 * Returns top() + 1 - 1 as the exit status, so the run succeeds only while top() gives 0.
 */
#include "high/internal/hidden.h"
int top(void);
int main(void)
{
    return top() + hidden - 1;
}
