#pragma once

#include <stdexcept>

namespace shared {

// Thrown when a compressed chunk container cannot be decoded.
class TDecompressionError : public std::runtime_error {
public:
    TDecompressionError();
};

} // namespace shared
