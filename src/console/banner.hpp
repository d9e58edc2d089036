#pragma once
// The texts printed before the role is known: the start banner and the usage text.
#include <string>
#include <vector>

namespace norvale {

// The eight lines of the start banner, the last one empty.
std::vector<std::string> banner_lines();

// The three lines of the usage text; the program name in it is fixed, whatever the file is called.
std::vector<std::string> usage_lines();

// The banner on standard output, the usage text on standard error.
void print_banner();
void print_usage();

}  // namespace norvale
