/* The worker's limits over its whole run, beyond what the runtime enforces inside a call: a
 * deadline that ends the process whatever it is doing, and a bound on the process's memory. */
#ifndef QUOBI_WORKER_LIMITS_H
#define QUOBI_WORKER_LIMITS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* From now on the process ends `timeout_ms` milliseconds later, whatever it is doing, with
 * `line` (at most 127 bytes, kept by the caller) and a line feed on standard error and exit
 * status 1. A later call replaces the deadline; 0 removes it. */
void qs_worker_set_deadline(uint32_t timeout_ms, const char *line);

/* Bounds the process's memory for a call of `max_pages` pages of plug-in memory, before the
 * module is read: past the bound, any allocation of the runtime ends the process with "Plugin
 * memory limit exceeded" and exit status 1. Under AddressSanitizer, which needs the address
 * space for itself, only the runtime's own budgets hold. */
void qs_worker_bound_memory(uint32_t max_pages);

#ifdef __cplusplus
}
#endif

#endif
