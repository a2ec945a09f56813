/* Preprocessed by the build to find the input-event-codes.h it compiles with. */
#include <linux/input-event-codes.h>
