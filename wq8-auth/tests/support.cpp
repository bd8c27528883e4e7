/*
 * Sets or unsets one environment variable on construction, remembers any former value, and on
 * destruction restores it or unsets the variable again.
 */
#include "support.hpp"

#include <cstdlib>
#include <sstream>

namespace support {

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  if (const char* old = std::getenv(name)) previous_ = old;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    ::setenv(name_, previous_->c_str(), 1);
  } else {
    ::unsetenv(name_);
  }
}

}  // namespace support
