#pragma once
// The program's own error: an exception carrying its message (UTF-8). Every
// entry point of a user action catches it at its boundary and shows it.

#include <stdexcept>

namespace vorlix {

class EVorlixError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace vorlix
