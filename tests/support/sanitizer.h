// Whether this test binary runs under AddressSanitizer.  g++ announces it
// with a macro, clang only through __has_feature.
#ifndef BORVELIN_TESTS_SUPPORT_SANITIZER_H
#define BORVELIN_TESTS_SUPPORT_SANITIZER_H

#if defined(__SANITIZE_ADDRESS__)
#define BORVELIN_TESTS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BORVELIN_TESTS_ASAN 1
#endif
#endif

#ifdef BORVELIN_TESTS_ASAN
constexpr bool under_address_sanitizer = true;
#else
constexpr bool under_address_sanitizer = false;
#endif

#endif
