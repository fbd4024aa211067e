int top(void);
int main(void) { return top(); }
