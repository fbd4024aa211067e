/* Declares low(), which takes no arguments and calls nothing else. */
int low(void);
