int high(void);
int top(void) { return high(); }
