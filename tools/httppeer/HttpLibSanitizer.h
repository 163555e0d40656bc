#pragma once
// Include in one file of every program that uses cpp-httplib.
//
// Debian's cpp-httplib is a shared library built without ThreadSanitizer. TSan cannot see
// the guards of the library's function-local statics, so the first use of one from a
// second thread is reported as a race on memory the library itself made. Calls the
// library makes into the C library are not checked; our own code stays fully checked.

#if defined(__SANITIZE_THREAD__)
#define HALVORNE_HTTPLIB_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HALVORNE_HTTPLIB_UNDER_TSAN 1
#endif
#endif

#ifdef HALVORNE_HTTPLIB_UNDER_TSAN
// Weak: the peer and the test support both carry it, and one program may link both.
extern "C" __attribute__((weak)) const char* __tsan_default_suppressions()
{
    return "called_from_lib:libcpp-httplib.so\n";
}
#endif
