// Deliberately nothing before asio: this file sees asio's configuration as a
// source file that includes asio first would.
#include <asio/detail/config.hpp>

namespace asio_allocation {

bool aligned_alloc_when_asio_comes_first() {
#if defined(ASIO_HAS_STD_ALIGNED_ALLOC)
  return true;
#else
  return false;
#endif
}

}  // namespace asio_allocation
