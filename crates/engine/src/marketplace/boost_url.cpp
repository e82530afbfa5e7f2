// Boost.URL's compiled part (Debian ships it as headers only); the one unit of the program that holds it.
#include <boost/url/src.hpp>
