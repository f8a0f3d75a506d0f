/*
 * Defines the decompression error's constructor, which sets one fixed message.
 */
#include "shared/decompressionerror.h"

namespace shared {

// Every failure carries the same text, with no detail of the input.
TDecompressionError::TDecompressionError()
    : std::runtime_error("Invalid input data could not be decompressed") {}

} // namespace shared
