// The C library functions the static password-hashing library calls, under
// names of the program's own. That library is built to call the C library
// through the global offset table, so every one of its references would be
// bound when the process starts, on every request, whether or not a script
// hashes a password (about 550 instructions each). The link renames its
// references to these (CMakeLists.txt, objcopy --redefine-sym), and each
// here calls the C library through an ordinary lazily bound call: bound the
// first time a password is hashed.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

extern "C" {
[[noreturn]] void __stack_chk_fail(void);
void __explicit_bzero_chk(void* block, size_t size, size_t block_size);
int __vsnprintf_chk(char* out, size_t size, int flag, size_t out_size, const char* format, va_list args);
[[noreturn]] void __assert_fail(const char* assertion, const char* file, unsigned line, const char* function) noexcept;

[[noreturn]] void quib_crypt___stack_chk_fail(void) { __stack_chk_fail(); }
[[noreturn]] void quib_crypt___assert_fail(const char* assertion, const char* file, unsigned line,
                                           const char* function) {
  __assert_fail(assertion, file, line, function);
}
int* quib_crypt___errno_location(void) { return &errno; }
void quib_crypt___explicit_bzero_chk(void* block, size_t size, size_t block_size) {
  __explicit_bzero_chk(block, size, block_size);
}
int quib_crypt___snprintf_chk(char* out, size_t size, int flag, size_t out_size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = __vsnprintf_chk(out, size, flag, out_size, format, args);
  va_end(args);
  return n;
}
void quib_crypt_arc4random_buf(void* out, size_t size) { arc4random_buf(out, size); }
int quib_crypt_memcmp(const void* a, const void* b, size_t size) { return memcmp(a, b, size); }
void* quib_crypt_memcpy(void* to, const void* from, size_t size) { return memcpy(to, from, size); }
void* quib_crypt_memmove(void* to, const void* from, size_t size) { return memmove(to, from, size); }
void* quib_crypt_memset(void* to, int byte, size_t size) { return memset(to, byte, size); }
void* quib_crypt_mmap(void* at, size_t size, int protection, int flags, int fd, off_t offset) {
  return mmap(at, size, protection, flags, fd, offset);
}
int quib_crypt_munmap(void* at, size_t size) { return munmap(at, size); }
char* quib_crypt_strchr(const char* text, int c) { return const_cast<char*>(strchr(text, c)); }
size_t quib_crypt_strcspn(const char* text, const char* reject) { return strcspn(text, reject); }
size_t quib_crypt_strlen(const char* text) { return strlen(text); }
int quib_crypt_strncmp(const char* a, const char* b, size_t size) { return strncmp(a, b, size); }
char* quib_crypt_strrchr(const char* text, int c) { return const_cast<char*>(strrchr(text, c)); }
size_t quib_crypt_strspn(const char* text, const char* accept) { return strspn(text, accept); }
unsigned long quib_crypt_strtoul(const char* text, char** end, int base) { return strtoul(text, end, base); }
}
