#pragma once
// The error of the credential cipher and of the Base64 coder: malformed Base64 text or cipher
// bytes that cannot be a stored value ("Invalid Base64 Character", "Invalid file format").

#include <stdexcept>
#include <string>

namespace vandrel {

class ECipherException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vandrel
