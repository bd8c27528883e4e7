// Asio's own sources, compiled once for the whole program. Every target that
// links `runtime` sees BOOST_ASIO_SEPARATE_COMPILATION, so its Asio headers
// declare what this file defines instead of defining it again inline.
#include <boost/asio/impl/src.hpp>
