#pragma once
// Standard output and standard error as C++ streams that write through C
// stdio, made the first time they are asked for. Including <iostream>
// anywhere makes every start of the program set up std::cout, std::cin and
// the whole locale, which a command word that prints one line does not need.

#include <ostream>

namespace std_streams {

// Both write straight into stdout / stderr, so their lines keep their order
// with everything printed through stdio.
std::ostream& out();
std::ostream& err();

}  // namespace std_streams
