/* The bench library: a trivial function to call a million times. */
int f(int x) { return x + 1; }
