// The few C++ runtime pieces the DLL carries itself. Its code is built
// without exceptions, and these stand in for the runtime's own operator new
// and delete and the error paths of the containers and std::function, which
// throw: linking those would bring in the exception machinery and, with it,
// locks and thread-local data that need calls Windows 95 and NT 4.0 lack. An
// allocation that fails, a container used out of its range or an empty
// function called ends the process, as the exception, with nothing to catch
// it at the C API, would have.
#include <cstdlib>
#include <new>

void *operator new(std::size_t size) {
  if (void *p = std::malloc(size ? size : 1)) return p;
  std::abort();
}

void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace std {
void __throw_length_error(const char *) { std::abort(); }
void __throw_logic_error(const char *) { std::abort(); }
void __throw_out_of_range_fmt(const char *, ...) { std::abort(); }
void __throw_bad_alloc() { std::abort(); }
void __throw_bad_function_call() { std::abort(); }
}   // namespace std
