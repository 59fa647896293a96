// The program has no console, so the default terminate handler's demangled
// message would go nowhere; replacing it keeps the demangler (about 46 KiB)
// out of the exe that every user downloads with each update. Linked directly
// into DAdude.exe so it wins over the library's handler.
#include <cstdlib>

namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
