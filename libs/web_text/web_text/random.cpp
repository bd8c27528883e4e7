/*
 * Fills a buffer from the system's random device, looping because one read may give fewer bytes
 * than asked.
 */
#include "web_text/random.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace web_text {

std::expected<void, std::error_code> random_bytes(std::span<std::byte> out) {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::size_t got = 0;
  std::error_code failure;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before the close below, which may overwrite errno.
      failure = std::error_code(errno, std::generic_category());
      break;
    }
    // Without this, an end of file would leave `got` unchanged and the loop would never end.
    if (n == 0) {
      failure = std::make_error_code(std::errc::io_error);
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failure) return std::unexpected(failure);
  return {};
}

}  // namespace web_text
