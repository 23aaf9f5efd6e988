/* A program whose interpreter does not exist: the system refuses to start it. */
int main(void) { return 0; }
