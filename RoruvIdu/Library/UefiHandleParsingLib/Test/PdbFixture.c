/* The smallest image with a debug directory: the names test reads its
   CodeView record back out of memory. */
int Entry(void) { return 0; }
