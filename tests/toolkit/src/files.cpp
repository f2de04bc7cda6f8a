/*
 * Reads a whole file as bytes into a string; a missing or unreadable file gives an empty string.
 */
#include "za_test/child_process.h"

#include <fstream>
#include <sstream>

namespace za_test {

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace za_test
