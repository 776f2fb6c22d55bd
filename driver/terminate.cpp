// What the program does when an exception reaches no handler (the engine
// reports by status, so only the C++ runtime's own failures get here): one
// line on standard error naming the exception's type as the compiler spells
// it, then abort. It takes the place of the C++ runtime's handler, which
// would bring its name demangler, and the demangler's tables to relocate at
// every start, into the program for this one line.
#include <cxxabi.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <typeinfo>

namespace {

void say(const char* text) {
  size_t length = std::strlen(text);
  while (length > 0) {
    ssize_t n = write(STDERR_FILENO, text, length);
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

}  // namespace

namespace __gnu_cxx {

[[noreturn]] void __verbose_terminate_handler() {
  if (const std::type_info* type = abi::__cxa_current_exception_type()) {
    say("quib: terminate called after throwing an instance of ");
    say(type->name());
    say("\n");
  } else {
    say("quib: terminate called without an active exception\n");
  }
  std::abort();
}

}  // namespace __gnu_cxx
