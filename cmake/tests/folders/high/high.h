/* Declares high(), whose result is built on low(), so a program calling it must link low too. */
int high(void);
