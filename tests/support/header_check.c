/* The public header alone, compiled as strict C89 by a test. */
#include "zelo/zelo.h"

int main(void) { return 0; }
