// Beast's and Asio's TLS sources, compiled once for the whole program. Every
// target that links `net` sees BOOST_BEAST_SEPARATE_COMPILATION (and, through
// `runtime`, BOOST_ASIO_SEPARATE_COMPILATION), so its headers declare what
// this file defines.
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
