/* The encoder and decoder protoc-c makes from sparkplug_b.proto at build
 * time. Compiled through this file so that the generated code stays out of
 * the project's own checks, which do not hold for it. */
/* Including the generated .c is the point of this file. */
#include "sparkplug_b.pb-c.c" /* NOLINT(bugprone-suspicious-include) */
