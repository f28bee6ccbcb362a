/* Whether a test program may define malloc itself to count allocations:
   not under the address or thread sanitizer, whose runtime owns malloc.
   PLOG_COUNT_MALLOC is 1 where it may, 0 where it may not. */
#ifndef PLOG_TESTS_MALLOC_COUNT_H
#define PLOG_TESTS_MALLOC_COUNT_H

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PLOG_COUNT_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PLOG_COUNT_MALLOC 0
#endif
#endif
#ifndef PLOG_COUNT_MALLOC
#define PLOG_COUNT_MALLOC 1
#endif

#endif
