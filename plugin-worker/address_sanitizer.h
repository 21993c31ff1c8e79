/* Defines QS_ADDRESS_SANITIZER in builds under AddressSanitizer, which reserves the address
 * space for itself: no process bound on it may be set there. */
#ifndef QUOBI_ADDRESS_SANITIZER_H
#define QUOBI_ADDRESS_SANITIZER_H

#if defined(__SANITIZE_ADDRESS__)
#define QS_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QS_ADDRESS_SANITIZER 1
#endif
#endif

#endif
