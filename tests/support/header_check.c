/* The public header alone, compiled as strict C89, C99, C++98 and C++20 by
 * tests. */
#include "zelo/zelo.h"

int main(void) { return 0; }
