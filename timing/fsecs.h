/* The seconds wrapper the driver times its replays with. */
#ifndef ALLOCRUN_FSECS_H
#define ALLOCRUN_FSECS_H

#include "timing/ftimer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Announce the timer in use (one line on standard output when verbose is non-zero). */
void init_fsecs(void);
/* Mean wall-clock seconds of one call of f, over 10 calls. */
double fsecs(timed_function f, void *argp);

#ifdef __cplusplus
}
#endif

#endif
