#include "platform/offload.hpp"

namespace platform {

asio::thread_pool& blocking_threads() {
  // Never destroyed: a call still blocked at exit (a sign-in waiting for the
  // browser) must not hold up the end of the process.
  static asio::thread_pool* pool = new asio::thread_pool(4);
  return *pool;
}

}  // namespace platform
