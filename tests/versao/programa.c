/* The smallest Windows program: the test reads its version resource, never runs it. */
int main(void) { return 0; }
