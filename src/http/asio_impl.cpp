// Asio and Beast are compiled once, here; every other file uses their headers only
// (BOOST_ASIO_SEPARATE_COMPILATION and BOOST_BEAST_SEPARATE_COMPILATION are set for all targets).
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
