// Boost.JSON is compiled once, here (Debian ships it without a compiled library); every other
// file uses its headers only. It serves where a value tree is handy inside the server; responses
// are written by our own JSON writer.
#include <boost/json/src.hpp>
